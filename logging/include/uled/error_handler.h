// Where write errors go when no caller can be told: uled::Log and the ULED_
// macros, and deferred writing's writer thread, never raise them but hand
// each one to the error handler.
//
//   uled::SetErrorHandler([](const uled::ELogWriteError& e, std::size_t lost) {
//     Alarm(e.FileName(), e.Reason(), lost);
//   });
#pragma once

#include <cstddef>
#include <functional>

#include "errors.h"

namespace uled {

// Called with the error (its file and the system's reason) and the number of
// lines that file lost with it: 1 for an event of uled::Log or a macro, the
// lines of a batch for deferred writing. It runs on the thread that logged,
// after the library's lock is released, or on deferred writing's writer
// thread; it may log, but an error of an event it logs goes to the default
// handler. Exceptions from it are ignored.
using TErrorHandler = std::function<void(const ELogWriteError& Error, std::size_t LinesLost)>;

// Replaces the handler; an empty one restores the default, which prints
// "uLed: Can't write to log file FILE: REASON (N lines lost)" on standard
// error, at most once a second for each file (N counts the lines that file
// lost since its previous line), and once more for each file with lines
// lost since its latest line at the library's shut-down (the process's
// normal end).
void SetErrorHandler(TErrorHandler Handler);

}  // namespace uled
