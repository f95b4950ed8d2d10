// Deferred writing: an opt-in mode in which the thread that logs only
// renders and queues its lines, and one writer thread of the library appends
// them to their files in batches.
//
//   uled::SetDeferredWriting(true);
//   uled::WriteLog(6, "Parser", "file opened");   // queued, returns at once
//   ...
//   uled::FlushLog();   // every line handed in so far is in its file
//
// The calling thread still filters, renders, names the file (time and date
// are those of the call) and runs OnLog. The files end exactly as without
// the mode, size-cap trims and archives included; several processes may
// share a file as before. Write errors no longer reach the caller: they go
// to the error handler and to the next FlushLog. docs/deferred-writing.md
// tells the whole story.
#pragma once

#include <cstddef>
#include <functional>

#include "error_handler.h"
#include "errors.h"

namespace uled {

// Switches the process to deferred writing (true) or back to writing in the
// calling thread (false, the default). Switching off first waits for the
// queue to be written.
void SetDeferredWriting(bool On);
bool DeferredWriting() noexcept;

// Returns when every line handed in before the call is in its file (or was
// given up), then raises the first write error since the previous FlushLog,
// as an ELogWriteError with the file's name and the system's reason. Does
// nothing more when deferred writing was never on.
void FlushLog();

// The most lines each thread's queue holds (8192 by default; at least 1).
// A thread that logs while its queue is full waits until the writer has
// made room: no line is ever dropped. Takes effect at once.
void SetDeferredQueueCapacity(std::size_t Lines);
// The most bytes of queued lines each thread's queue holds as well (16 MiB
// by default; at least 4096): a burst of large lines waits for room before
// it takes more memory. Takes effect at once.
void SetDeferredQueueBytes(std::size_t Bytes);

// Write errors of deferred lines go to the error handler (SetErrorHandler,
// <uled/error_handler.h>), on the writer thread, once for each batch of
// lines that could not be written after every attempt. This is the same
// handler under its former name.
using TDeferredErrorHandler = TErrorHandler;
void SetDeferredErrorHandler(TDeferredErrorHandler Handler);

// The crash flush (on by default; POSIX systems). While deferred writing is
// on, a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or
// std::terminate first appends the lines still queued to their files, then
// goes on to the handler that was there before, or to the signal's default
// action. The handlers are installed when deferred writing is first
// switched on. A host whose own handler lets the process live on after such
// a signal turns it off: the writer stands still once a crash has been
// flushed.
void SetCrashFlush(bool On);
bool CrashFlush() noexcept;

// Lines of this level and the more severe ones (LL_EMERG .. Level) are
// written by the calling thread even in deferred writing, once the lines
// queued before them are written: an LL_ERR line is then in its file before
// the call returns, whatever happens to the process next, and its write
// error reaches the caller. -1 (the default): every line is queued.
void SetDeferredImmediateLevel(int Level);
int DeferredImmediateLevel() noexcept;

}  // namespace uled
