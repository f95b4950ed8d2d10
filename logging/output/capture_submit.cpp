// The capture of events (SetDeferredCapture): a ULED_ macro's event, its
// call site's constants and its arguments in binary form go to the calling
// thread's queue, and the writer formats and renders them (output/writer.h).
#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <uled/capture.h>
#include <uled/deferred.h>

#include "output/crash_flush.h"
#include "output/crash_merge.h"
#include "output/delivery.h"
#include "output/event_extras.h"
#include "output/event_state.h"
#include "output/thread_queue.h"
#include "output/writer.h"
#include "platform/cycle_clock.h"
#include "platform/thread_object.h"

namespace uled {

namespace output {
namespace detail {
std::atomic<bool> g_capture{false};
}  // namespace detail
}  // namespace output

bool detail::SubmitCaptured(const CaptureSite& site, const SourceLocation* where, TLogLevel level,
                            std::string_view sobject, std::size_t size, CapturePut put,
                            const void* arguments) noexcept {
  using namespace output;
  using namespace output::deferred_detail;
  // Within another event (a formatter that logs), on the library's own
  // threads, with fields of a scope, or for a line
  // that is written at once: formatted here, as without capture.
  if (t_library_thread || t_event.depth != 0 || !CaptureOn()) return false;
  if (output::detail::t_extras.context != nullptr) return false;
  if (crash::WriteAtOnce(level) || sobject.size() > (std::size_t{1} << 16)) return false;
  try {
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder == nullptr) return false;
    Writer* w = CurrentWriter(true);
    ThreadQueue& queue = w->QueueOf(*holder);
    w->WaitForRoom(queue);
    if (!g_captured_any.load(std::memory_order_relaxed)) g_captured_any.store(true);
    queue.BeginDelivery();
    const bool queued = w->EnqueueCaptured(queue, site, where, level, sobject, size, put, arguments);
    queue.EndDelivery();
    return queued;
  } catch (...) {
    return false;
  }
}

void detail::FormatCaptured(fmt::memory_buffer& text, fmt::string_view format, fmt::format_args args) noexcept {
  try {
    fmt::vformat_to(fmt::appender(text), format, args);
  } catch (const std::exception& e) {
    // As an event formatted at once: the format as it stands, and what was
    // wrong with it.
    try {
      text.clear();
      fmt::format_to(fmt::appender(text), "{} [format error: {}]", std::string_view(format.data(), format.size()),
                     e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

void SetDeferredCapture(bool On) {
  if (On) {
    platform::CycleStampIsCounter();
    static std::string* name = [] {
      output::deferred_detail::g_crash_line_text = new std::string();
      output::deferred_detail::g_crash_line_text->reserve(64 * 1024);
      auto* n = new std::string();
      n->reserve(output::deferred_detail::kCrashNameMax);
      return n;
    }();
    output::deferred_detail::g_crash_name_text = name;
  }
  output::detail::g_capture.store(On);
}

bool DeferredCapture() noexcept { return output::detail::g_capture.load(std::memory_order_relaxed); }

}  // namespace uled
