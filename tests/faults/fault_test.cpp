// Faults of the file system and of other processes: another process's hold
// on the file is waited out, and fails the write only when it outlasts the
// budget; errors that retrying cannot cure fail it at once. A failed write
// raises "Can't write to log file" with the file's name and the system's
// reason, what the files held before is unchanged, no partial line is left
// behind, and the next event after the cause is gone is written normally.
// Tests run as root, so a permission error is arranged in a child process
// that gives up root.
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <uled/errors.h>
#include <uled/ledger.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "stress_support.h"
#include "write_budget.h"

using namespace uled;
using namespace uled_test;

namespace {

// `ledger.Log(msg)` raises "Can't write to log file" naming the ledger's
// current file and, when `reason` is given, that reason.
::testing::AssertionResult FailsToWrite(TLedger& ledger, const std::string& msg,
                                        const std::string& reason = std::string()) {
  try {
    ledger.Log(msg);
  } catch (const ELogWriteError& e) {
    if (std::string(e.what()) != "Can't write to log file") return ::testing::AssertionFailure() << e.what();
    if (e.FileName() != ledger.GetLogFileName(false))
      return ::testing::AssertionFailure() << "file name " << e.FileName();
    if (e.Reason().empty() || (!reason.empty() && e.Reason() != reason))
      return ::testing::AssertionFailure() << "reason '" << e.Reason() << "'";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the write succeeded";
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time the calling thread has used, in seconds.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Another process that takes an flock of kind `op` on `name` and holds it
// for `holdMs`, then exits; the constructor returns once the lock is held.
class TimedLockHolder {
 public:
  TimedLockHolder(const std::string& name, int op, int holdMs) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(name.c_str(), O_RDONLY);
      const char ok = fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      _exit(0);
    }
    close(ready[1]);
    char ok = 'n';
    if (pid_ > 0 && read(ready[0], &ok, 1) != 1) ok = 'n';
    close(ready[0]);
    locked_ = ok == 'y';
  }
  ~TimedLockHolder() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  TimedLockHolder(const TimedLockHolder&) = delete;
  TimedLockHolder& operator=(const TimedLockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

std::string NumberedLines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + " of the earlier content\r\n";
  return s;
}

}  // namespace

// A directory that cannot be created fails and the next event after it is written.
TEST(faults, uncreatable_directory_fails_then_next_event_written) {
  TempDir dir;
  // A file stands where a directory of the log's path should be created.
  WriteFile(dir / "blocker", "kept\r\n");
  TLedger ledger(dir / "blocker/sub/app.log");
  ledger.SetFormat("%m");
  EXPECT_TRUE(FailsToWrite(ledger, "lost"));
  EXPECT_EQ(ReadFile(dir / "blocker"), "kept\r\n");

  ASSERT_EQ(unlink((dir / "blocker").c_str()), 0);
  ledger.Log("next");
  EXPECT_EQ(ReadFile(dir / "blocker/sub/app.log"), "next\r\n");
}

// A directory in place of the log file fails at once and keeps what it holds.
TEST(faults, directory_in_place_of_the_file_fails_at_once) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "app.log").c_str(), 0777), 0);
  WriteFile(dir / "app.log/inside", "kept\r\n");
  for (const char* rotate : {"None", "1024"}) {
    SCOPED_TRACE(rotate);
    TLogDef def;
    def.SetPath(dir.path());
    def.SetFileName("app.log");
    def.SetFormat("%m");
    def.SetRotate(rotate);
    // Retrying cannot cure it: the write gives up without spending the
    // budget (the bound is a generous guard; the report measures it).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FailsToWrite(def.Ledger(), "lost", std::strerror(EISDIR)));
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took, 1.0);
    std::printf("directory in place of the file (%s): raised after %.3f ms\n", rotate, took * 1000);
    EXPECT_EQ(ListDir(dir / "app.log"), std::vector<std::string>{"inside"});
    EXPECT_EQ(ReadFile(dir / "app.log/inside"), "kept\r\n");
  }

  RemoveTree(dir / "app.log");
  TLedger ledger(dir / "app.log");
  ledger.SetFormat("%m");
  ledger.Log("next");
  EXPECT_EQ(ReadFile(dir / "app.log"), "next\r\n");
}

// A file locked by another process past the budget fails and is written after.
TEST(faults, file_locked_past_the_budget_fails_then_is_written) {
  // A writer's exclusive lock and a reader's shared one (a viewer that denies
  // writers) both hold appends and trims off; with and without a size cap.
  // The budget is shortened: the lock outlasts it whatever its length.
  WriteBudget budget(std::chrono::milliseconds(200));
  struct Case {
    int lock;
    int cap;
  };
  for (const Case c : {Case{LOCK_EX, 0}, Case{LOCK_SH, 0}, Case{LOCK_EX, 1024}, Case{LOCK_SH, 1024}}) {
    SCOPED_TRACE(std::string(c.lock == LOCK_EX ? "exclusive" : "shared") + " lock, cap " +
                 std::to_string(c.cap));
    TempDir dir;
    const std::string name = dir / "app.log";
    const std::string earlier = NumberedLines(0, 40);  // past a cap of 1024
    WriteFile(name, earlier);
    TLedger ledger(name);
    ledger.SetFormat("%m");
    if (c.cap) {
      ledger.SetMaxSize(c.cap);
      ledger.ArchiveTrimmed = true;
    }
    {
      LockHolder holder(name, c.lock);
      ASSERT_TRUE(holder.locked());
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(FailsToWrite(ledger, "lost", "Locked by another process"));
      EXPECT_GE(Seconds(std::chrono::steady_clock::now() - start), 0.19);
      EXPECT_EQ(ReadFile(name), earlier);
      EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"app.log"});
    }
    ledger.Log("next");
    EXPECT_EQ(LedgerTestAccess::LastAttempts(ledger), 1);
    // Archives (with the cap) and the file together: the earlier content and
    // the new line, once each.
    std::string all;
    for (const std::string& n : ListDir(dir.path()))
      if (n != "app.log") all += ReadFile(dir / n);
    all += ReadFile(name);
    EXPECT_EQ(all, earlier + "next\r\n");
  }
}

// A full disk fails the write leaves no partial line and keeps the content.
TEST(faults, full_disk_fails_the_write_with_no_partial_line) {
  // A file-size limit stands in for a full disk: the room left takes none of
  // the line, part of it, or all of it but the line break. The limit is set
  // in a child process, with SIGXFSZ ignored, so the test runner keeps its
  // own.
  const std::string earlier = "earlier line\r\n";
  const std::string line = "a line that does not fit";
  for (const rlim_t room : {rlim_t{0}, rlim_t{10}, rlim_t{line.size() + 1}}) {
    SCOPED_TRACE("room " + std::to_string(room));
    TempDir dir;
    const std::string name = dir / "full.log";
    WriteFile(name, earlier);
    const int code = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit old{};
      if (getrlimit(RLIMIT_FSIZE, &old) != 0) return 10;
      rlimit small = old;
      small.rlim_cur = earlier.size() + room;
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 11;
      TLedger ledger(name);
      ledger.SetFormat("%m");
      // The limit lasts: no budget is spent on it.
      const auto start = std::chrono::steady_clock::now();
      if (!FailsToWrite(ledger, line, std::strerror(EFBIG))) return 12;
      if (Seconds(std::chrono::steady_clock::now() - start) > 1.0) return 15;
      if (ReadFile(name) != earlier) return 13;
      if (setrlimit(RLIMIT_FSIZE, &old) != 0) return 14;  // room again
      ledger.Log("after");
      return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(name), earlier + "after\r\n");
  }
}

TEST(faults, a_trim_whose_archive_cannot_be_created_loses_no_line) {
  TempDir dir;
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);  // stands still: one archive name
  const std::string name = dir / "app.log";
  const std::string archive = dir / "app_20240315_142501-123.log";
  const std::string earlier = NumberedLines(0, 40);
  WriteFile(name, earlier);
  // A dangling link where the archive would go: the name looks free, but the
  // archive cannot be created there.
  ASSERT_EQ(symlink((dir / "missing/target").c_str(), archive.c_str()), 0);

  TLedger ledger(name);
  ledger.SetFormat("%m");
  ledger.SetMaxSize(1024);
  ledger.ArchiveTrimmed = true;
  ledger.Log("first");
  EXPECT_EQ(ReadFile(name), earlier + "first\r\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"app.log", "app_20240315_142501-123.log"}));

  // The next trim waits until the file has grown by a tenth of the cap; the
  // lines go on meanwhile.
  ASSERT_EQ(unlink(archive.c_str()), 0);
  ledger.Log("second");
  EXPECT_FALSE(Exists(archive));
  const std::string longer(120, 'x');
  ledger.Log(longer);
  ledger.Log("third");
  const std::string head = ReadFile(archive);
  EXPECT_GE(head.size(), 922u);
  EXPECT_EQ(head + ReadFile(name), earlier + "first\r\nsecond\r\n" + longer + "\r\nthird\r\n");
}

// A trim draws archive names past directories in their place.
TEST(faults, trim_skips_archive_names_taken_by_directories) {
  TempDir dir;
  // Each reading of the clock moves it on by a millisecond; directories
  // stand at the archive names of the next 50 milliseconds.
  FakeClock clock(2024, 3, 15, 14, 25, 1, 100, /*stepMs=*/1);
  std::vector<std::string> taken;
  for (int ms = 100; ms < 150; ++ms) {
    taken.push_back("app_20240315_142501-" + std::to_string(ms) + ".log");
    ASSERT_EQ(mkdir((dir / taken.back()).c_str(), 0777), 0);
  }
  const std::string name = dir / "app.log";
  const std::string earlier = NumberedLines(0, 40);
  WriteFile(name, earlier);
  TLedger ledger(name);
  ledger.SetFormat("%m");
  ledger.SetMaxSize(1024);
  ledger.ArchiveTrimmed = true;
  ledger.Log("next");

  std::vector<std::string> archives;
  for (const std::string& n : ListDir(dir.path()))
    if (n != "app.log" && std::find(taken.begin(), taken.end(), n) == taken.end()) archives.push_back(n);
  ASSERT_EQ(archives.size(), 1u);
  for (const std::string& d : taken) EXPECT_TRUE(ListDir(dir / d).empty()) << d;
  EXPECT_EQ(ReadFile(dir / archives[0]) + ReadFile(name), earlier + "next\r\n");
}

// A lock held for a second and a half is waited out without burning a processor.
TEST(faults, lock_held_1_5_s_is_waited_out_without_spinning) {
  // The budget stays well above the hold (its default is 10 s).
  WriteBudget budget(std::chrono::milliseconds(5000));
  struct Case {
    int lock;
    int cap;  // with a cap, the trim is what waits
  };
  for (const Case c : {Case{LOCK_EX, 0}, Case{LOCK_SH, 1024}}) {
    SCOPED_TRACE(std::string(c.lock == LOCK_EX ? "exclusive" : "shared") + " lock, cap " +
                 std::to_string(c.cap));
    TempDir dir;
    const std::string name = dir / "app.log";
    const std::string earlier = NumberedLines(0, 40);
    WriteFile(name, earlier);
    TLedger ledger(name);
    ledger.SetFormat("%m");
    if (c.cap) ledger.SetMaxSize(c.cap);
    TimedLockHolder holder(name, c.lock, 1500);
    ASSERT_TRUE(holder.locked());
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = ThreadCpuSeconds();
    ledger.Log("waited");
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    EXPECT_GE(took, 1.3);
    // Sleeping, not spinning: a small share of the wait on a processor.
    EXPECT_LT(cpu, 0.25 * took) << cpu << " s of processor time in " << took << " s";
    const std::string content = ReadFile(name);
    EXPECT_EQ(content.substr(content.size() - 8), "waited\r\n");
    if (!c.cap) {
      EXPECT_EQ(content, earlier + "waited\r\n");
    }
  }
}

TEST(faults, permission_denied_fails_at_once_naming_file_and_reason) {
  // Root may write anything: a child process gives up root for the user
  // "nobody" and meets a file or a directory that root made, as a service
  // meets a log that root's ledlog created first.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  struct Case {
    const char* what;
    bool fileExists;
    int cap;
  };
  for (const Case c : {Case{"the file is root's", true, 0}, Case{"the directory is root's", false, 0},
                       Case{"the file past its cap is root's", true, 1024}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string name = dir / "app.log";
    const std::string earlier = NumberedLines(0, 40);
    if (c.fileExists) WriteFile(name, earlier);
    const int code = RunInChild([&] {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 10;
      TLedger ledger(name);
      ledger.SetFormat("%m");
      if (c.cap) ledger.SetMaxSize(c.cap);
      const auto start = std::chrono::steady_clock::now();
      if (!FailsToWrite(ledger, "lost", std::strerror(EACCES))) return 11;
      const double took = Seconds(std::chrono::steady_clock::now() - start);
      std::printf("permission denied (%s): raised after %.3f ms\n", c.what, took * 1000);
      std::fflush(stdout);
      return took < 1.0 ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
    if (c.fileExists) EXPECT_EQ(ReadFile(name), earlier);
    else EXPECT_FALSE(Exists(name));
  }
}

TEST(faults, locked_config_file_is_reported_and_logging_goes_on) {
  TempDir dir;
  const std::string before = dir / "before.ini", next = dir / "next.ini";
  WriteFile(before, "[Global]\nPath=" + dir.path() + "\nFileName=before.log\nFormat=%m\n");
  WriteFile(next, "[Global]\nPath=" + dir.path() + "\nFileName=next.log\nFormat=%m\n");
  LoadLogConfig(before);
  {
    LockHolder writer(next, LOCK_EX);
    ASSERT_TRUE(writer.locked());
    try {
      LoadLogConfig(next);
      ADD_FAILURE() << "loaded a file that a writer holds";
    } catch (const EFileOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + next);
    }
    WriteLog(6, "", "still configured");
  }
  EXPECT_EQ(ReadFile(dir / "before.log"), "still configured\r\n");
  EXPECT_FALSE(Exists(dir / "next.log"));

  // Another reader does not stand in the way.
  {
    LockHolder reader(next, LOCK_SH);
    ASSERT_TRUE(reader.locked());
    LoadLogConfig(next);
  }
  WriteLog(6, "", "moved on");
  EXPECT_EQ(ReadFile(dir / "next.log"), "moved on\r\n");
  LogDefs->Reset();
}
