// What the library does when the process is about to die of a signal:
// handlers for the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// and, when the host asks for them, for the signals that stop a process
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE). Each runs one callback, then
// passes the signal on to the handler that was there before (or to the
// default action). Also the few clock and file operations such a callback
// may use. Everything here is async-signal-safe: no allocation, no lock but
// a file's, no buffered I/O. Windows has no such signals: the calls do
// nothing there and the file operations fail.
#pragma once

#include <cstddef>

namespace uled {
namespace platform {

// Installs the handlers of the fatal signals once (later calls do nothing
// but change the callback). They run on the thread's alternate signal stack
// when the thread has one (SA_ONSTACK); the library sets none up itself. A
// null callback leaves the handlers in place, passing every signal straight
// on.
void InstallCrashHandlers(void (*on_crash)()) noexcept;

// Likewise for the signals that stop a process. A signal that is ignored
// when this runs (SIGHUP under nohup, SIGPIPE in most servers) is left
// ignored: no handler is installed for it.
void InstallStopHandlers(void (*on_stop)()) noexcept;

// Blocks the stop signals sent to the process (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT) in the calling thread, a thread of the library's own: the system
// then hands them to one of the host's threads.
void BlockStopSignals() noexcept;

// The calling thread's system id (gettid), async-signal-safe.
long CrashThreadId() noexcept;

// Sleeps about a millisecond.
void CrashPause() noexcept;

// A monotonic clock, in milliseconds.
long long CrashClockMs() noexcept;

// Opens `name` (NUL-terminated) for appending without blocking (O_NONBLOCK:
// a FIFO nobody reads is not waited for), creating it when missing. -1 when
// the file cannot be opened. As for any log file (LogFileRules): a symbolic
// link is followed only with `follow_links` and when root or this process's
// user owns it; a new file gets exactly `file_mode` (-1: 0666 less the umask).
int CrashOpenAppend(const char* name, bool follow_links, int file_mode) noexcept;
// Takes the file's exclusive lock if nobody holds it: true when taken.
bool CrashTryLock(int fd) noexcept;
// Whether the file ends in the middle of a line (its last byte is not a line
// feed); false for an empty file or one that cannot be read. `cr`: the last
// byte is a carriage return.
bool CrashEndsInFragment(int fd, bool& cr) noexcept;
// Writes all `len` bytes. A write that would block waits for the file, but
// not past `deadline_ms` (CrashClockMs). False on an error or at the deadline.
bool CrashWrite(int fd, const char* data, std::size_t len, long long deadline_ms) noexcept;
void CrashClose(int fd) noexcept;

}  // namespace platform
}  // namespace uled
