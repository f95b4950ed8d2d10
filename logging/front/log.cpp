#include <uled/log.h>

#include "platform/thread_object.h"

namespace uled {

namespace detail {

namespace {

// The message buffer of one thread. An event logged while the thread's
// buffer is in use (from a formatter of an argument, say) formats into a
// buffer of its own.
struct TMessageBuffer {
  fmt::basic_memory_buffer<char, 500> text;
  bool busy = false;
};

void Write(fmt::memory_buffer& text, TLogLevel Level, std::string_view SObject, fmt::string_view Fmt,
           fmt::format_args Args) {
  text.clear();
  fmt::vformat_to(fmt::appender(text), Fmt, Args);
  WriteLog(Level, SObject, std::string_view(text.data(), text.size()));
}

}  // namespace

void VLog(TLogLevel Level, std::string_view SObject, fmt::string_view Fmt, fmt::format_args Args) {
  TMessageBuffer& buffer = ThreadObject<TMessageBuffer>();
  if (buffer.busy) {
    fmt::memory_buffer own;
    Write(own, Level, SObject, Fmt, Args);
    return;
  }
  buffer.busy = true;
  struct Release {
    TMessageBuffer& b;
    ~Release() { b.busy = false; }
  } release{buffer};
  Write(buffer.text, Level, SObject, Fmt, Args);
}

}  // namespace detail

}  // namespace uled
