// ThreadSanitizer settings of the demo's programs. Qt comes from Debian
// without ThreadSanitizer instrumentation, so the hand-over of work to its
// own thread pool (image and text rendering) looks unsynchronised to the
// sanitizer; races whose stacks run through Qt's libraries are not ours.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Widgets.so.6\n";
}
#endif
