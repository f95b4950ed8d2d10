// Deferred writing at the end of a process: a crash writes every line handed
// in, unless the host turned that off; a line of the immediate level is in
// the file before the crash; a batch does not glue its first line to the
// fragment that a killed writer left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "front/test_access.h"
#include "test_support.h"

using namespace uled_test;

namespace {

#if defined(ULED_TEST_ASAN) || defined(ULED_TEST_TSAN)
// The sanitizer's own SIGSEGV handler, to which the library's passes the
// signal on, reports the fault and exits with a status of its own.
constexpr bool kSanitizerEndsSegv = true;
#else
constexpr bool kSanitizerEndsSegv = false;
#endif

// Checks that `lines` are the lines of uled_crash_writer with `threads`
// threads and `count` lines: each thread's lines once and in order, then
// "last". Returns what is wrong, or an empty text.
std::string CheckAllLines(const std::vector<std::string>& lines, int count, int threads) {
  std::map<int, int> next;  // thread -> the line it is to show next
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "last") {
      if (i + 1 != lines.size()) return "\"last\" is not the last line";
      continue;
    }
    int thread = -1, n = -1;
    if (std::sscanf(line.c_str(), "T%d line %d", &thread, &n) != 2 || thread < 0 || thread >= threads)
      return "line " + std::to_string(i) + " is not one handed in: " + line;
    if (n != next[thread]) return "line " + std::to_string(i) + " out of order or twice: " + line;
    ++next[thread];
  }
  for (int k = 0; k < threads; ++k)
    if (next[k] != count / threads)
      return "thread " + std::to_string(k) + ": " + std::to_string(next[k]) + " of " +
             std::to_string(count / threads) + " lines";
  if (lines.empty() || lines.back() != "last") return "\"last\" is missing";
  return std::string();
}

struct CrashCase {
  const char* name;
  std::vector<std::string> args;  // the end and the options of uled_crash_writer
  int signal;                     // the signal that ends it
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class crash : public ::testing::TestWithParam<CrashCase> {};

long long FileSize(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

constexpr int kBurst = 20000;

ProgramRun RunWriter(const TempDir& dir, const std::string& file, int count,
                     const std::vector<std::string>& args) {
  std::vector<std::string> all = {file, std::to_string(count)};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(ULED_CRASH_WRITER, all, dir.path());
}

// The status of a child ended by `signal`, passed on to the default action,
// or under a sanitizer to its handler, which reports the fault. The
// sanitizer finds nothing else.
void ExpectEndedBy(const ProgramRun& run, int signal) {
  if (signal == SIGSEGV && kSanitizerEndsSegv) {
    EXPECT_NE(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("Sanitizer: SEGV"), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.code, 128 + signal) << run.err;
  }
  EXPECT_EQ(run.err.find("WARNING: ThreadSanitizer"), std::string::npos) << run.err;
  for (auto at = run.err.find("ERROR: AddressSanitizer: "); at != std::string::npos;
       at = run.err.find("ERROR: AddressSanitizer: ", at + 1))
    EXPECT_EQ(run.err.compare(at + 25, 4, "SEGV"), 0) << run.err;
}

}  // namespace

// A burst of lines, then a crash at once: every line handed in is in the
// file, once and in order, the last one included; the crash still ends the
// process by its signal.
TEST_P(crash, all_lines_written) {
  const CrashCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / "crash.log";
  const ProgramRun run = RunWriter(dir, file, kBurst, c.args);
  ExpectEndedBy(run, c.signal);
  const int threads =
      c.args.size() > 1 && c.args[1].rfind("threads=", 0) == 0 ? std::stoi(c.args[1].substr(8)) : 1;
  const std::vector<std::string> lines = Lines(ReadFile(file));
  std::printf("[ counts   ] %s: %d lines handed in, %zu in the file\n", c.name, kBurst + 1, lines.size());
  EXPECT_EQ(CheckAllLines(lines, kBurst, threads), "");
}

INSTANTIATE_TEST_SUITE_P(deferred, crash,
                         ::testing::Values(CrashCase{"segv", {"segv"}, SIGSEGV},
                                           CrashCase{"abort", {"abort"}, SIGABRT},
                                           CrashCase{"terminate", {"terminate"}, SIGABRT},
                                           CrashCase{"segv_4_threads", {"segv", "threads=4"}, SIGSEGV},
                                           CrashCase{"segv_writer_held", {"segv", "paused"}, SIGSEGV}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

// Turned off, the crash flush writes nothing: with the writer holding every
// line back, the lines stay in the queue and die with the process (the
// same run with the flush on writes them all: segv_writer_held above).
TEST(deferred, crash_flush_off_leaves_the_queue) {
  TempDir dir;
  const std::string file = dir / "crash.log";
  const ProgramRun run = RunWriter(dir, file, kBurst, {"segv", "paused", "noflush"});
  ExpectEndedBy(run, SIGSEGV);
  const std::vector<std::string> lines = Lines(ReadFile(file));
  std::printf("[ counts   ] flush off: %d lines handed in, %zu in the file\n", kBurst + 1, lines.size());
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kBurst + 1));
  EXPECT_TRUE(lines.empty() || lines.back() != "last");
}

// The crash flush treats the file as every write does: with the writer
// holding every line back, the crash makes the file with FileMode exactly
// (whatever the umask), and a symbolic link in the file's place is refused,
// unless followed, leaving what it points to as it was.
TEST(deferred, crash_flush_keeps_file_mode_and_links) {
  struct Case {
    const char* what;
    bool link;
    std::vector<std::string> options;
    bool written;  // the lines reach the victim (through the link) or the new file
  };
  const Case cases[] = {{"FileMode 0664", false, {"mode=0664"}, true},
                        {"a link, not followed", true, {}, false},
                        {"a link, followed", true, {"follow"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir / "crash.log", victim = dir / "victim";
    if (c.link) {
      WriteFile(victim, "kept\n");
      ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
    }
    std::vector<std::string> args = {"segv", "paused"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = RunWriter(dir, file, 1000, args);
    ExpectEndedBy(run, SIGSEGV);
    const std::string written = ReadFile(c.link ? victim : file);
    if (!c.written) {
      EXPECT_EQ(written, "kept\n");
      continue;
    }
    const std::string lines = c.link ? written.substr(5) : written;
    EXPECT_EQ(CheckAllLines(Lines(lines), 1000, 1), "");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    if (c.link) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
  }
}

// A line of the immediate level is in its file before the crash, after the
// lines its thread queued before it, even with the crash flush off.
TEST(deferred, crash_keeps_the_immediate_level_line) {
  TempDir dir;
  const std::string file = dir / "crash.log";
  const ProgramRun run =
      RunWriter(dir, file, kBurst, {"segv", "noflush", "immediate=" + std::to_string(uled::LL_ERR)});
  ExpectEndedBy(run, SIGSEGV);
  const std::vector<std::string> lines = Lines(ReadFile(file));
  std::printf("[ counts   ] immediate ERR, flush off: %d lines handed in, %zu in the file\n", kBurst + 1,
              lines.size());
  EXPECT_EQ(CheckAllLines(lines, kBurst, 1), "");
}

// A file that ends amid a line, as a writer killed in the middle of a batch
// leaves it: the next batch begins a line of its own, and the fragment stays.
// A file that ends with a line end gets the lines and nothing more.
TEST(deferred, batch_ends_a_fragment_first) {
  const struct {
    std::string before, after;
  } cases[] = {
      {"", "a\r\nb\r\n"},
      {"x\r\n", "x\r\na\r\nb\r\n"},
      {"x\r\nfrag", "x\r\nfrag\r\na\r\nb\r\n"},
      {"x\r\nfrag\r", "x\r\nfrag\r\na\r\nb\r\n"},
      {"x\n", "x\na\r\nb\r\n"},
  };
  TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    const std::string file = dir / ("f" + std::to_string(i++) + ".log");
    if (!c.before.empty()) WriteFile(file, c.before);
    {
      uled::TLedger ledger(file);
      ledger.SetFormat("%m");
      uled::SetDeferredWriting(true);
      ledger.Log(uled::LL_INFO, "a");
      ledger.Log(uled::LL_INFO, "b");
      uled::FlushLog();
      uled::SetDeferredWriting(false);
    }
    EXPECT_EQ(ReadFile(file), c.after) << "before: " << c.before;
  }
}

// Real kills in the middle of a burst of long lines: whatever the killed
// writer left, the next batch's line is a line of its own.
TEST(deferred, kill_mid_batch_then_next_line_whole) {
  TempDir dir;
  for (int run = 0; run < 6; ++run) {
    const std::string file = dir / ("kill" + std::to_string(run) + ".log");
    const std::string count = "200000", width = "width=300";
    const pid_t pid = fork();
    if (pid == 0) {
      execl(ULED_CRASH_WRITER, ULED_CRASH_WRITER, file.c_str(), count.c_str(), "wait", width.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Kill it once its writer is under way.
    for (int i = 0; i < 2000 && FileSize(file) < (run + 1) * 200000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    {
      uled::TLedger ledger(file);
      ledger.SetFormat("%m");
      uled::SetDeferredWriting(true);
      ledger.Log(uled::LL_INFO, "after the kill");
      uled::FlushLog();
      uled::SetDeferredWriting(false);
    }
    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "after the kill") << "run " << run;
  }
}

namespace {

// A uled_crash_writer that runs on while the test acts on it: its standard
// output comes through `out`, its standard error goes to `err_file`.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string err_file;
};

Child Start(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {ULED_CRASH_WRITER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  child.err_file = dir / "stderr";
  int fds[2];
  if (pipe(fds) != 0) return child;
  child.pid = fork();
  if (child.pid == 0) {
    const int err = open(child.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// Waits for the child's "ready".
bool WaitReady(const Child& child) {
  std::string seen;
  char c = 0;
  while (seen.find("ready\n") == std::string::npos && read(child.out, &c, 1) == 1) seen += c;
  return seen.find("ready\n") != std::string::npos;
}

// The child's end, as RunProgram gives it: the exit code, or 128 + the
// signal that ended it.
int Wait(Child& child) {
  int status = 0;
  const pid_t pid = waitpid(child.pid, &status, 0);
  close(child.out);
  if (pid != child.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The counters of lines handed in that uled_crash_writer keeps (counts=).
std::vector<std::uint64_t> ReadCounts(const std::string& path, int threads) {
  const std::string bytes = ReadFile(path);
  std::vector<std::uint64_t> counts(threads, 0);
  if (bytes.size() >= 8u * threads) std::memcpy(counts.data(), bytes.data(), 8u * threads);
  return counts;
}

// Counts each thread's lines of uled_crash_writer's "busy" end into `seen`;
// returns what is wrong (a line not handed in, a gap, a line twice or out of
// order), or an empty text.
std::string CheckNoGaps(const std::vector<std::string>& lines, std::vector<std::uint64_t>& seen) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int thread = -1;
    unsigned long long n = 0;
    if (std::sscanf(lines[i].c_str(), "T%d line %llu", &thread, &n) != 2 || thread < 0 ||
        thread >= static_cast<int>(seen.size()))
      return "line " + std::to_string(i) + " is not one handed in: " + lines[i];
    if (n != seen[thread]) return "line " + std::to_string(i) + " is not the next of its thread: " + lines[i];
    ++seen[thread];
  }
  return std::string();
}

struct StopCase {
  const char* name;
  int signal;
  std::vector<std::string> options;  // "config": a configuration file with SignalFlush=1
  int code;                          // how the process ends
  bool flushed;                      // every line handed in before the signal is written
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class stop_signal : public ::testing::TestWithParam<StopCase> {};

}  // namespace

// A busy process (three threads logging as fast as they can) stopped by a
// signal. With the signal flush, or a host handler that calls
// FlushLogFromSignal, every line that a thread had handed in when the test
// sent the signal is in the file; each thread's lines come without a gap,
// and the process ends by the signal (or by the handler that was there
// before). Without either, the lines that were still queued are lost: what
// is in the file is then each thread's first lines, without a gap.
TEST_P(stop_signal, lines_handed_in_are_written) {
  const StopCase& c = GetParam();
  constexpr int kThreads = 3;
  TempDir dir;
  const std::string file = dir / "busy.log", counts = dir / "counts";
  std::vector<std::string> args = {file, "0", "busy", "threads=" + std::to_string(kThreads),
                                   "counts=" + counts};
  for (const std::string& option : c.options) {
    if (option != "config") {
      args.push_back(option);
      continue;
    }
    WriteFile(dir / "flush.ini", "[Global]\nSignalFlush=1\n");
    args.push_back("config=" + (dir / "flush.ini"));
  }
  Child child = Start(dir, args);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitReady(child));
  // Busy: the writer is at it and the queues are full of lines.
  for (int i = 0; i < 10000 && FileSize(file) < 512 * 1024; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<std::uint64_t> before = ReadCounts(counts, kThreads);
  kill(child.pid, c.signal);
  const int code = Wait(child);
  EXPECT_EQ(code, c.code) << ReadFile(child.err_file);

  const std::vector<std::uint64_t> after = ReadCounts(counts, kThreads);
  std::string text = ReadFile(file);
  // Killed in the middle of a batch, the writer leaves the end of a line.
  if (!c.flushed && !text.empty() && text.back() != '\n') text.erase(text.rfind('\n') + 1);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  const std::vector<std::string> lines = Lines(text);
  std::vector<std::uint64_t> seen(kThreads, 0);
  EXPECT_EQ(CheckNoGaps(lines, seen), "");
  std::uint64_t handed = 0, at_end = 0, short_of_handed = 0;
  for (int k = 0; k < kThreads; ++k) {
    handed += before[k];
    at_end += after[k];
    short_of_handed += before[k] > seen[k] ? before[k] - seen[k] : 0;
    if (c.flushed) {
      EXPECT_GE(seen[k], before[k]) << "thread " << k;
    }
  }
  std::printf(
      "[ counts   ] %s: %llu lines handed in when the signal was sent (%llu when the process ended), "
      "%zu in the file: %llu of the lines handed in before the signal lost\n",
      c.name, static_cast<unsigned long long>(handed), static_cast<unsigned long long>(at_end), lines.size(),
      static_cast<unsigned long long>(short_of_handed));
}

INSTANTIATE_TEST_SUITE_P(
    deferred, stop_signal,
    ::testing::Values(StopCase{"sigterm", SIGTERM, {"signalflush"}, 128 + SIGTERM, true},
                      StopCase{"sigint", SIGINT, {"signalflush"}, 128 + SIGINT, true},
                      StopCase{"sighup_from_config", SIGHUP, {"config"}, 128 + SIGHUP, true},
                      StopCase{"sigterm_previous_handler", SIGTERM, {"signalflush", "previous=7"}, 7, true},
                      StopCase{"sigterm_host_calls_flush", SIGTERM, {"hostflush=7"}, 7, true},
                      StopCase{"sigterm_no_flush", SIGTERM, {}, 128 + SIGTERM, false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A stop signal that the process ignored before the library came (SIGHUP
// under nohup) stays ignored with the signal flush on: the busy process
// lives on, and a SIGTERM then writes its lines and ends it.
TEST(deferred, ignored_stop_signal_stays_ignored) {
  constexpr int kThreads = 2;
  TempDir dir;
  const std::string file = dir / "busy.log", counts = dir / "counts";
  Child child = Start(dir, {file, "0", "busy", "threads=" + std::to_string(kThreads), "counts=" + counts,
                            "signalflush", "ignorehup"});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitReady(child));
  kill(child.pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "the process ended at the ignored SIGHUP";
  const std::vector<std::uint64_t> before = ReadCounts(counts, kThreads);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(Wait(child), 128 + SIGTERM) << ReadFile(child.err_file);
  std::vector<std::uint64_t> seen(kThreads, 0);
  EXPECT_EQ(CheckNoGaps(Lines(ReadFile(file)), seen), "");
  for (int k = 0; k < kThreads; ++k) EXPECT_GE(seen[k], before[k]) << "thread " << k;
}

// An error handler that calls exit() runs on the writer thread, which the
// exit handler's shut-down cannot wait for: the lines still queued (all
// 50,000, the writer held them back until the handler's call) are written
// all the same, and the process ends with the handler's code.
TEST(deferred, exit_from_the_error_handler_writes_the_queue) {
  constexpr int kLines = 50000;
  TempDir dir;
  const std::string file = dir / "exit.log";
  const ProgramRun run = RunWriter(dir, file, kLines, {"exit"});
  EXPECT_EQ(run.code, 3) << run.err;
  const std::vector<std::string> lines = Lines(ReadFile(file));
  std::printf("[ counts   ] exit(3) in the error handler: %d lines handed in, %zu in the file\n", kLines + 1,
              lines.size());
  EXPECT_EQ(CheckAllLines(lines, kLines, 1), "");
}

namespace {

// Whether `lines` are thread 0's lines n = first, first + 2, ... below
// `count` of uled_crash_writer's second= option, then "last" when `last`.
std::string CheckEveryOther(const std::vector<std::string>& lines, int first, int count, bool last) {
  std::vector<std::string> expected;
  for (int n = first; n < count; n += 2) expected.push_back("T0 line " + std::to_string(n));
  if (last) expected.push_back("last");
  if (lines == expected) return std::string();
  return std::to_string(lines.size()) + " lines, not the " + std::to_string(expected.size()) + " expected" +
         (lines.empty() ? std::string() : "; the first: " + lines.front());
}

struct StalledCase {
  const char* name;
  std::vector<std::string> args;  // the end and the options of uled_crash_writer
  int signal;
  int count;
  bool fifo;    // the log file is a FIFO that nobody reads
  int wait_ms;  // how long the process waits before its crash (sleep=)
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

class stalled : public ::testing::TestWithParam<StalledCase> {};

constexpr int kDeadlineMs = 1500;
// What the process may take beyond the flush's deadline: starting, logging,
// and the sanitizer's report of the fault.
constexpr int kMarginMs = 4000;

}  // namespace

// A crash while a file cannot be written keeps to the flush's deadline.
// With a FIFO nobody reads as the log file (a stalled file), the process is
// gone within the deadline. With two files whose lines alternate, one of
// them held locked by another process (this one), the other file gets all
// its lines at once, and the locked one gets its lines without the lock at
// the deadline: nothing is lost, each file is opened once, and the lines the
// writer had collected and was stuck writing (writer_stuck) are written by
// the flush. Two threads that crash at once lose nothing either.
TEST_P(stalled, crash_keeps_to_the_deadline) {
  const StalledCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / "a.log", second = dir / "b.log";
  std::vector<std::string> args = c.args;
  args.push_back("deadline=" + std::to_string(kDeadlineMs));
  int held = -1;
  if (c.fifo) {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  } else {
    args.push_back("second=" + second);
    held = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunWriter(dir, file, c.count, args);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (held >= 0) close(held);
  ExpectEndedBy(run, c.signal);
  std::printf(
      "[ timing   ] %s: deadline %d ms, the process was gone %lld ms after its start (%d ms of it "
      "before the crash)\n",
      c.name, kDeadlineMs, static_cast<long long>(took), c.wait_ms);
  EXPECT_LE(took, c.wait_ms + kDeadlineMs + kMarginMs);
  if (c.fifo) return;
  EXPECT_EQ(CheckEveryOther(Lines(ReadFile(second)), 1, c.count, false), "") << "the file not locked";
  EXPECT_EQ(CheckEveryOther(Lines(ReadFile(file)), 0, c.count, true), "") << "the locked file";
}

INSTANTIATE_TEST_SUITE_P(
    deferred, stalled,
    ::testing::Values(
        StalledCase{"fifo_segv", {"segv", "paused"}, SIGSEGV, 20000, true, 0},
        StalledCase{"fifo_abort", {"abort", "paused"}, SIGABRT, 20000, true, 0},
        StalledCase{"fifo_writer_stuck", {"segv", "sleep=300", "width=100"}, SIGSEGV, 4000, true, 300},
        StalledCase{"locked_file", {"segv", "paused"}, SIGSEGV, 60, false, 0},
        StalledCase{"locked_file_writer_stuck", {"segv", "sleep=300"}, SIGSEGV, 60, false, 300},
        StalledCase{"locked_file_two_threads_crash", {"segv2", "paused"}, SIGSEGV, 60, false, 0}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });
