// The library beside the real logrotate. Renaming with `nocreate` loses no
// line: every line opens the file by name, so the next one after a rename
// makes the file anew. `create` and `copytruncate` lose lines; the tests
// below stop logrotate at the moment of each race (a preloaded library,
// logrotate_pause_shim.cpp) and record what happens to a line written then.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <uled/ledger.h>
#include "stress_support.h"

extern char** environ;

using namespace uled_test;

namespace {

// Starts `argv[0]` with `argv`, the test's environment plus `extraEnv`, and
// standard output and errors into `output`.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, const std::string& output) {
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A logrotate configuration for one log file, forced runs with a state file
// of its own.
struct Logrotate {
  Logrotate(const TempDir& dir, const std::string& log, const std::string& directives)
      : conf(dir / "logrotate.conf"), state(dir / "logrotate.state"), output(dir / "logrotate.out") {
    WriteFile(conf, log + " {\n  rotate 1000\n  missingok\n" + directives + "}\n");
  }
  pid_t Start(const std::vector<std::string>& extraEnv = {}) const {
    return Spawn({"logrotate", "-f", "-s", state, conf}, extraEnv, output);
  }
  int Run() const { return Wait(Start()); }
  std::string conf, state, output;
};

bool WaitFor(const std::string& name) {
  for (int i = 0; i < 20000; ++i) {
    if (Exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Runs logrotate with the pause library: it stops at `hook` on `log`; then
// `during` runs, and logrotate goes on to its end. Gives logrotate's exit
// code.
int RunPausedAt(const Logrotate& rotate, const std::string& hook, const std::string& log,
                const std::function<void()>& during) {
  RemoveTree(log + ".paused");
  RemoveTree(log + ".resume");
  const pid_t pid = rotate.Start({"LD_PRELOAD=" ULED_PAUSE_SHIM, "ULED_PAUSE_AT=" + hook, "ULED_PAUSE_FILE=" + log});
  const bool paused = WaitFor(log + ".paused");
  EXPECT_TRUE(paused) << "logrotate did not reach " << hook;
  if (paused) during();
  WriteFile(log + ".resume", "");
  const int code = Wait(pid);
  RemoveTree(log + ".paused");
  RemoveTree(log + ".resume");
  return code;
}

std::vector<std::string> Matching(const TempDir& dir, const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& n : ListDir(dir.path()))
    if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(n);
  return out;
}

}  // namespace

TEST(logrotate, nocreate_renames_under_four_writers_lose_no_line) {
  TempDir dir;
  const std::string log = dir / "app.log";
  const Logrotate rotate(dir, log, "  nocreate\n");
  constexpr int kWriters = 4, kCount = 2000, kRotations = 50;

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(Spawn({ULED_LOG_WRITER, log, std::to_string(w), std::to_string(kCount), "0", "500"}, {},
                            dir / ("writer" + std::to_string(w) + ".out")));
  WriteFile(log + ".go", "");
  int failedRuns = 0;
  for (int r = 0; r < kRotations; ++r) {
    if (rotate.Run() != 0) ++failedRuns;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : writers) EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(failedRuns, 0) << ReadFile(rotate.output);

  // The rotated files, oldest first, then the current one.
  ParsedLog parsed;
  int withLines = 0;
  for (int n = kRotations; n >= 1; --n) {
    const std::string name = log + "." + std::to_string(n);
    if (!Exists(name)) continue;
    const std::string content = ReadFile(name);
    if (!content.empty()) ++withLines;
    ParseInto(content, parsed);
  }
  ParseInto(ReadFile(log), parsed);
  ASSERT_TRUE(parsed.bad.empty()) << parsed.bad.size() << " torn lines, first: " << parsed.bad.front();
  for (int w = 0; w < kWriters; ++w) {
    std::vector<int> seqs = parsed.seqs[w];
    std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(seqs, Expected(kCount, [](int) { return true; })) << "writer " << w;
  }
  // The rotations came while the writers wrote.
  EXPECT_GE(withLines, 10);
  std::printf("%d of %d rotated files hold lines\n", withLines, kRotations);
}

// Create after a writer made the file again moves its lines to a backup that the next race overwrites.
TEST(logrotate, create_race_moves_lines_to_a_backup_overwritten_next) {
  TempDir dir;
  const std::string log = dir / "app.log";
  const Logrotate rotate(dir, log, "  create 0640 root root\n");
  uled::TLedger ledger(log);
  ledger.SetFormat("%m");

  ledger.Log("before");
  // Between logrotate's rename and its create, a line makes the file anew.
  const int first = RunPausedAt(rotate, "rename", log, [&] { ledger.Log("gap one"); });
  // logrotate finds the name taken, moves that file to a backup name and
  // creates its own empty file, which the library then writes to.
  EXPECT_NE(ReadFile(rotate.output).find("already exists"), std::string::npos) << ReadFile(rotate.output);
  std::vector<std::string> backups = Matching(dir, "app.log-", ".backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFile(dir / backups[0]), "gap one\r\n");
  EXPECT_EQ(ReadFile(log + ".1"), "before\r\n");
  EXPECT_EQ(ReadFile(log), "");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // create's mode, not the writer's
  ledger.Log("after");
  EXPECT_EQ(ReadFile(log), "after\r\n");

  // The backup's name carries the date and hour only: a second race within
  // the hour overwrites the first backup, and its line is lost.
  const int second = RunPausedAt(rotate, "rename", log, [&] { ledger.Log("gap two"); });
  std::printf("logrotate exit codes %d and %d; it said:\n%s", first, second, ReadFile(rotate.output).c_str());
  backups = Matching(dir, "app.log-", ".backup");
  std::string everything;
  for (const std::string& n : ListDir(dir.path()))
    if (n.rfind("app.log", 0) == 0) everything += ReadFile(dir / n);
  if (backups.size() == 1) {  // the hour did not turn between the two
    EXPECT_EQ(ReadFile(dir / backups[0]), "gap two\r\n");
    EXPECT_EQ(everything.find("gap one"), std::string::npos);
  } else {
    EXPECT_NE(everything.find("gap one"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(log + ".1"), "after\r\n");
}

TEST(logrotate, copytruncate_loses_a_line_between_copy_and_truncate) {
  TempDir dir;
  const std::string log = dir / "app.log";
  const Logrotate rotate(dir, log, "  copytruncate\n");
  uled::TLedger ledger(log);
  ledger.SetFormat("%m");

  ledger.Log("before");
  EXPECT_EQ(RunPausedAt(rotate, "ftruncate", log, [&] { ledger.Log("between"); }), 0);
  ledger.Log("after");
  EXPECT_EQ(ReadFile(log + ".1"), "before\r\n");
  EXPECT_EQ(ReadFile(log), "after\r\n");  // "between" is gone
}
