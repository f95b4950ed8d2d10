// Small helpers shared by the test programs: a private temporary directory,
// whole-file reading and writing, a settable clock and a look at a ledger's
// attempt count.
#pragma once

// Which sanitizer the tests are built with: GCC names it with a macro,
// clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ULED_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ULED_TEST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(ULED_TEST_ASAN)
#define ULED_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(ULED_TEST_TSAN)
#define ULED_TEST_TSAN 1
#endif
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <uled/ledger.h>
#include "front/test_access.h"
#include "platform/platform.h"

// GCC 12's AddressSanitizer has no fork handlers for its allocator: the
// child of a process with threads may find an allocator lock held for ever
// and hang in its first allocation. Fork tests with threads skip themselves
// there and run in the other builds (ThreadSanitizer included).
#if defined(ULED_TEST_ASAN)
#define SKIP_FORK_WITH_THREADS_UNDER_ASAN() \
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe in a process with threads"
#else
#define SKIP_FORK_WITH_THREADS_UNDER_ASAN() (void)0
#endif

namespace uled_test {

// The library's text for a system error: `posix` (an errno value) here,
// `windows` (a GetLastError code) in the Windows build.
inline std::string SystemReason(int posix, unsigned long windows) {
#ifdef _WIN32
  (void)posix;
  return uled::platform::ErrorText(static_cast<uled::platform::ErrorCode>(windows));
#else
  (void)windows;
  return uled::platform::ErrorText(posix);
#endif
}

// The path delimiter as a string, to join names as the library does.
inline const std::string kDelim(1, uled::platform::kPathDelim);

// A rooted path written POSIX-style ("/logs/a.log"), spelled for this
// platform: on Windows on the drive D: (D:\logs\a.log).
inline std::string Rooted(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
  return "D:" + path;
#else
  return path;
#endif
}

inline bool ChangeDir(const std::string& dir) {
#ifdef _WIN32
  return SetCurrentDirectoryA(dir.c_str()) != 0;
#else
  return chdir(dir.c_str()) == 0;
#endif
}

inline void RemoveTree(const std::string& path) {
#ifdef _WIN32
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAA e;
    const HANDLE find = FindFirstFileA((path + "\\*").c_str(), &e);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = e.cFileName;
        if (name != "." && name != "..") RemoveTree(path + "\\" + name);
      } while (FindNextFileA(find, &e));
      FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
  } else {
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileA(path.c_str());
  }
#else
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
#endif
}

// A fresh directory under the system's temporary directory, removed again
// with everything in it.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    std::string dir = n > 0 && n < sizeof base ? std::string(base, n) : std::string(".\\");
    if (dir.back() != '\\') dir += '\\';
    static std::atomic<unsigned> counter{0};
    for (;;) {
      const std::string name = dir + "uled-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
      if (CreateDirectoryA(name.c_str(), nullptr)) {
        path_ = name;
        break;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
#else
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uled-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
#endif
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The directory with a trailing delimiter, followed by `name`.
  std::string operator/(const std::string& name) const { return path_ + kDelim + name; }

 private:
  std::string path_;
};

// Holds a file open the way another program that denies writers does, until
// released: on Windows an open that shares reading only, on POSIX systems an
// exclusive flock, the lock the library's writers take.
class HeldOpen {
 public:
  enum Access { Read, Write };
  HeldOpen(const std::string& name, Access access) {
#ifdef _WIN32
    const HANDLE h = CreateFileA(name.c_str(), access == Read ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
#else
    // Not inherited: a program the test starts would hold the lock too.
    const int fd = open(name.c_str(), (access == Read ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
      close(fd);
      return;
    }
    fd_ = fd;
#endif
  }
  ~HeldOpen() { Release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  bool ok() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
  }
  void Release() {
#ifdef _WIN32
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
#else
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

inline bool Exists(const std::string& name) {
#ifdef _WIN32
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
#endif
}

inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAA e;
  const HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &e);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = e.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &e));
    FindClose(find);
  }
#else
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
#endif
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
// What a shell command prints on its standard output; its wait status in
// `status` (-1 when it could not be run).
inline std::string CommandOutput(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}
#endif

// Splits a log file's content at CR LF.
inline std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t eol = content.find("\r\n", pos);
    if (eol == std::string::npos) {
      lines.push_back(content.substr(pos));
      break;
    }
    lines.push_back(content.substr(pos, eol - pos));
    pos = eol + 2;
  }
  return lines;
}

// What a program run by RunProgram gave back.
struct ProgramRun {
  int code = -1;  // the exit status; -1 when it could not be run
  std::string out, err;
};

#ifdef _WIN32
// One argument of a command line, quoted so that the C runtime of the program
// reads it back unchanged.
inline std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // before the closing quote
  return out + "\"";
}

// Text-mode output ends its lines with CR LF; tests compare plain "\n".
inline std::string PlainLines(std::string text) {
  for (auto pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos))
    text.erase(pos, 1);
  return text;
}
#endif

// Runs the program `exe` with `args` in the directory `cwd`, as a process of
// its own, with `input` as its standard input, and collects its standard
// output and errors.
inline ProgramRun RunProgram(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& cwd, const std::string& input = std::string()) {
  TempDir io;
  const std::string in = io / "in", out = io / "out", err = io / "err";
  WriteFile(in, input);
  ProgramRun run;
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&inherit](const std::string& name, bool write) {
    return CreateFileA(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE hIn = open(in, false), hOut = open(out, true), hErr = open(err, true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hIn;
  si.hStdOutput = hOut;
  si.hStdError = hErr;
  std::string cmdLine = QuoteArgument(exe);
  for (const std::string& a : args) cmdLine += " " + QuoteArgument(a);
  PROCESS_INFORMATION pi{};
  if (hIn != INVALID_HANDLE_VALUE && hOut != INVALID_HANDLE_VALUE && hErr != INVALID_HANDLE_VALUE &&
      CreateProcessA(exe.c_str(), &cmdLine[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) run.code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  for (HANDLE h : {hIn, hOut, hErr})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  run.out = PlainLines(ReadFile(out));
  run.err = PlainLines(ReadFile(err));
#else
  std::vector<std::string> argStrings = {exe};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int inFd = open(in.c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0 || chdir(cwd.c_str()) != 0 || dup2(inFd, 0) < 0 ||
        dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
#endif
  return run;
}

// A clock that tests set. Each reading advances it by `step` milliseconds.
class FakeClock {
 public:
  FakeClock(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, int ms = 0,
            int stepMs = 0) {
    Set(year, month, day, hour, minute, second, ms);
    step_ = stepMs;
    uled::platform::SetClockForTesting(&FakeClock::Read);
  }
  ~FakeClock() { uled::platform::SetClockForTesting(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  static void Set(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, int ms = 0) {
    const long long days = DaysFromCivil(year, month, day);
    millis_ = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + ms;
  }

  static uled::platform::LocalTime Read() {
    const long long now = millis_.fetch_add(step_.load());
    const long long days = now / 86400000;
    const long long inDay = now % 86400000;
    uled::platform::LocalTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(inDay / 3600000);
    t.minute = static_cast<int>(inDay / 60000 % 60);
    t.second = static_cast<int>(inDay / 1000 % 60);
    t.millisecond = static_cast<int>(inDay % 1000);
    t.weekday = static_cast<int>((days + 4) % 7);  // 1 January 1970 was a Thursday
    return t;
  }

 private:
  // Days since 1 January 1970 in the proleptic Gregorian calendar, and back
  // (dates from 1970 on).
  static long long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long long era = y / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  }
  static void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
  }

  static inline std::atomic<long long> millis_{0};
  static inline std::atomic<int> step_{0};  // read by a writer thread that outlives a clock
};

}  // namespace uled_test
