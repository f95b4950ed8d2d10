// Every operating-system call the library makes goes through this header.
// The rest of the library is plain logic over these functions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace uled {
namespace platform {

// ---- identity -------------------------------------------------------------

// The name of the user the process runs as; "No User Name" when it cannot be
// had or does not fit in 99 characters.
std::string UserName();

// The computer's network name; "No Computer Name" when it cannot be had, is
// empty or does not fit in 15 characters.
std::string ComputerName();

// Full path of the running executable; empty when it cannot be had.
std::string ExecutablePath();

// Directory of the running executable, absolute, ending with the delimiter
// (the current directory when the executable's path cannot be had).
std::string ExecutableDirectory();

// ---- paths ----------------------------------------------------------------

#ifdef _WIN32
// Windows: the backslash. "/" is accepted as well, but every path the
// library composes uses the backslash.
constexpr char PathDelim = '\\';
// The extension of executable files, removed (in any letter case) to name the
// default log file.
constexpr const char* ExecutableSuffix = ".exe";
#else
constexpr char PathDelim = '/';
constexpr const char* ExecutableSuffix = "";
#endif

// The process's current directory, ending without a delimiter (except at a
// root, such as "/" or a drive's root on Windows).
std::string CurrentDir();

// `path` made absolute against the current directory, with "." and ".."
// segments resolved and repeated delimiters collapsed. A trailing delimiter
// is kept. On Windows a drive letter or a network share prefix is kept, a
// rooted path without one takes the current drive, and "/" counts as a
// delimiter (the result has backslashes only). Never fails.
std::string AbsolutePath(const std::string& path);

// Creates `dir` and every missing parent. True when the directory exists
// afterwards.
bool CreateDirectories(const std::string& dir);

// Looks `name` up as a directory entry of any kind (file, directory, ...).
struct EntryInfo {
  bool found = false;
  bool isDirectory = false;
  std::int64_t size = 0;
};
EntryInfo LookupEntry(const char* name) noexcept;

// True when `name` exists and is not a directory.
bool IsFile(const std::string& name) noexcept;

// Removes a file; the result says whether it is gone.
bool RemoveFile(const std::string& name) noexcept;

// ---- files with share modes -----------------------------------------------
//
//   Append     - write access, other writers denied, readers allowed;
//   Exclusive  - read/write access, every other opener denied;
//   ReadShared - read access, writers denied, other such readers allowed;
//   CreateNew  - a new file that must not exist yet, exclusive.
//
// Windows enforces these as the share modes of the open, against every other
// program. POSIX systems emulate them with advisory locks (flock) taken
// without waiting, so only programs that take the same locks are held off:
// Append, Exclusive and CreateNew take an exclusive lock (an appender then
// also excludes readers that deny writers), ReadShared a shared one.
enum class ShareMode { Append, Exclusive, ReadShared, CreateNew };

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `name` in `mode`. Append creates the file when it is missing (and
  // its directory with `createDirs`). False when the file cannot be opened or
  // locked; `IsOpen` then stays false.
  bool Open(const char* name, ShareMode mode, bool createDirs = false) noexcept;
  bool IsOpen() const noexcept { return fd_ >= 0; }

  // Appends all `len` bytes at the end of the file. On any failure the bytes
  // already written by this call are cut off again, so a failed append leaves
  // the file as it was; the result is false.
  bool Append(const char* data, std::size_t len) noexcept;

  // Reads up to `len` bytes at `pos`; -1 on error, else the count read.
  std::int64_t ReadAt(std::int64_t pos, char* data, std::size_t len) noexcept;
  // Writes all `len` bytes at `pos`; false on error.
  bool WriteAt(std::int64_t pos, const char* data, std::size_t len) noexcept;
  // Current length of the file; -1 on error.
  std::int64_t Size() noexcept;
  bool Truncate(std::int64_t length) noexcept;
  // Flushes the file's data to the storage device.
  bool Sync() noexcept;
  // Reads the whole file into `out`; false for anything but a regular file.
  bool ReadAll(std::string& out) noexcept;
  // Closes the file; false when the close reported an error.
  bool Close() noexcept;

 private:
  // The open file: a descriptor, or on Windows the value of a HANDLE (which
  // is never negative); -1 when closed.
  std::intptr_t fd_ = -1;
};

// ---- errors and processes ------------------------------------------------

// The system's code of the latest failure of the calling thread (errno, or
// GetLastError on Windows), read right after the call that failed.
int LastError() noexcept;
// The system's text for an error code ("Permission denied"); never empty.
std::string ErrorText(int code);

// Runs `prepare` in the forking thread just before fork(), then `parent` in
// the parent and `child` in the new process (pthread_atfork). Windows has no
// fork: nothing is registered there.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// ---- processors -------------------------------------------------------------

// The processor the calling thread runs on now; -1 when it cannot be told.
int CurrentProcessor() noexcept;

// ---- waiting on a word -----------------------------------------------------

// Blocks the calling thread while `word` holds `expected`, until WakeWord
// on the same word, or for at most `timeoutNs` when it is positive. May
// return early for no reason: callers look at the word again.
void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNs) noexcept;
// Wakes one thread blocked in WaitOnWord on `word`, if any.
void WakeWord(std::atomic<std::uint32_t>& word) noexcept;

// ---- clock and locale -----------------------------------------------------

// A local date and time with milliseconds. `weekday` counts from Sunday = 0.
struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 0;
};

// The current local time. Cheap: the broken-down time of the current second
// is cached per thread.
LocalTime Now() noexcept;

// Test seam: when set, Now() returns what `clock` returns. Pass nullptr to
// go back to the system clock.
using ClockFunction = LocalTime (*)();
void SetClockForTesting(ClockFunction clock) noexcept;

// Month (1..12) and weekday (0 = Sunday) names of the C runtime's LC_TIME
// locale (the "C" locale, English, unless the host sets another).
std::string ShortMonthName(int month);
std::string LongMonthName(int month);
std::string ShortDayName(int weekday);
std::string LongDayName(int weekday);
// `format` as strftime renders it for `t`, in the C runtime's LC_TIME
// locale; at most 255 characters.
std::string StrfTime(const char* format, const LocalTime& t);
// The locale's short date and long time forms of `t`.
std::string ShortDateText(const LocalTime& t);
std::string LongTimeText(const LocalTime& t);

}  // namespace platform
}  // namespace uled
