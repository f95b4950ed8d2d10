// Small helpers shared by the test programs: a private temporary directory,
// whole-file reading and writing, a settable clock and a look at a ledger's
// attempt count.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ledger.h"
#include "platform.h"

namespace uled {

struct LedgerTestAccess {
  static int LastAttempts(const TLedger& l) { return l.FLastAttempts; }
  // Trims the current file as a write attempt would, whatever its size was.
  static bool Trim(TLedger& l) {
    l.ComposeFileName(false, l.FFileName);
    return l.TrimFile();
  }
};

}  // namespace uled

namespace uled_test {

inline void RemoveTree(const std::string& path) {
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
}

// A fresh directory under the system's temporary directory, removed again
// with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uled-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The directory with a trailing slash, followed by `name`.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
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
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
}

inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    time_t t = timegm(&parts);
    millis_ = static_cast<long long>(t) * 1000 + ms;
  }

  static uled::platform::LocalTime Read() {
    const long long now = millis_.fetch_add(step_);
    const time_t secs = static_cast<time_t>(now / 1000);
    tm parts{};
    gmtime_r(&secs, &parts);
    uled::platform::LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.millisecond = static_cast<int>(now % 1000);
    t.weekday = parts.tm_wday;
    return t;
  }

 private:
  static inline std::atomic<long long> millis_{0};
  static inline int step_ = 0;
};

}  // namespace uled_test
