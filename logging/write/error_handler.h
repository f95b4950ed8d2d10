// The library's side of the error handler (uled::SetErrorHandler).
#pragma once

#include <cstddef>
#include <vector>

#include <uled/error_handler.h>

namespace uled {
namespace write {

// Hands one error to the handler, or to the default one. Never raises.
void ReportWriteError(const ELogWriteError& error, std::size_t lines_lost) noexcept;

// Prints, for each file, the lines lost that the default handler has
// counted but not printed yet (it prints at most once a second for a file),
// in its usual line. At the library's shut-down, so that the losses of the
// process's last second are told too. Never raises.
void ReportUnreportedLosses() noexcept;

// Whether the calling thread runs the error handler now, or delivers events
// that a handler logged (HandlerLines): the lines it hands in are the
// handler's own, and when they fail too they go to the default handler
// instead of round again.
bool InHandler() noexcept;

// Marks the events that the thread delivers meanwhile as a handler's.
class HandlerLines {
 public:
  HandlerLines() noexcept;
  ~HandlerLines();
  HandlerLines(const HandlerLines&) = delete;
  HandlerLines& operator=(const HandlerLines&) = delete;

 private:
  bool outer_;
};

// Lines that a handler logged and that failed as well: the default handler
// gets them. Never raises.
void ReportHandlerLinesLost(const ELogWriteError& error, std::size_t lines_lost) noexcept;

// While one of these lives on a thread, the definition list hands every
// write error of that thread's broadcasts to it (CollectWriteError) instead
// of raising, so that every definition gets the event. The errors go to the
// handler when the scope ends, after the list's lock has been released.
class WriteErrorScope {
 public:
  WriteErrorScope() noexcept;
  ~WriteErrorScope();
  WriteErrorScope(const WriteErrorScope&) = delete;
  WriteErrorScope& operator=(const WriteErrorScope&) = delete;

 private:
  friend bool CollectWriteError(const ELogWriteError& error);
  WriteErrorScope* outer_;
  std::vector<ELogWriteError> errors_;
};

// True when a scope of this thread took the error; false when the caller
// is to raise it.
bool CollectWriteError(const ELogWriteError& error);

}  // namespace write
}  // namespace uled
