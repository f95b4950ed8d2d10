#include <uled/log.h>

#include "output/event_extras.h"
#include "platform/thread_object.h"
#include "write/error_handler.h"

namespace uled {

namespace detail {

namespace {

// The message buffer of one thread. An event logged while the thread's
// buffer is in use (from a formatter of an argument, say) formats into a
// buffer of its own.
struct MessageBuffer {
  fmt::basic_memory_buffer<char, 500> text;
  bool busy = false;
};

void Write(fmt::memory_buffer& text, TLogLevel Level, std::string_view SObject, fmt::string_view Fmt,
           fmt::format_args Args) {
  text.clear();
  try {
    fmt::vformat_to(fmt::appender(text), Fmt, Args);
  } catch (const fmt::format_error& e) {
    // A format that only the run time could check (fmt::runtime, or any
    // format before C++20 unless written with FMT_STRING): the event still
    // goes out, with the format as it stands and what was wrong with it.
    text.clear();
    fmt::format_to(fmt::appender(text), "{} [format error: {}]", std::string_view(Fmt.data(), Fmt.size()),
                   e.what());
  }
  // Write errors go to the error handler, after every definition has had
  // the event and the list's lock is released.
  const write::WriteErrorScope errors;
  try {
    WriteLog(Level, SObject, std::string_view(text.data(), text.size()));
  } catch (const ELogWriteError& e) {
    write::ReportWriteError(e, 1);
  }
}

}  // namespace

void VLog(TLogLevel Level, std::string_view SObject, fmt::string_view Fmt, fmt::format_args Args) {
  // Busy, or gone because the thread is ending (a host's thread_local
  // destructor logs): a buffer of the event's own.
  MessageBuffer* live = LiveThreadObject<MessageBuffer>();
  if (live == nullptr || live->busy) {
    fmt::memory_buffer own;
    Write(own, Level, SObject, Fmt, Args);
    return;
  }
  MessageBuffer& buffer = *live;
  buffer.busy = true;
  struct Release {
    MessageBuffer& b;
    ~Release() { b.busy = false; }
  } release{buffer};
  Write(buffer.text, Level, SObject, Fmt, Args);
}

void VLogFields(TLogLevel Level, std::string_view SObject, const SourceLocation* where, fmt::string_view Fmt,
                fmt::format_args Args, const Field* fields, std::size_t count) {
  EventExtras extras;
  extras.where = where;
  extras.fields = {fields, count};
  extras.context = output::ContextFields();
  // Handed to the event that WriteLog delivers, and taken back should no
  // definition list deliver it (none is left at the process's end).
  output::SetPendingExtras(&extras);
  struct TakeBack {
    ~TakeBack() { output::SetPendingExtras(nullptr); }
  } take_back;
  VLog(Level, SObject, Fmt, Args);
}

}  // namespace detail

}  // namespace uled
