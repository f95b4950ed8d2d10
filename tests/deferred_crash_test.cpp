// Deferred writing at the end of a process: a crash writes every line handed
// in, unless the host turned that off; a line of the immediate level is in
// the file before the crash; a batch does not glue its first line to the
// fragment that a killed writer left behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "front/test_access.h"
#include "test_support.h"

using namespace uled_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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
