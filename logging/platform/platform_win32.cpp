// Windows implementation of the platform layer. Files are opened with the
// real share modes, so every other program is held off as the mode says.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifndef ERROR_DISK_QUOTA_EXCEEDED  // not in every SDK's headers
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

namespace uled {
namespace platform {

namespace {

constexpr DWORD kUserNameRoom = 100;                              // terminator included
constexpr DWORD kComputerNameRoom = MAX_COMPUTERNAME_LENGTH + 1;  // 15 and the terminator

std::atomic<ClockFunction> g_test_clock{nullptr};

HANDLE Handle(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

std::string DirectoryOf(const std::string& name) {
  const auto pos = name.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
}

// Calls `get(buffer, room)`, a Win32 function that gives the length it wrote
// (terminator excluded), or the room it needs when the buffer is too small,
// or 0 on failure, with growing buffers until the text fits.
template <typename Get>
std::string GrowingCall(Get get) {
  std::vector<char> buf(MAX_PATH + 1);
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = get(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(static_cast<std::size_t>(n) + 1 > buf.size() * 2 ? static_cast<std::size_t>(n) + 1
                                                                : buf.size() * 2);
  }
  return std::string();
}

struct OpenArgs {
  DWORD access, share, disposition;
};

OpenArgs ArgsFor(ShareMode mode) {
  switch (mode) {
    case ShareMode::Append: return {GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS};
    case ShareMode::AppendRead: return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS};
    case ShareMode::Exclusive: return {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING};
    case ShareMode::ReadShared: return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    case ShareMode::CreateNew: return {GENERIC_WRITE, 0, CREATE_NEW};
  }
  return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
}

bool SeekTo(HANDLE h, std::int64_t pos, DWORD method, std::int64_t* reached = nullptr) {
  LARGE_INTEGER to, now;
  to.QuadPart = pos;
  if (!SetFilePointerEx(h, to, &now, method)) return false;
  if (reached) *reached = now.QuadPart;
  return true;
}

}  // namespace

// ---- identity -------------------------------------------------------------

std::string UserName() {
  char buf[kUserNameRoom];
  DWORD size = kUserNameRoom;
  // On success `size` counts the terminator too.
  if (!GetUserNameA(buf, &size) || size <= 1 || size > kUserNameRoom) return "No User Name";
  return std::string(buf, size - 1);
}

std::string ComputerName() {
  char buf[kComputerNameRoom];
  DWORD size = kComputerNameRoom;
  // On success `size` excludes the terminator; a longer name fails.
  if (!GetComputerNameA(buf, &size) || size == 0 || size >= kComputerNameRoom) return "No Computer Name";
  return std::string(buf, size);
}

std::string ExecutablePath() {
  std::vector<char> buf(MAX_PATH + 1);
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return std::string(buf.data(), n);  // a cut name fills the buffer
    buf.resize(buf.size() * 2);
  }
  return std::string();
}

bool EnvironmentValue(const char* name, std::string& value) {
  std::vector<char> buf(256);
  for (int tries = 0; tries < 4; ++tries) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableA(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();  // set, and empty
      return true;
    }
    if (n < buf.size()) {
      value.assign(buf.data(), n);
      return true;
    }
    buf.resize(n + 1);  // n is the room needed, the NUL included
  }
  return false;
}

// ---- paths ----------------------------------------------------------------

std::string CurrentDir() {
  const std::string dir = GrowingCall([](char* buf, DWORD room) { return GetCurrentDirectoryA(room, buf); });
  return dir.empty() ? std::string(1, kPathDelim) : dir;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return CurrentDir();
  const bool trailing = IsDelimiter(path.back());
  // The system resolves drives, "." and "..", and turns "/" into "\".
  std::string full = GrowingCall(
      [&path](char* buf, DWORD room) { return GetFullPathNameA(path.c_str(), room, buf, nullptr); });
  if (full.empty()) {
    // Only names the system rejects outright get here: keep them, joined to
    // the current directory when relative, with one kind of delimiter.
    full = path;
    for (char& c : full)
      if (c == '/') c = kPathDelim;
    const bool rooted = IsDelimiter(path[0]) || (path.size() >= 2 && path[1] == ':');
    if (!rooted) {
      std::string cwd = CurrentDir();
      if (!IsDelimiter(cwd.back())) cwd += kPathDelim;
      full = cwd + full;
    }
  }
  // Repeated delimiters collapse, except the two that open a network path.
  std::string out;
  out.reserve(full.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full[i] == kPathDelim && i >= 2 && full[i - 1] == kPathDelim) continue;
    out += full[i];
  }
  if (trailing && out.back() != kPathDelim) out += kPathDelim;
  return out;
}

bool CreateDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path = AbsolutePath(dir);
  while (path.size() > 1 && path.back() == kPathDelim) path.pop_back();
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string parent = DirectoryOf(path);
  // A drive's root or a share that is missing cannot be made here.
  if (parent.empty() || parent.size() >= path.size() || path.back() == ':') return false;
  if (parent.size() > 3 && !CreateDirectories(parent)) return false;
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD made = GetFileAttributesA(path.c_str());
  return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ErrorCode CreateDirectoriesFor(const std::string& dir, int) noexcept {
  // No modes on Windows: the directories inherit the parent's access list.
  try {
    if (CreateDirectories(dir)) return 0;
    const DWORD err = GetLastError();
    return err == 0 || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
               ? kNoDirectory
               : static_cast<ErrorCode>(err);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

EntryInfo LookupEntry(const char* name) noexcept {
  EntryInfo info;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // No wildcards here, unlike a directory search: the name is one entry.
  if (GetFileAttributesExA(name, GetFileExInfoStandard, &data)) {
    info.found = true;
    info.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  return info;
}

bool IsFile(const std::string& name) noexcept {
  if (name.empty()) return false;
  const EntryInfo e = LookupEntry(name.c_str());
  return e.found && !e.is_directory;
}

bool RemoveFile(const std::string& name) noexcept {
  if (DeleteFileA(name.c_str())) return true;
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool RemoveRegularFile(const std::string& name) noexcept {
  // A directory or a reparse point (a symbolic link, a junction) is left
  // alone: only the file itself is removed.
  const DWORD attrs = GetFileAttributesA(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  return DeleteFileA(name.c_str()) != 0;
}

// Symbolic links are rare on Windows and need a privilege to make: the probe
// looks at the file as any open would, whatever the rules.
ErrorCode ProbeWritable(const std::string& name, const LogFileRules&) noexcept {
  try {
    const std::string full = AbsolutePath(name);
    const DWORD attrs = GetFileAttributesA(full.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ERROR_DIRECTORY;
      const HANDLE h = CreateFileA(full.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return GetLastError();
      CloseHandle(h);
      return 0;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return err;
    // The nearest existing directory on the way to the file.
    std::string dir = full.substr(0, full.find_last_of(kPathDelim));
    for (;;) {
      const DWORD a = GetFileAttributesA((dir.size() == 2 ? dir + "\\" : dir).c_str());
      if (a != INVALID_FILE_ATTRIBUTES) {
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
        break;
      }
      const DWORD e = GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return e;
      const std::size_t cut = dir.find_last_of(kPathDelim);
      if (cut == std::string::npos || cut < 2) return e;
      dir.erase(cut);
    }
    for (unsigned n = GetTickCount();; ++n) {
      const std::string probe = dir + "\\.uled-probe-" + std::to_string(n);
      if (CreateDirectoryA(probe.c_str(), nullptr)) {
        RemoveDirectoryA(probe.c_str());
        return 0;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
    }
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::string pattern = dir.empty() ? std::string(".") : dir;
  if (!IsDelimiter(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  try {
    do {
      const std::string name = data.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &data));
  } catch (...) {
    FindClose(find);
    throw;
  }
  FindClose(find);
  return names;
}

namespace {
FileId IdOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  FileId id;
  if (!GetFileInformationByHandle(h, &info)) return id;
  id.valid = true;
  id.device = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}
}  // namespace

FileId IdentityOf(const std::string& name) noexcept {
  // No access asked for: the open reads only the file's attributes, so it
  // conflicts with no share mode of another opener.
  const HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FileId();
  const FileId id = IdOfHandle(h);
  CloseHandle(h);
  return id;
}

// ---- files ----------------------------------------------------------------

bool File::Open(const char* name, ShareMode mode, bool create_dirs) noexcept {
  Close();
  OpenArgs a = ArgsFor(mode);
  auto open = [&] {
    return CreateFileA(name, a.access, a.share, nullptr, a.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = open();
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && mode == ShareMode::AppendRead) {
    a = ArgsFor(ShareMode::Append);  // may be written, not read: the end is not looked at
    h = open();
  }
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND && create_dirs &&
      (mode == ShareMode::Append || mode == ShareMode::AppendRead)) {
    try {
      if (CreateDirectories(DirectoryOf(name))) h = open();
    } catch (...) {
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return Fail(static_cast<ErrorCode>(GetLastError()));
  fd_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

// A symbolic link (any reparse point) in the file's place is refused unless
// the rules follow links; Windows has no owner rule for them here and no file
// modes. Only a disk file is trimmed or archived.
bool File::Open(const char* name, ShareMode mode, const LogFileRules& rules, bool create_dirs) noexcept {
  if (!rules.follow_links) {
    const DWORD attrs = GetFileAttributesA(name);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Close();
      return Fail(kSymbolicLink);
    }
  }
  if (!Open(name, mode, create_dirs)) return false;
  if ((mode == ShareMode::Exclusive || mode == ShareMode::CreateNew) &&
      GetFileType(Handle(fd_)) != FILE_TYPE_DISK) {
    Close();
    return Fail(kNotRegularFile);
  }
  return true;
}

bool File::Append(const char* data, std::size_t len) noexcept {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  const HANDLE h = Handle(fd_);
  // Writers are denied while this handle is open, so the end found here is
  // where the bytes land.
  std::int64_t start = 0;
  if (!SeekTo(h, 0, FILE_END, &start)) return Fail(static_cast<ErrorCode>(GetLastError()));
  std::size_t done = 0;
  while (done < len) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(len - done, 1u << 30));
    DWORD n = 0;
    const BOOL ok = WriteFile(h, data + done, want, &n, nullptr);
    if (!ok || n == 0) {
      error_ = ok ? ERROR_WRITE_FAULT : static_cast<ErrorCode>(GetLastError());
      break;
    }
    done += n;
  }
  if (done == len) return true;
  if (done > 0) {
    // Take the partial line back, so that a retry does not leave a torn copy.
    if (SeekTo(h, start, FILE_BEGIN)) (void)SetEndOfFile(h);
  }
  return false;
}

namespace {

// Where a positioned read or write starts.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// One call moves at most 1 GiB, well within a DWORD.
DWORD ChunkOf(std::size_t remaining) {
  return static_cast<DWORD>(std::min<std::size_t>(remaining, 1u << 30));
}

}  // namespace

std::int64_t File::ReadAt(std::int64_t pos, char* data, std::size_t len) noexcept {
  if (fd_ < 0) {
    Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  const HANDLE h = Handle(fd_);
  std::size_t done = 0;
  while (done < len) {
    OVERLAPPED where = At(static_cast<std::uint64_t>(pos) + done);
    const DWORD want = ChunkOf(len - done);
    DWORD n = 0;
    if (!ReadFile(h, data + done, want, &n, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Fail(static_cast<ErrorCode>(GetLastError()));
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::int64_t pos, const char* data, std::size_t len) noexcept {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  const HANDLE h = Handle(fd_);
  std::size_t done = 0;
  while (done < len) {
    OVERLAPPED where = At(static_cast<std::uint64_t>(pos) + done);
    const DWORD want = ChunkOf(len - done);
    DWORD n = 0;
    if (!WriteFile(h, data + done, want, &n, &where)) return Fail(static_cast<ErrorCode>(GetLastError()));
    if (n == 0) return Fail(ERROR_WRITE_FAULT);
    done += n;
  }
  return true;
}

std::int64_t File::Size() noexcept {
  LARGE_INTEGER size;
  if (fd_ < 0 || !GetFileSizeEx(Handle(fd_), &size)) {
    Fail(fd_ < 0 ? ERROR_INVALID_HANDLE : static_cast<ErrorCode>(GetLastError()));
    return -1;
  }
  return size.QuadPart;
}

bool File::Truncate(std::int64_t length) noexcept {
  if (fd_ >= 0 && SeekTo(Handle(fd_), length, FILE_BEGIN) && SetEndOfFile(Handle(fd_))) return true;
  return Fail(fd_ < 0 ? ERROR_INVALID_HANDLE : static_cast<ErrorCode>(GetLastError()));
}

FileId File::Identity() noexcept { return fd_ >= 0 ? IdOfHandle(Handle(fd_)) : FileId(); }

bool File::Sync() noexcept {
  if (fd_ >= 0 && FlushFileBuffers(Handle(fd_))) return true;
  return Fail(fd_ < 0 ? ERROR_INVALID_HANDLE : static_cast<ErrorCode>(GetLastError()));
}

bool File::ReadAll(std::string& out) noexcept {
  out.clear();
  if (fd_ < 0) return false;
  try {
    const std::int64_t size = Size();
    if (size > 0) out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(Handle(fd_), buf, sizeof buf, &n, nullptr)) return false;
      if (n == 0) return true;
      out.append(buf, n);
    }
  } catch (...) {
    return false;
  }
}

bool File::Close() noexcept {
  if (fd_ < 0) return true;
  const BOOL ok = CloseHandle(Handle(fd_));  // closing ends the share mode
  fd_ = -1;
  return ok != 0 || Fail(static_cast<ErrorCode>(GetLastError()));
}

// ---- why a file operation failed --------------------------------------------

ErrorKind KindOfError(ErrorCode code) noexcept {
  if (OwnErrorText(code) != nullptr) return ErrorKind::Lasting;
  switch (static_cast<DWORD>(code)) {
    case ERROR_SHARING_VIOLATION:  // another opener's share mode denies ours
    case ERROR_LOCK_VIOLATION: return ErrorKind::Busy;
    // ERROR_ACCESS_DENIED also stands for a directory in place of the file
    // and for a read-only file.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
    case ERROR_FILE_TOO_LARGE: return ErrorKind::Lasting;
    default: return ErrorKind::Other;
  }
}

std::string ErrorText(ErrorCode code) {
  if (code == 0) return std::string();
  if (const char* own = OwnErrorText(code)) return own;
  char* buf = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buf), 0,
      nullptr);
  std::string text = n > 0 && buf ? std::string(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && std::string("\r\n .").find(text.back()) != std::string::npos) text.pop_back();
  if (text.empty()) text = "Error " + std::to_string(static_cast<unsigned long>(code));
  return text;
}

// ---- processes ----------------------------------------------------------------

void AtFork(void (*)(), void (*)(), void (*)()) noexcept {}
void LockClockForFork() noexcept {}
void UnlockClockAfterFork() noexcept {}

ThreadSlot NewThreadSlot(void (*destroy)(void*)) noexcept {
  // x64 has one calling convention, so the callback's type fits.
  return FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
}
void* ThreadSlotValue(ThreadSlot slot) noexcept { return FlsGetValue(slot); }
void SetThreadSlotValue(ThreadSlot slot, void* value) noexcept { FlsSetValue(slot, value); }

// ---- processors -------------------------------------------------------------

int CurrentProcessor() noexcept { return static_cast<int>(GetCurrentProcessorNumber()); }

long CurrentThreadId() noexcept { return static_cast<long>(GetCurrentThreadId()); }

void NameThisThread(const char*) noexcept {}  // a description needs a newer Windows than the library asks for

// ---- memory -------------------------------------------------------------------

void ReleaseFreeMemory() noexcept {}  // the Windows heap decommits free pages itself

void* AllocatePages(std::size_t bytes) noexcept {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* pages, std::size_t) noexcept {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

// ---- waiting on a word ------------------------------------------------------

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeout_ns) noexcept {
  // Whole milliseconds, rounded up so that a short timeout still sleeps.
  const DWORD ms = timeout_ns > 0 ? static_cast<DWORD>((timeout_ns + 999999) / 1000000) : INFINITE;
  WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &expected, sizeof expected, ms);
}

void WakeWord(std::atomic<std::uint32_t>& word) noexcept {
  WakeByAddressSingle(reinterpret_cast<PVOID>(&word));
}

// ---- clock and locale -----------------------------------------------------

bool ClockSetForTesting() noexcept { return g_test_clock.load(std::memory_order_relaxed) != nullptr; }

void SetClockForTesting(ClockFunction clock) noexcept {
  g_test_clock.store(clock, std::memory_order_release);
}

LocalTime LocalTimeOfSecond(std::time_t seconds) noexcept {
  std::tm parts{};
  localtime_s(&parts, &seconds);
  const std::time_t as_utc = _mkgmtime(&parts);
  return LocalTimeFromParts(parts, static_cast<int>((as_utc - seconds) / 60));
}

LocalTime Now() noexcept {
  if (const ClockFunction clock = g_test_clock.load(std::memory_order_acquire)) return clock();
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime now;
  now.year = st.wYear;
  now.month = st.wMonth;
  now.day = st.wDay;
  now.hour = st.wHour;
  now.minute = st.wMinute;
  now.second = st.wSecond;
  now.millisecond = st.wMilliseconds;
  now.weekday = st.wDayOfWeek;  // Sunday = 0, as LocalTime counts
  // GetLocalTime has milliseconds only: microsecond stays 0.
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  long bias = which == TIME_ZONE_ID_INVALID ? 0 : zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  now.utc_offset = static_cast<int>(-bias);  // the bias is UTC less local time
  return now;
}

namespace {

// Names and forms come from the C runtime's LC_TIME locale, as on POSIX
// systems: the "C" locale's English names unless the host sets another.

LocalTime InMonth(int month) {
  LocalTime t;
  t.year = 2001;
  t.month = month;
  t.day = 1;
  return t;
}

LocalTime OnWeekday(int weekday) {
  LocalTime t;
  t.year = 2001;
  t.month = 1;
  t.day = 7 + weekday;  // 7 January 2001 was a Sunday
  t.weekday = weekday;
  return t;
}

}  // namespace

std::string ShortMonthName(int month) {
  return month >= 1 && month <= 12 ? StrfTime("%b", InMonth(month)) : std::string();
}
std::string LongMonthName(int month) {
  return month >= 1 && month <= 12 ? StrfTime("%B", InMonth(month)) : std::string();
}
std::string ShortDayName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? StrfTime("%a", OnWeekday(weekday)) : std::string();
}
std::string LongDayName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? StrfTime("%A", OnWeekday(weekday)) : std::string();
}

}  // namespace platform
}  // namespace uled
