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

#include <chrono>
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

// Off by default. On, while deferred writing is on: the events of the ULED_
// macros are captured, not formatted, by the thread that logs them; the
// writer thread formats each message, renders its lines and writes them,
// the same lines in the same order as without capture (see capture.h for
// the arguments that are copied, and the rest). The thread's cost per event
// is then a time stamp and a copy of the arguments. Events that a
// definition with an OnLog handler, a collector or journal output, a user
// or computer filter, a flood limit or a %x item may take, and events
// within a FieldScope, are formatted by the thread as before; so are the
// events of uled::Log and WriteLog. Set OnLog handlers before capture is
// switched on, or under the definition list's lock. A change of the
// definitions made under the list's lock waits until the events captured
// before it are rendered, so that they show the definitions as they were
// when they were logged.
void SetDeferredCapture(bool On);
bool DeferredCapture() noexcept;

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

// The signal flush (off by default; POSIX systems; the [Global] key
// SignalFlush=1 of a configuration file turns it on too). While deferred
// writing is on, SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE first append
// the lines still queued, as a crash does, then go on to the handler that
// was there before, or to the signal's default action (the process ends by
// the signal). A signal the process ignores when the handlers are installed
// (SIGHUP under nohup, SIGPIPE in most servers) stays ignored. Turn it on
// only when these signals end the process: after the flush the writer
// stands still for good. A host whose handler lets the process live on (and
// ends it later with exit(), which writes the queue) leaves it off.
void SetSignalFlush(bool On);
bool SignalFlush() noexcept;

// Writes the lines still queued, as the crash flush does, and returns: for
// a host's own signal handler, before it ends the process with _exit (or
// re-raises the signal). Async-signal-safe: it allocates nothing and takes
// no lock but the files'. It keeps to the crash flush's deadline. After it
// the writer stands still for good: lines logged later are not written, so
// the process is to end next. Does nothing when deferred writing was never
// on; a second call (or a crash after it) only waits for the first.
//
//   void OnTerm(int) {
//     uled::FlushLogFromSignal();
//     _exit(143);
//   }
void FlushLogFromSignal() noexcept;

// How long a crash flush (or FlushLogFromSignal) may take at most, 3 s by
// default: the wait for the writer's round, for a file's lock held by
// another process and for a file that takes no more bytes (a FIFO nobody
// reads) all count against it. At the deadline, files still locked are
// written without their lock, a write that would wait is given up, and the
// signal goes on.
void SetCrashFlushDeadline(std::chrono::milliseconds Deadline);
std::chrono::milliseconds CrashFlushDeadline() noexcept;

// Lines of this level and the more severe ones (LL_EMERG .. Level) are
// written by the calling thread even in deferred writing, once the lines
// queued before them are written: an LL_ERR line is then in its file before
// the call returns, whatever happens to the process next, and its write
// error reaches the caller. -1 (the default): every line is queued.
void SetDeferredImmediateLevel(int Level);
int DeferredImmediateLevel() noexcept;

}  // namespace uled
