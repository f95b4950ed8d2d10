// ledtail as a user runs it: started before the writers, on a file that does
// not exist yet, while four writer processes fill a capped file; every line
// is counted in what it printed. Also its start options, a configuration's
// definition and its exit on SIGINT and SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <uled/ledger.h>
#include "stress_support.h"

extern char** environ;

using namespace uled_test;

namespace {

constexpr int kProcesses = 4;

pid_t Spawn(const std::vector<std::string>& args, const std::string& out = "", const std::string& err = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends ledtail with `sig` and gives its exit code.
int Stop(pid_t pid, int sig = SIGTERM) {
  kill(pid, sig);
  return Wait(pid);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs the four writers on `file` (held under `cap`) and gives their exit
// codes. `env` are settings of the writers (see log_writer_main.cpp).
std::vector<int> RunWriters(const std::string& file, int count, int cap,
                            const std::vector<std::pair<const char*, const char*>>& env) {
  for (const auto& e : env) setenv(e.first, e.second, 1);
  std::vector<pid_t> pids;
  for (int w = 0; w < kProcesses; ++w)
    pids.push_back(
        Spawn({ULED_LOG_WRITER, file, std::to_string(w), std::to_string(count), std::to_string(cap)}));
  for (const auto& e : env) unsetenv(e.first);
  WriteFile(file + ".go", "");
  std::vector<int> codes;
  for (pid_t pid : pids) codes.push_back(pid > 0 ? Wait(pid) : -1);
  return codes;
}

// The losses reported on ledtail's standard error. Nothing is left of lines
// trimmed away unread, so ledtail gives no number for them: each report
// stands for a loss of unknown size. A report that gave a number is counted
// apart, as a fault: such a number could be smaller than the truth.
const char* const kUnknownLoss =
    "ledtail: an unknown number of lines missed: trimmed away before they could be read\n";

int ReportedMissed(const std::string& err) {
  int reports = 0;
  for (std::size_t pos = 0; (pos = err.find(kUnknownLoss, pos)) != std::string::npos; ++pos) ++reports;
  return reports;
}

int NumberedReports(const std::string& err) {
  int reports = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ledtail: ", 0) == 0 && line.find(" missed") != std::string::npos &&
        line + "\n" != kUnknownLoss)
      ++reports;
  return reports;
}

struct FollowCounts {
  // reported: reports of a loss of unknown size.
  int written = 0, printed = 0, missed = 0, reported = 0, duplicates = 0, disordered = 0;
  // What ledtail said covers what it missed: nothing was missed, or it said
  // that an unknown number was. (An unknown number is never too small.)
  bool ReportedAtLeastMissed() const { return missed == 0 || reported > 0; }
};

// Counts what ledtail printed against what the writers wrote: per writer its
// event numbers must rise, each printed once; what is not printed is missed.
FollowCounts Count(const ParsedLog& log, int count) {
  FollowCounts c;
  c.written = kProcesses * count;
  for (int w = 0; w < kProcesses; ++w) {
    if (!log.seqs.count(w)) continue;
    const std::vector<int>& seqs = log.seqs.at(w);
    std::vector<int> seen(static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < seqs.size(); ++i) {
      if (seqs[i] < 0 || seqs[i] >= count) continue;
      if (++seen[static_cast<std::size_t>(seqs[i])] > 1) ++c.duplicates;
      if (i > 0 && seqs[i] <= seqs[i - 1]) ++c.disordered;
    }
    for (int s : seen) c.printed += s > 0 ? 1 : 0;
  }
  c.missed = c.written - c.printed;
  return c;
}

std::ostream& operator<<(std::ostream& out, const FollowCounts& c) {
  return out << "written " << c.written << ", printed " << c.printed << ", missed " << c.missed
             << ", reported missed " << c.reported << ", duplicates " << c.duplicates << ", out of order "
             << c.disordered;
}

}  // namespace

// Four unpaced writers on a capped file with archives every line printed once.
TEST(ledtail, four_unpaced_writers_archived_cap_print_each_once) {
  TempDir dir;
  const int count = Scaled(3000), cap = std::max(1024, count * 5);  // some 70 trims
  const std::string file = dir / "capped.log";
  const pid_t tail = Spawn({LEDTAIL_PATH, file}, dir / "out", dir / "err");
  ASSERT_GT(tail, 0);
  Pause(200);  // ledtail is waiting for the file
  EXPECT_EQ(RunWriters(file, count, cap, {}), std::vector<int>(kProcesses, 0));
  Pause(200);
  EXPECT_EQ(Stop(tail), 0);

  int archives = 0;
  for (const std::string& name : ListDir(dir.path())) archives += name.rfind("capped_", 0) == 0 ? 1 : 0;
  EXPECT_GE(archives, 10);  // trimmed many times while ledtail read
  const ParsedLog log = ParseLog(ReadFile(dir / "out"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
  FollowCounts c = Count(log, count);
  c.reported = static_cast<int>(ReportedMissed(ReadFile(dir / "err")));
  std::cout << "ledtail, 4 unpaced writers, archives (" << archives << "): " << c << "\n";
  EXPECT_EQ(c.printed, c.written) << c;
  EXPECT_EQ(c.duplicates, 0) << c;
  EXPECT_EQ(c.disordered, 0) << c;
  EXPECT_EQ(c.reported, 0) << ReadFile(dir / "err");
}

// Four paced writers on a capped file without archives print or report every line.
TEST(ledtail, four_paced_writers_unarchived_cap_print_or_report_all) {
  TempDir dir;
  // Not scaled down for sanitizer runs: the pauses set the time it takes.
  const int count = 2000, cap = 65536;
  const std::string file = dir / "capped.log";
  const pid_t tail = Spawn({LEDTAIL_PATH, file}, dir / "out", dir / "err");
  ASSERT_GT(tail, 0);
  Pause(200);
  EXPECT_EQ(RunWriters(file, count, cap, {{"ULED_WRITER_ARCHIVE", "0"}, {"ULED_WRITER_PAUSE_US", "1000"}}),
            std::vector<int>(kProcesses, 0));
  Pause(200);
  EXPECT_EQ(Stop(tail), 0);

  EXPECT_EQ(ListDir(dir.path()).size(), 4u);  // capped.log, its .go, out, err: no archive
  // Trimmed all the time: the file keeps a small part of what was written.
  EXPECT_LT(ReadFile(file).size() * 4, ReadFile(dir / "out").size());
  const ParsedLog log = ParseLog(ReadFile(dir / "out"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
  FollowCounts c = Count(log, count);
  c.reported = static_cast<int>(ReportedMissed(ReadFile(dir / "err")));
  std::cout << "ledtail, 4 paced writers, no archives: " << c << "\n";
  EXPECT_EQ(c.duplicates, 0) << c;
  EXPECT_EQ(c.disordered, 0) << c;
  // Lines can be lost only when ledtail fell behind by nine tenths of the
  // cap. A loss is never silent, and nothing is reported lost when
  // everything was printed.
  EXPECT_EQ(c.missed > 0, c.reported > 0) << c;
  EXPECT_TRUE(c.ReportedAtLeastMissed()) << c;
}

// Whether process `pid` has `file` open.
bool HasOpen(pid_t pid, const std::string& file) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == file) return true;
  }
  return false;
}

// Whether process `pid` is stopped.
bool IsStopped(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

// Stops the follower `pid` between two reads of `file`: stopped while it
// has the file open, it would keep its shared lock, and the writers out,
// for as long.
bool StopBetweenReads(pid_t pid, const std::string& file) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    kill(pid, SIGSTOP);
    while (!IsStopped(pid)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (!HasOpen(pid, file)) return true;
    kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return false;
}

// A follower held up past a trim reports the gap and prints nothing twice.
TEST(ledtail, held_up_past_a_trim_reports_the_gap_no_repeats) {
  TempDir dir;
  const std::string file = dir / "capped.log";
  uled::TLedger ledger(file);
  ledger.SetFormat("%s|%l|%m");
  ledger.SetMaxSize(8192);
  const pid_t tail = Spawn({LEDTAIL_PATH, file}, dir / "out", dir / "err");
  ASSERT_GT(tail, 0);
  int seq = 0;
  auto write = [&](int n, int pauseMs) {
    for (int i = 0; i < n; ++i, ++seq) {
      ledger.Log(static_cast<uled::TLogLevel>(LevelOf(seq)), "P0", Message(0, seq));
      if (pauseMs) Pause(pauseMs);
    }
  };
  write(200, 2);  // steady: ledtail keeps up and learns the rate
  ASSERT_TRUE(StopBetweenReads(tail, file));
  write(1000, 2);  // the file is cut many times past ledtail's position
  kill(tail, SIGCONT);
  write(50, 2);
  Pause(200);
  EXPECT_EQ(Stop(tail), 0);

  const ParsedLog log = ParseLog(ReadFile(dir / "out"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.front();
  FollowCounts c = Count(log, seq);
  c.written = seq;
  c.missed = c.written - c.printed;
  c.reported = static_cast<int>(ReportedMissed(ReadFile(dir / "err")));
  std::cout << "ledtail stopped for a while, no archives: " << c << "\n";
  EXPECT_EQ(c.duplicates, 0) << c;
  EXPECT_EQ(c.disordered, 0) << c;
  EXPECT_GT(c.missed, 0) << c;
  EXPECT_GT(c.reported, 0) << c;
  // What it printed last is the file's end.
  EXPECT_EQ(log.seqs.at(0).back(), seq - 1);
}

// One writer as fast as it goes on a small cap without archives: many lines
// are cut away unread, and each gap is reported as one of unknown size,
// never as a number (which, judged from the pace of the file, came out at
// half the truth and less).
TEST(ledtail, lines_cut_away_unread_reported_as_an_unknown_number) {
  TempDir dir;
  const int count = 20000, cap = 4096;
  const std::string file = dir / "capped.log";
  const pid_t tail = Spawn({LEDTAIL_PATH, file}, dir / "out", dir / "err");
  ASSERT_GT(tail, 0);
  Pause(200);
  setenv("ULED_WRITER_ARCHIVE", "0", 1);
  const pid_t writer = Spawn({ULED_LOG_WRITER, file, "0", std::to_string(count), std::to_string(cap)});
  unsetenv("ULED_WRITER_ARCHIVE");
  ASSERT_GT(writer, 0);
  WriteFile(file + ".go", "");
  EXPECT_EQ(Wait(writer), 0);
  Pause(200);
  EXPECT_EQ(Stop(tail), 0);
  const ParsedLog log = ParseLog(ReadFile(dir / "out"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.front();
  FollowCounts c = Count(log, count);
  c.written = count;
  c.missed = c.written - c.printed;
  const std::string err = ReadFile(dir / "err");
  c.reported = static_cast<int>(ReportedMissed(err));
  std::cout << "ledtail, 1 unpaced writer, cap " << cap << ", no archives: " << c << "\n";
  EXPECT_EQ(c.duplicates, 0) << c;
  EXPECT_EQ(c.disordered, 0) << c;
  EXPECT_EQ(c.missed > 0, c.reported > 0) << c;
  EXPECT_TRUE(c.ReportedAtLeastMissed()) << c;
  EXPECT_EQ(NumberedReports(err), 0) << err;
}

// ledtail started before the file exists, one writer process of numbered
// lines on a capped file. Whatever ledtail did not print (real loss: lines
// written less lines printed) is covered by what it reported: an unknown
// number. Started before the file, it prints from the first line.
TEST(ledtail, reported_loss_never_below_the_real_loss) {
  const struct {
    const char* name;
    int count, cap;
    const char* archive;        // ULED_WRITER_ARCHIVE
    const char* keep_archives;  // ULED_WRITER_KEEP_ARCHIVES
    const char* pause_us;       // ULED_WRITER_PAUSE_US
  } cases[] = {
      // Paced as a busy service: ledtail prints from the file's first line
      // (it falls behind later, at its usual pace of looks).
      {"before the file, no archives, paced", 2000, 4096, "0", "0", "500"},
      // As fast as it goes: trims without archive cut lines unread.
      {"no archives, unpaced", 20000, 4096, "0", "0", "0"},
      // A burst: retention removes archives before ledtail reads them.
      {"KeepArchives=3, burst", 20000, 4096, "1", "3", "0"},
  };
  for (const auto& k : cases) {
    TempDir dir;
    const std::string file = dir / "capped.log";
    const pid_t tail = Spawn({LEDTAIL_PATH, file}, dir / "out", dir / "err");
    ASSERT_GT(tail, 0);
    Pause(200);  // ledtail is waiting for the file
    setenv("ULED_WRITER_ARCHIVE", k.archive, 1);
    setenv("ULED_WRITER_KEEP_ARCHIVES", k.keep_archives, 1);
    setenv("ULED_WRITER_PAUSE_US", k.pause_us, 1);
    const pid_t writer = Spawn({ULED_LOG_WRITER, file, "0", std::to_string(k.count), std::to_string(k.cap)});
    unsetenv("ULED_WRITER_ARCHIVE");
    unsetenv("ULED_WRITER_KEEP_ARCHIVES");
    unsetenv("ULED_WRITER_PAUSE_US");
    ASSERT_GT(writer, 0);
    WriteFile(file + ".go", "");
    EXPECT_EQ(Wait(writer), 0) << k.name;
    Pause(200);
    EXPECT_EQ(Stop(tail), 0) << k.name;

    const ParsedLog log = ParseLog(ReadFile(dir / "out"));
    ASSERT_TRUE(log.bad.empty()) << k.name << ": " << log.bad.front();
    FollowCounts c = Count(log, k.count);
    c.written = k.count;
    c.missed = c.written - c.printed;
    const std::string err = ReadFile(dir / "err");
    c.reported = ReportedMissed(err);
    std::cout << "ledtail, " << k.name << ", cap " << k.cap << ": " << c << "\n";
    EXPECT_EQ(c.duplicates, 0) << k.name << ": " << c;
    EXPECT_EQ(c.disordered, 0) << k.name << ": " << c;
    EXPECT_TRUE(c.ReportedAtLeastMissed()) << k.name << ": " << c << "\n" << err;
    EXPECT_EQ(NumberedReports(err), 0) << k.name << ": " << err;
    if (std::string(k.pause_us) != "0") {
      ASSERT_TRUE(log.seqs.count(0)) << k.name;
      EXPECT_EQ(log.seqs.at(0).front(), 0) << k.name << ": the first line printed is not the file's first";
    }
  }
}

// A file renamed away before ledtail saw any line of it is still printed,
// whether the name was missing or empty when ledtail started.
TEST(ledtail, renamed_before_any_line_was_seen) {
  for (const bool empty : {false, true}) {
    TempDir dir;
    const std::string file = dir / "app.log";
    if (empty) WriteFile(file, "");
    const pid_t tail = Spawn({LEDTAIL_PATH, "-a", file}, dir / "out", dir / "err");
    ASSERT_GT(tail, 0);
    Pause(300);
    int seq = 0;
    for (int round = 1; round <= 3; ++round) {
      uled::TLedger ledger(file);
      ledger.SetFormat("%s|%l|%m");
      for (int i = 0; i < 10; ++i, ++seq)
        ledger.Log(static_cast<uled::TLogLevel>(LevelOf(seq)), "P0", Message(0, seq));
      ASSERT_EQ(std::rename(file.c_str(), (file + "." + std::to_string(round)).c_str()), 0);
      Pause(150);
    }
    uled::TLedger ledger(file);
    ledger.SetFormat("%s|%l|%m");
    for (int i = 0; i < 10; ++i, ++seq)
      ledger.Log(static_cast<uled::TLogLevel>(LevelOf(seq)), "P0", Message(0, seq));
    Pause(300);
    EXPECT_EQ(Stop(tail), 0);
    const ParsedLog log = ParseLog(ReadFile(dir / "out"));
    ASSERT_TRUE(log.bad.empty()) << log.bad.front();
    FollowCounts c = Count(log, seq);
    c.written = seq;
    c.missed = c.written - c.printed;
    EXPECT_EQ(c.printed, seq) << (empty ? "empty file: " : "no file: ") << c << "\n" << ReadFile(dir / "out");
    EXPECT_EQ(c.duplicates, 0) << c;
    EXPECT_EQ(c.disordered, 0) << c;
  }
}

// logrotate renames the file every few milliseconds while four writers write:
// every line is printed once, also those of files renamed away before
// ledtail looked at them.
TEST(ledtail, logrotate_renames_lose_no_line) {
  TempDir dir;
  const std::string file = dir / "app.log";
  WriteFile(dir / "logrotate.conf", file + " {\n  rotate 1000\n  missingok\n  nocreate\n}\n");
  const int count = 4000;
  const pid_t tail = Spawn({LEDTAIL_PATH, "-a", file}, dir / "out", dir / "err");
  ASSERT_GT(tail, 0);
  Pause(200);
  std::vector<pid_t> writers;
  for (int w = 0; w < kProcesses; ++w)
    writers.push_back(Spawn({ULED_LOG_WRITER, file, std::to_string(w), std::to_string(count), "0", "300"}));
  WriteFile(file + ".go", "");
  int rotations = 0, failed = 0;
  for (bool running = true; running; ++rotations) {
    std::vector<std::string> argv = {"logrotate", "-f", "-s", dir / "logrotate.state",
                                     dir / "logrotate.conf"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "logrotate", nullptr, nullptr, args.data(), environ) != 0 || Wait(pid) != 0)
      ++failed;
    Pause(5);  // a run of logrotate takes some milliseconds more: often two renames between two looks
    running = false;
    for (pid_t w : writers) running = running || waitpid(w, nullptr, WNOHANG) == 0;
  }
  Pause(300);
  EXPECT_EQ(Stop(tail), 0);
  EXPECT_EQ(failed, 0);
  const ParsedLog log = ParseLog(ReadFile(dir / "out"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
  FollowCounts c = Count(log, count);
  std::cout << "ledtail beside logrotate (" << rotations << " rotations): " << c << "\n";
  EXPECT_GE(rotations, 40);
  EXPECT_EQ(c.printed, c.written) << c;
  EXPECT_EQ(c.duplicates, 0) << c;
  EXPECT_EQ(c.disordered, 0) << c;
}

TEST(ledtail, starts_with_the_last_lines_or_the_whole_file) {
  TempDir dir;
  const std::string file = dir / "app.log";
  WriteFile(file, "a\r\nb\r\nc\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {{{LEDTAIL_PATH, file}, "a\r\nb\r\nc\r\n"},
               {{LEDTAIL_PATH, "-n", "2", file}, "b\r\nc\r\n"},
               {{LEDTAIL_PATH, "-n0", file}, ""},
               {{LEDTAIL_PATH, "-a", file}, "a\r\nb\r\nc\r\n"}};
  for (const Case& c : cases) {
    const pid_t tail = Spawn(c.args, dir / "out");
    Pause(300);
    EXPECT_EQ(Stop(tail), 0);
    EXPECT_EQ(ReadFile(dir / "out"), c.printed) << c.args[1];
  }
  EXPECT_EQ(Wait(Spawn({LEDTAIL_PATH, "-n", "2", "-a", file}, dir / "out", dir / "err")), 2);
  EXPECT_EQ(Wait(Spawn({LEDTAIL_PATH}, dir / "out", dir / "err")), 2);
}

TEST(ledtail, follows_a_configured_definition_chosen_by_section) {
  TempDir dir;
  const std::string ini = dir / "logdef.ini";
  WriteFile(ini, "[Global]\nFileName=\n[Log-A]\nPath=" + dir.path() + "\nFileName=a.log\n[Log-B]\nPath=" +
                     dir.path() + "\nFileName=b.log\nRotate=Daily\nKeepFiles=1\n");
  WriteFile(dir / "a.log", "in a\r\n");
  WriteFile(dir / "b20000101.log", "old\r\n");  // a reader keeps it, whatever KeepFiles says
  uled::TLedger b(dir / "b.log");
  b.SetRotate(uled::rmDaily);
  b.SetFormat("%m");
  b.Log("in b");
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {{{LEDTAIL_PATH, "-c", ini}, "in a\r\n"},  // the first definition with a file
               {{LEDTAIL_PATH, "-c", ini, "log-b"}, "in b\r\n"}};
  for (const Case& c : cases) {
    const pid_t tail = Spawn(c.args, dir / "out");
    Pause(300);
    EXPECT_EQ(Stop(tail), 0);
    EXPECT_EQ(ReadFile(dir / "out"), c.printed) << c.args.back();
  }
  EXPECT_EQ(Wait(Spawn({LEDTAIL_PATH, "-c", ini, "Log-C"}, dir / "out", dir / "err")), 1);
  EXPECT_NE(ReadFile(dir / "err").find("Log-C"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "err").find("did you mean"), std::string::npos);
  // A Log- section named without its "Log-" is pointed at.
  EXPECT_EQ(Wait(Spawn({LEDTAIL_PATH, "-c", ini, "b"}, dir / "out", dir / "err")), 1);
  EXPECT_EQ(ReadFile(dir / "err"), "ledtail: no section b in " + ini + "; did you mean Log-B?\n");
  EXPECT_EQ(Wait(Spawn({LEDTAIL_PATH, "-c", dir / "missing.ini"}, dir / "out", dir / "err")), 1);
  EXPECT_NE(ReadFile(dir / "err").find("missing.ini: No such file or directory"), std::string::npos);
  EXPECT_TRUE(Exists(dir / "b20000101.log"));
}

TEST(ledtail, exits_0_on_sigint_and_sigterm_printing_what_came_before) {
  for (const int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    const std::string file = dir / "app.log";
    const pid_t tail = Spawn({LEDTAIL_PATH, file}, dir / "out");
    Pause(200);
    WriteFile(file, "last\r\n");
    EXPECT_EQ(Stop(tail, sig), 0) << sig;
    EXPECT_EQ(ReadFile(dir / "out"), "last\r\n") << sig;
  }
}

// On a terminal, ledtail shows the control characters of a line escaped, so
// that a line cannot retitle the window or move the cursor: tabs and the
// CR LF line ends stay, a bare CR or LF and the rest become \r, \n, \xNN.
// Into a file or a pipe the bytes go on as they are.
TEST(ledtail, escapes_control_characters_on_a_terminal_only) {
  TempDir dir;
  const std::string file = dir / "app.log";
  const std::string raw = std::string("plain\tline\r\n") + "evil \x1b]0;owned\x07 title\r\n" +
                          "cr\rover lf\nforged\r\n" +
                          "del\x7f c1 \xc2\x9b"
                          "31m caf\xc3\xa9\r\n";
  const std::string shown = std::string("plain\tline\r\n") + "evil \\x1B]0;owned\\x07 title\r\n" +
                            "cr\\rover lf\\nforged\r\n" + "del\\x7F c1 \\xC2\\x9B31m caf\xc3\xa9\r\n";
  WriteFile(file, raw);

  // A pseudo-terminal in raw mode, so that what ledtail writes arrives as it is.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw_mode{};
  ASSERT_EQ(tcgetattr(slave, &raw_mode), 0);
  cfmakeraw(&raw_mode);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw_mode), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  std::vector<std::string> args = {LEDTAIL_PATH, "-a", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t tail = -1;
  ASSERT_EQ(posix_spawn(&tail, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string got;
  for (int waited = 0; got.size() < shown.size() && waited < 100; ++waited) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(Stop(tail), 0);
  close(master);
  EXPECT_EQ(got, shown);

  const pid_t piped = Spawn({LEDTAIL_PATH, "-a", file}, dir / "out");
  Pause(300);
  EXPECT_EQ(Stop(piped), 0);
  EXPECT_EQ(ReadFile(dir / "out"), raw);
}
