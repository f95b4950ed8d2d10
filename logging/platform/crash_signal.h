// What the library does when the process is about to die of a fatal signal:
// handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that run one
// callback, then pass the signal on to the handler that was there before (or
// to the default action), and the few file operations such a callback may
// use. Everything here is async-signal-safe: no allocation, no lock but a
// file's, no buffered I/O. Windows has no such signals: the calls do nothing
// there and the file operations fail.
#pragma once

#include <cstddef>

namespace uled {
namespace platform {

// Installs the handlers once (later calls do nothing but change the
// callback). They run on the thread's alternate signal stack when the thread
// has one (SA_ONSTACK); the library sets none up itself. A null callback
// leaves the handlers in place, passing every signal straight on.
void InstallCrashHandlers(void (*on_crash)()) noexcept;

// The calling thread's system id (gettid), async-signal-safe.
long CrashThreadId() noexcept;

// Sleeps about a millisecond.
void CrashPause() noexcept;

// Opens `name` (NUL-terminated) for appending, creating it when missing, and
// takes its lock, waiting up to about a second for another holder; when the
// lock stays taken the file is written without it. -1 when the file cannot
// be opened. As for any log file (LogFileRules): a symbolic link is followed
// only with `follow_links` and when root or this process's user owns it; a
// new file gets exactly `file_mode` (-1: 0666 less the umask).
int CrashOpenAppend(const char* name, bool follow_links, int file_mode) noexcept;
// Whether the file ends in the middle of a line (its last byte is not a line
// feed); false for an empty file or one that cannot be read. `cr`: the last
// byte is a carriage return.
bool CrashEndsInFragment(int fd, bool& cr) noexcept;
// Writes all `len` bytes; false on an error.
bool CrashWrite(int fd, const char* data, std::size_t len) noexcept;
void CrashClose(int fd) noexcept;

}  // namespace platform
}  // namespace uled
