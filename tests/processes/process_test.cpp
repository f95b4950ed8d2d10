// Several processes of our own logging to one file at once: nothing lost,
// doubled, torn or interleaved, with and without a size cap with archives.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "stress_support.h"

extern char** environ;

using namespace uled_test;

namespace {

constexpr int kProcesses = 4;

// Starts the writers, lets them go together and gives their exit codes.
std::vector<int> RunWriters(const std::string& file, int count, int cap, int processes = kProcesses,
                            bool deferredWriting = false, int threads = 1) {
  std::vector<pid_t> pids;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("ULED_WRITER_THREADS=" + std::to_string(threads));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (int w = 0; w < processes; ++w) {
    std::vector<std::string> args = {ULED_LOG_WRITER, file, std::to_string(w), std::to_string(count)};
    if (cap > 0 || deferredWriting) args.push_back(std::to_string(cap));
    if (deferredWriting) args.push_back("deferred");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ULED_LOG_WRITER, nullptr, nullptr, argv.data(), envp.data()) == 0)
      pids.push_back(pid);
  }
  WriteFile(file + ".go", "");
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return codes;
}

}  // namespace

TEST(processes, four_writers_on_one_file_lose_double_and_tear_nothing) {
  TempDir dir;
  const int count = Scaled(20000);
  const std::string file = dir / "shared.log";
  EXPECT_EQ(RunWriters(file, count, 0), std::vector<int>(kProcesses, 0));

  const ParsedLog log = ParseLog(ReadFile(file));
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
  for (int w = 0; w < kProcesses; ++w)
    EXPECT_TRUE(log.seqs.count(w) && log.seqs.at(w) == Expected(count, [](int) { return true; }))
        << "writer " << w;
}

// Four writers on one capped file keep every line in archives and file.
TEST(processes, four_writers_capped_file_keep_every_line) {
  TempDir dir;
  const int count = Scaled(3000), cap = 16384;
  const std::string file = dir / "capped.log";
  EXPECT_EQ(RunWriters(file, count, cap), std::vector<int>(kProcesses, 0));

  // Archives in the order of their stamps, then the file.
  ParsedLog log;
  int archives = 0;
  for (const std::string& name : ListDir(dir.path())) {
    if (name.rfind("capped_", 0) != 0) continue;
    ParseInto(ReadFile(dir / name), log);
    ++archives;
  }
  ParseInto(ReadFile(file), log);
  EXPECT_GE(archives, 2);  // the file was trimmed, more than once
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
  for (int w = 0; w < kProcesses; ++w)
    EXPECT_TRUE(log.seqs.count(w) && log.seqs.at(w) == Expected(count, [](int) { return true; }))
        << "writer " << w;
}

// The same with deferred writing: each process's writer thread appends its
// lines in batches, under the same locks, and trims where the cap says; in
// two threads of each process as well, whose lines the writer merges.
TEST(processes, two_deferred_writers_lose_double_and_tear_nothing) {
  for (const int threads : {1, 2})
    for (const int cap : {0, 16384}) {
      SCOPED_TRACE(std::to_string(threads) + " thread(s), cap " + std::to_string(cap));
      TempDir dir;
      const int count = Scaled(20000);
      const std::string file = dir / "shared.log";
      EXPECT_EQ(RunWriters(file, count, cap, 2, true, threads), std::vector<int>(2, 0));

      ParsedLog log;
      int archives = 0;
      for (const std::string& name : ListDir(dir.path())) {
        if (name.rfind("shared_", 0) != 0) continue;
        ParseInto(ReadFile(dir / name), log);
        ++archives;
      }
      ParseInto(ReadFile(file), log);
      if (cap > 0) {
        EXPECT_GE(archives, 2) << "the file was trimmed, more than once";
      }
      ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
      for (int w = 0; w < 2 * threads; ++w)
        EXPECT_TRUE(log.seqs.count(w) && log.seqs.at(w) == Expected(count, [](int) { return true; }))
            << "cap " << cap << ", writer " << w;
    }
}

// A process that loses every line in a tight loop for a while and ends: the
// default error handler prints at most one line a second for the file, and
// what it held back in the process's last second is told at the end. The
// counts it printed add up to the lines the process logged, in each way of
// losing them.
TEST(processes, default_handler_reports_every_lost_line_by_the_end) {
  for (const char* mode : {"calling", "deferred", "threads"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string file = dir / "lost.log";
    ASSERT_TRUE(uled::platform::CreateDirectories(file));
    const ProgramRun run = RunProgram(ULED_LOSSY_WRITER, {file, "1500", mode}, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    const std::uint64_t logged = std::stoull(run.out);
    const std::string start = "uLed: Can't write to log file " + file + ": ";
    std::uint64_t reported = 0;
    int lines = 0;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line); ++lines) {
      ASSERT_EQ(line.compare(0, start.size(), start), 0) << line;
      const std::size_t open = line.rfind(" (");
      ASSERT_NE(open, std::string::npos) << line;
      const std::string tail = line.substr(line.find(' ', open + 2));
      EXPECT_TRUE(tail == " line lost)" || tail == " lines lost)") << line;
      reported += std::stoull(line.substr(open + 2));
    }
    EXPECT_GT(logged, 0u);
    EXPECT_GE(lines, 2) << run.err;  // the first loss at once, the rest later
    EXPECT_EQ(reported, logged) << run.err;
  }
}
