// Every operating-system call the library makes goes through this header.
// The rest of the library is plain logic over these functions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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

// The name of the executable at `path` without its directory and without
// kExecutableSuffix in any letter case ("a.b.exe" and "A.B.EXE" give "a.b" and
// "A.B"; POSIX systems have no suffix: "a.b" stays "a.b"); empty when `path`
// ends with the delimiter.
std::string ExecutableBaseName(const std::string& path);

// The value of the environment variable `name`; false (and `value` left as it
// is) when the variable is not set.
bool EnvironmentValue(const char* name, std::string& value);

// ---- error codes ----------------------------------------------------------

// A system error code: errno on POSIX systems, GetLastError() on Windows;
// 0 for none. The library's own refusals have negative codes, the same on
// every system; ErrorText words them and KindOfError counts them as lasting.
using ErrorCode = int;
constexpr ErrorCode kSymbolicLink = -1001;       // a log file that is a symbolic link, not to be followed
constexpr ErrorCode kUntrustedLink = -1002;      // a symbolic link owned by a user other than root or us
constexpr ErrorCode kNotRegularFile = -1003;     // a trim or archive of something other than a regular file
constexpr ErrorCode kDanglingDirectory = -1004;  // a directory on the way is a symbolic link to nothing
constexpr ErrorCode kNoDirectory = -1005;        // a missing directory that cannot be created
constexpr ErrorCode kDanglingLink = -1006;       // a followed symbolic link to a place that does not exist

// ---- paths ----------------------------------------------------------------

#ifdef _WIN32
// Windows: the backslash. "/" is accepted as well, but every path the
// library composes uses the backslash.
constexpr char kPathDelim = '\\';
// The extension of executable files, removed (in any letter case) to name the
// default log file.
constexpr const char* kExecutableSuffix = ".exe";
#else
constexpr char kPathDelim = '/';
constexpr const char* kExecutableSuffix = "";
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

// The same, telling why it failed: 0 when the directory exists afterwards,
// else the error code (kDanglingDirectory for a symbolic link to nothing on
// the way, kNoDirectory for a directory that the file system refuses to
// make, such as under /proc, or the system's code). With `file_mode` 0 or
// more, the directories it makes get exactly that mode with a search bit for
// each read bit (0750 for 0640); -1 gives 0777 less the umask.
ErrorCode CreateDirectoriesFor(const std::string& dir, int file_mode) noexcept;

// Looks `name` up as a directory entry of any kind (file, directory, ...).
struct EntryInfo {
  bool found = false;
  bool is_directory = false;
  std::int64_t size = 0;
};
EntryInfo LookupEntry(const char* name) noexcept;

// True when `name` exists and is not a directory.
bool IsFile(const std::string& name) noexcept;

// Removes a file; the result says whether it is gone.
bool RemoveFile(const std::string& name) noexcept;

// Removes `name` only when it is a regular file itself (not a symbolic link,
// a directory, a device, ...); true when it was removed.
bool RemoveRegularFile(const std::string& name) noexcept;

// ---- why a file operation failed ------------------------------------------

// What an immediate retry can do about an error:
//   Busy    - another opener holds the file (a refused lock, a sharing
//             violation): it goes away when that one lets go;
//   Lasting - the file cannot be written as things stand (permission denied,
//             read-only file system, a directory or a non-directory in the
//             way, a name too long, no space left, and the library's own
//             refusals: kSymbolicLink ... kDanglingLink): retrying does not
//             cure it;
//   Other   - anything else (an input/output error, a name that vanished
//             meanwhile, no descriptor free, ...).
enum class ErrorKind { Busy, Lasting, Other };
ErrorKind KindOfError(ErrorCode code) noexcept;

// The system's text for `code`, without a trailing period or line break,
// such as "Permission denied"; empty for 0. POSIX systems say "Locked by
// another process" for a refused lock, where the system's own text would be
// "Resource temporarily unavailable".
std::string ErrorText(ErrorCode code);
// The text of one of the library's own codes (kSymbolicLink, ...); null for
// any other code.
const char* OwnErrorText(ErrorCode code) noexcept;

// How the library reaches and makes log files (the definition's FollowLinks
// and FileMode):
//   follow_links - false: a symbolic link in the file's place is refused
//                  (kSymbolicLink), the open does not follow it; true: it is
//                  followed when root or the process's own user owns it,
//                  else refused (kUntrustedLink), as the kernel's
//                  protected_symlinks refuses links of strangers;
//   mode         - permission bits of files the library creates (exactly
//                  these, whatever the umask) and of its directories (a
//                  search bit for each read bit); -1: 0666 and 0777 less
//                  the umask.
// Whatever the rules, only a regular file is ever trimmed (an Exclusive
// open refuses anything else with kNotRegularFile), truncated or removed.
struct LogFileRules {
  bool follow_links = false;
  int mode = -1;
};

// Whether a line could be appended to the file `name` now, under `rules`:
// an existing file is opened for writing (and closed at once, unchanged);
// for a missing one, its directory, or the nearest existing parent of a
// missing directory, gets a new directory made and removed again. 0 when
// that works, else the error code (a file in the way of a directory,
// permission denied, a read-only file system, a symbolic link, a directory
// that is a symbolic link to nothing, ...). Leaves nothing behind.
ErrorCode ProbeWritable(const std::string& name, const LogFileRules& rules = LogFileRules()) noexcept;

// ---- directories and file identity ----------------------------------------

// The names (without directory) of the entries of directory `dir`, "." and
// ".." left out, in no particular order; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& dir);

// What tells one file from another while names come and go: the device and
// the file's number on it. A file renamed keeps it; a new file under the old
// name has another.
struct FileId {
  bool valid = false;
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& o) const {
    return valid == o.valid && device == o.device && index == o.index;
  }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};
// The identity of the file `name` (invalid when there is none).
FileId IdentityOf(const std::string& name) noexcept;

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
// AppendRead: Append, and readable too, to look at the end of the file
// (opened as Append where reading is not allowed).
enum class ShareMode { Append, Exclusive, ReadShared, CreateNew, AppendRead };

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `name` in `mode`. Append creates the file when it is missing (and
  // its directory with `create_dirs`). False when the file cannot be opened or
  // locked; `IsOpen` then stays false.
  //
  // Every operation that fails keeps the system's error code in `Error`;
  // success does not clear it, so the code tells why the latest failure of
  // this object happened, at no cost to operations that succeed.
  bool Open(const char* name, ShareMode mode, bool create_dirs = false) noexcept;
  // Opens a log file or archive under `rules` (see LogFileRules): the open
  // that writes, trims and archives. Fails with kSymbolicLink,
  // kUntrustedLink or kNotRegularFile as the rules say.
  bool Open(const char* name, ShareMode mode, const LogFileRules& rules, bool create_dirs) noexcept;
  bool IsOpen() const noexcept { return fd_ >= 0; }

  // Appends all `len` bytes at the end of the file. On any failure the bytes
  // already written by this call are cut off again (in a regular file; other
  // files are never truncated), so a failed append leaves the file as it
  // was; the result is false.
  bool Append(const char* data, std::size_t len) noexcept;

  // Reads up to `len` bytes at `pos`; -1 on error, else the count read.
  std::int64_t ReadAt(std::int64_t pos, char* data, std::size_t len) noexcept;
  // Writes all `len` bytes at `pos`; false on error.
  bool WriteAt(std::int64_t pos, const char* data, std::size_t len) noexcept;
  // Current length of the file; -1 on error.
  std::int64_t Size() noexcept;
  // Cuts a regular file to `length` bytes; anything else fails with
  // kNotRegularFile.
  bool Truncate(std::int64_t length) noexcept;
  // Flushes the file's data to the storage device.
  bool Sync() noexcept;
  // Reads the whole file into `out`; false for anything but a regular file.
  bool ReadAll(std::string& out) noexcept;
  // The identity of the open file (invalid on error).
  FileId Identity() noexcept;
  // Closes the file; false when the close reported an error.
  bool Close() noexcept;

  // The error code of the latest failed operation; 0 when none failed.
  ErrorCode Error() const noexcept { return error_; }

 private:
  // Both opens: `log_file` applies `rules`, else links are followed and new
  // files get 0666 less the umask, as any program's open.
  bool OpenFile(const char* name, ShareMode mode, const LogFileRules& rules, bool log_file,
                bool create_dirs) noexcept;
  // Keeps `code` as the latest error; the result is false.
  bool Fail(ErrorCode code) noexcept;

  // The open file: a descriptor, or on Windows the value of a HANDLE (which
  // is never negative); -1 when closed.
  std::intptr_t fd_ = -1;
  ErrorCode error_ = 0;
};

// ---- processes ----------------------------------------------------------------

// Runs `prepare` in the forking thread just before fork(), then `parent` in
// the parent and `child` in the new process (pthread_atfork). Windows has no
// fork: nothing is registered there.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

#ifdef _WIN32
// A slot of per-thread storage whose value `destroy` receives when a thread
// that set it ends (fiber-local storage). See thread_object.h.
using ThreadSlot = unsigned long;
ThreadSlot NewThreadSlot(void (*destroy)(void*)) noexcept;
void* ThreadSlotValue(ThreadSlot slot) noexcept;
void SetThreadSlotValue(ThreadSlot slot, void* value) noexcept;
#endif

// ---- processors -------------------------------------------------------------

// The processor the calling thread runs on now; -1 when it cannot be told.
int CurrentProcessor() noexcept;

// The calling thread's id as the system shows it (gettid on Linux), read
// anew each time: a forked child's thread has an id of its own.
long CurrentThreadId() noexcept;

// Names the calling thread as tools that list threads show it (top, perf,
// a debugger); at most 15 characters are kept. Does nothing where names
// cannot be given.
void NameThisThread(const char* name) noexcept;

// ---- memory -------------------------------------------------------------------

// Hands the heap's free memory back to the system, where the C library can.
void ReleaseFreeMemory() noexcept;

// Memory straight from the system, in whole pages, and back to it when freed:
// for buffers that come and go in bursts, whose pages must not stay with the
// heap afterwards. Null when there is none.
void* AllocatePages(std::size_t bytes) noexcept;
void FreePages(void* pages, std::size_t bytes) noexcept;

// ---- waiting on a word -----------------------------------------------------

// Blocks the calling thread while `word` holds `expected`, until WakeWord
// on the same word, or for at most `timeout_ns` when it is positive. May
// return early for no reason: callers look at the word again.
void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeout_ns) noexcept;
// Wakes one thread blocked in WaitOnWord on `word`, if any.
void WakeWord(std::atomic<std::uint32_t>& word) noexcept;

// ---- clock and locale -----------------------------------------------------

// A local date and time with milliseconds. `weekday` counts from Sunday = 0.
struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 0;
  int microsecond = 0;  // past the millisecond, 0..999 (0 where the clock has no finer steps)
  int utc_offset = 0;   // minutes east of UTC: local time less this is UTC
};

// The current local time. Cheap: the broken-down time of the current second
// is cached per thread.
LocalTime Now() noexcept;

#ifndef _WIN32
// Breaks `seconds` down into local time as localtime_r does, but never while
// the process forks: the C library's lock for it would stay taken in the
// child. Every local-time conversion of the library goes through it.
void BreakDownLocalTime(std::time_t seconds, std::tm& parts) noexcept;
#endif
// The local date, time of day, weekday and offset from UTC of the whole
// second `seconds` (since the epoch); the fractions are left at 0.
LocalTime LocalTimeOfSecond(std::time_t seconds) noexcept;
// The calendar fields of `parts` (as localtime gives them) and `utc_offset`
// (minutes east of UTC) as a LocalTime; the fractions are left at 0.
LocalTime LocalTimeFromParts(const std::tm& parts, int utc_offset) noexcept;

// Around a fork: holds off BreakDownLocalTime (nothing on Windows). Taken
// after every other lock of the library, which a thread may hold while it
// reads the clock.
void LockClockForFork() noexcept;
void UnlockClockAfterFork() noexcept;

// Test seam: when set, Now() returns what `clock` returns. Pass nullptr to
// go back to the system clock.
using ClockFunction = LocalTime (*)();
void SetClockForTesting(ClockFunction clock) noexcept;
bool ClockSetForTesting() noexcept;

// Nanoseconds on a clock that never goes back and ignores changes of the
// time of day: for measuring intervals. Cheap (no system call on Linux).
std::int64_t SteadyNanos() noexcept;

// Test seam: when set, SteadyNanos() returns what `clock` returns. Pass
// nullptr to go back to the system's clock.
using SteadyClockFunction = std::int64_t (*)();
void SetSteadyClockForTesting(SteadyClockFunction clock) noexcept;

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
// The locale's long time form of `t` without its seconds ("14:05" in the C
// locale).
std::string ShortTimeText(const LocalTime& t);
// The locale's date and time separators, the text between the numbers of its
// short date and of its long time ("/" and ":" in the C locale). When the
// form has no such text, or not the same text between each pair of numbers,
// the separator is "/" or ":".
std::string DateSeparator();
std::string TimeSeparator();
// The text between the first and second, and second and third runs of ASCII
// digits in `text` when both are the same and not empty; `fallback` otherwise.
std::string SeparatorBetweenNumbers(const std::string& text, const std::string& fallback);
// The locale's text for a time before noon (`afternoon` false) or after
// it; "AM" or "PM" when the locale has none (as many 24-hour locales).
std::string AmPmText(bool afternoon);

}  // namespace platform
}  // namespace uled
