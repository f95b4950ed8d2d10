// A real systemd-journald of the test's own, never the machine's: started as
// a child inside a private mount namespace (unshare -m), where a tmpfs hides
// the machine's /run and /etc/systemd, and the journal's runtime directory
// (/run/systemd/journal, where its sockets are made) and its storage
// (/run/log/journal) are bind mounts of two directories of the test. The
// test sends to the socket through its own directory, and reads the entries
// back with journalctl --directory. /dev/kmsg is /dev/null inside, so the
// daemon neither reads nor writes the kernel's log. Stopped by its pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace uled_test {

inline const char* const kJournald = "/lib/systemd/systemd-journald";

// The machine's own journal socket, which no test may write to.
inline const char* const kHostJournalSocket = "/run/systemd/journal/socket";

// One journal entry as journalctl's export form (or the native protocol)
// gives it: its fields in order, a field given twice twice.
struct JournalEntry {
  std::vector<std::pair<std::string, std::string>> fields;
  // The first value of `name`, or "" (with `found` false) when it has none.
  std::string Get(const std::string& name, bool* found = nullptr) const {
    for (const auto& f : fields)
      if (f.first == name) {
        if (found) *found = true;
        return f.second;
      }
    if (found) *found = false;
    return std::string();
  }
  std::size_t Count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& f : fields) n += f.first == name;
    return n;
  }
};

// Reads entries in the export form: fields "NAME=value\n" or "NAME\n",
// a 64-bit little-endian length, the value and "\n"; an empty line ends an
// entry. False when the text is not in that form.
inline bool ParseJournalExport(std::string_view text, std::vector<JournalEntry>& entries) {
  std::size_t pos = 0;
  JournalEntry entry;
  while (pos < text.size()) {
    if (text[pos] == '\n') {  // the end of an entry
      if (!entry.fields.empty()) entries.push_back(std::move(entry));
      entry = JournalEntry();
      ++pos;
      continue;
    }
    const std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) return false;
    const std::size_t eq = text.find('=', pos);
    if (eq != std::string_view::npos && eq < eol) {
      entry.fields.emplace_back(std::string(text.substr(pos, eq - pos)),
                                std::string(text.substr(eq + 1, eol - eq - 1)));
      pos = eol + 1;
      continue;
    }
    std::string name(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (text.size() - pos < 8) return false;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
      length = length << 8 | static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
    pos += 8;
    if (text.size() - pos < length + 1 || text[pos + length] != '\n') return false;
    entry.fields.emplace_back(std::move(name), std::string(text.substr(pos, length)));
    pos += length + 1;
  }
  if (!entry.fields.empty()) entries.push_back(std::move(entry));
  return true;
}

class Journald {
 public:
  explicit Journald(const std::string& dir)
      : dir_(dir), runtime_(dir + "/runtime"), storage_(dir + "/storage") {}
  ~Journald() { Stop(); }
  Journald(const Journald&) = delete;
  Journald& operator=(const Journald&) = delete;

  // Where the test's journal listens (never the machine's socket).
  std::string socket_path() const { return runtime_ + "/socket"; }
  pid_t pid() const { return pid_; }

  // Why no journald of the test's own can run here, or "" when one can:
  // the mount namespace needs root (CAP_SYS_ADMIN).
  static std::string CannotRun() {
    if (geteuid() != 0) return "a private mount namespace needs root";
    const int rc = std::system("unshare -m true >/dev/null 2>&1");
    if (rc != 0) return "unshare -m fails here: no private mount namespace can be made";
    return std::string();
  }

  // Starts the daemon and waits for its socket; false with the reason.
  bool Start(std::string& why) {
    if (access(kJournald, X_OK) != 0) {
      why = std::string(kJournald) + " is missing (Debian package systemd)";
      return false;
    }
    mkdir(runtime_.c_str(), 0755);
    mkdir(storage_.c_str(), 0755);
    const std::string conf = dir_ + "/journald.conf";
    // Kept in memory, in the test's directory; no rate limit (a test logs
    // thousands of events at once); nothing forwarded anywhere.
    WriteFile(conf,
              "[Journal]\nStorage=volatile\nRateLimitBurst=0\nRuntimeMaxUse=256M\nRuntimeKeepFree=1M\n"
              "RuntimeMaxFileSize=128M\nReadKMsg=no\nForwardToSyslog=no\nForwardToKMsg=no\n"
              "ForwardToConsole=no\nForwardToWall=no\n");
    std::string script = "set -e\n";
    script += "mount -t tmpfs tmpfs /run\n";
    script += "mkdir -p /run/systemd/journal /run/log/journal\n";
    script += "mount --bind '" + runtime_ + "' /run/systemd/journal\n";
    script += "mount --bind '" + storage_ + "' /run/log/journal\n";
    script += "mount -t tmpfs tmpfs /etc/systemd\n";
    script += "cp '" + conf + "' /etc/systemd/journald.conf\n";
    script += "if [ -e /dev/kmsg ]; then mount --bind /dev/null /dev/kmsg; fi\n";
    script += "exec " + std::string(kJournald) + "\n";
    std::vector<std::string> args = {"unshare", "-m", "--propagation", "private", "sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Its own messages on standard error, never to the kernel's log; no
    // service manager to notify.
    std::vector<std::string> env_text = {"SYSTEMD_LOG_TARGET=console", "SYSTEMD_LOG_LEVEL=info",
                                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(&e[0]);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/journald.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, "unshare", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      why = "cannot start unshare: " + std::string(strerror(rc));
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why = "systemd-journald ended at once: " + Diagnostics();
        return false;
      }
      struct stat st {};
      if (stat(socket_path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "systemd-journald made no socket within 30 s: " + Diagnostics();
    return false;
  }

  // Ends the daemon by its pid (SIGTERM: it writes what it has) and waits
  // for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Holds the daemon (it reads nothing), and lets it go on.
  void Pause() { kill(pid_, SIGSTOP); }
  void Resume() { kill(pid_, SIGCONT); }

  // The entries whose fields match `match` ("NAME=value", journalctl's
  // form), in their order.
  std::vector<JournalEntry> Read(const std::string& match) const {
    const std::string out = dir_ + "/read.export";
    const std::string command = "journalctl --directory='" + storage_ + "' --all -o export '" + match +
                                "' > '" + out + "' 2>'" + dir_ + "/journalctl.err'";
    std::vector<JournalEntry> entries;
    if (std::system(command.c_str()) != 0) return entries;
    ParseJournalExport(ReadFile(out), entries);
    return entries;
  }

  // Reads until `count` entries match (the daemon takes what is sent in its
  // own time), for at most 60 s; what is there then.
  std::vector<JournalEntry> AwaitEntries(const std::string& match, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<JournalEntry> entries = Read(match);
    while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      entries = Read(match);
    }
    return entries;
  }

  // One entry as journalctl's JSON form shows it.
  std::string Json(const std::string& match) const {
    const std::string out = dir_ + "/read.json";
    const std::string command =
        "journalctl --directory='" + storage_ + "' -o json -n 1 '" + match + "' > '" + out + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? ReadFile(out) : std::string();
  }

  std::string Diagnostics() const {
    return ReadFile(dir_ + "/journald.log") + ReadFile(dir_ + "/journalctl.err");
  }

 private:
  std::string dir_, runtime_, storage_;
  pid_t pid_ = -1;
};

}  // namespace uled_test
