// Helpers of the load and fault tests: event counts that sanitizer runs may
// scale down, messages that show a torn, mixed or misplaced line, a reader of
// log files written with the pattern "%s|%l|%m", and child processes that
// hold locks or run code under limits of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace uled_test {

// `full` events, divided by ULED_STRESS_DIVISOR when that is set (the
// sanitizer runs set it to keep their time reasonable), but at least 100.
inline int Scaled(int full) {
  const char* e = std::getenv("ULED_STRESS_DIVISOR");
  const int divisor = e && *e ? std::atoi(e) : 1;
  return divisor > 1 ? std::max(100, full / divisor) : full;
}

// The message of event `seq` of writer `writer`: the number, a colon and a
// body whose length and letters depend on both.
inline std::string Message(int writer, int seq) {
  std::string m = std::to_string(seq) + ":";
  const int len = 8 + (seq * 7 + writer * 13) % 120;
  for (int k = 0; k < len; ++k) m += static_cast<char>('a' + (writer * 5 + seq + k) % 26);
  return m;
}

// The level that writers give event `seq`.
inline int LevelOf(int seq) { return seq % 8; }

// What a log file written with "%s|%l|%m", sources named by one letter and
// the writer's number, holds: the event numbers of each writer in file
// order, and every line that is not a whole, intact line of some event.
struct ParsedLog {
  std::map<int, std::vector<int>> seqs;
  std::vector<std::string> bad;
};

inline void ParseInto(const std::string& content, ParsedLog& out) {
  const std::size_t n = content.size();
  if (n > 0 && (n < 2 || content.compare(n - 2, 2, "\r\n") != 0))
    out.bad.push_back("no CR LF at the end: ..." + content.substr(n - std::min<std::size_t>(40, n)));
  for (const std::string& line : Lines(content)) {
    const auto bar1 = line.find('|');
    const auto bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
    const auto colon = bar2 == std::string::npos ? bar2 : line.find(':', bar2 + 1);
    bool ok = colon != std::string::npos && bar1 >= 2;
    int writer = -1, seq = -1;
    if (ok) {
      writer = std::atoi(line.c_str() + 1);
      seq = std::atoi(line.c_str() + bar2 + 1);
      ok = line.substr(0, bar1) == line.substr(0, 1) + std::to_string(writer) &&
           line.substr(bar1 + 1, bar2 - bar1 - 1) == std::to_string(LevelOf(seq)) &&
           line.substr(bar2 + 1) == Message(writer, seq);
    }
    if (ok)
      out.seqs[writer].push_back(seq);
    else
      out.bad.push_back(line.substr(0, 200));
  }
}

inline ParsedLog ParseLog(const std::string& content) {
  ParsedLog out;
  ParseInto(content, out);
  return out;
}

// 0..n-1 filtered by `keep`.
inline std::vector<int> Expected(int n, const std::function<bool(int)>& keep) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i)
    if (keep(i)) v.push_back(i);
  return v;
}

// Runs `body` in a child process (fork) and gives its exit code, or 128 plus
// the signal that ended it. The child leaves through _exit, so nothing of the
// parent (test runner, buffers) runs twice.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Another process that opens `name` and holds an flock of kind `op`
// (LOCK_EX or LOCK_SH) on it until Release or destruction.
class LockHolder {
 public:
  LockHolder(const std::string& name, int op) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(name.c_str(), O_RDONLY);
      const char ok = fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);  // returns when the parent closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1) ok = 'n';
    close(ready[0]);
    locked_ = ok == 'y';
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace uled_test
