// The delivery engine where outputs meet: forks with a collector's sender
// alive, an error handler that logs while the collector is down, threads
// that do not use a collector while it is down, a collector that holds the
// calling thread, the overflow policy and the counters. Against a real
// rsyslogd on the loopback, and a fake RELP peer that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include <uled/output_stats.h>
#include "fake_peer.h"
#include "rsyslog_support.h"

using namespace uled;
using namespace uled_test;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t LineCount(const std::string& file) {
  const std::string text = ReadFile(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

OutputStats StatsOf(const std::string& name) {
  for (const OutputStats& s : GetOutputStats())
    if (s.Name == name) return s;
  ADD_FAILURE() << "no output named " << name;
  return OutputStats();
}

// FlushLog, again until the collector that has just come back takes the
// queue (within 10 s); false when it never does.
bool FlushOnceBack() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      FlushLog();
      return true;
    } catch (const ELogWriteError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return false;
}

// Waits for a child for at most `seconds`; kills it when it is still there.
// The status, or -1 when it hung.
int WaitChild(pid_t child, double seconds) {
  const auto start = Clock::now();
  int status = 0;
  while (SecondsSince(start) < seconds) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

class Engine : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDeferredErrorHandler(nullptr);
    LogDefs->Reset();
    SetDeferredWriting(false);
  }
  void Configure(const std::string& text) {
    WriteFile(dir / "logdef.ini", text);
    LoadLogConfig(dir / "logdef.ini");
  }
  TempDir dir;
};

std::string Tcp(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// An rsyslogd with a TCP input on a free port, not started yet: the
// collector at `url` is down until the test starts it.
struct TcpCollector {
  static Rsyslog::Inputs TcpInput() {
    Rsyslog::Inputs in;
    in.tcp = true;
    return in;
  }
  TempDir work;
  Rsyslog rsyslog{work.path(), TcpInput()};
  const std::string url = Tcp(rsyslog.tcp_port());
};

// A child of a process whose collector sender runs: every way of ending it
// ends it, with its events sent, whether the parent is idle or logging at
// the time of the fork.
TEST_F(Engine, ForkedChildrenEndWhateverTheyDo) {
  // The children run exit handlers that AddressSanitizer's leak check would
  // fail on what the parent's threads left behind in their memory.
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  TempDir work;
  Rsyslog::Inputs in;
  in.tcp = true;
  Rsyslog rsyslog(work.path(), in);
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  const std::string config = "[Global]\nPath=\n[Log-C]\nSyslog=" + Tcp(rsyslog.tcp_port()) + "\nAppName=uledtest\n";
  Configure(config);
  SetDeferredWriting(true);
  WriteLog(6, "S", "parent start");
  FlushLog();  // the sender thread is running

  enum Action { kLogExit, kReload, kDeferredOff, kQuickExit };
  const struct {
    Action action;
    const char* name;
    bool arrives;  // the child's event reaches the collector
  } kCases[] = {
      {kLogExit, "log then exit", true},
      {kReload, "reload the configuration, log, exit", true},
      {kDeferredOff, "log, deferred writing off, exit", true},
      {kQuickExit, "log then _exit", false},
  };
  int expected = 1;  // "parent start"
  for (const bool streaming : {false, true}) {
    std::atomic<bool> stop{false};
    std::atomic<int> streamed{0};
    std::thread parent_thread;
    if (streaming)
      parent_thread = std::thread([&] {
        while (!stop.load()) {
          WriteLog(6, "S", "stream " + std::to_string(streamed.fetch_add(1)));
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (streaming ? ", parent streaming" : ", parent idle"));
      for (int round = 0; round < 3; ++round) {
        const pid_t child = fork();
        if (child == 0) {
          try {
            if (c.action == kReload) LoadLogConfig(dir / "logdef.ini");
            WriteLog(6, "S", "child " + std::string(c.name));
            if (c.action == kDeferredOff) SetDeferredWriting(false);
          } catch (...) {
            _exit(2);
          }
          if (c.action == kQuickExit) _exit(0);
          std::exit(0);
        }
        const int status = WaitChild(child, 30);
        ASSERT_NE(status, -1) << "the child hung";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        if (c.arrives) ++expected;
      }
    }
    stop.store(true);
    if (parent_thread.joinable()) parent_thread.join();
    expected += streamed.load();
  }
  FlushLog();
  const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), static_cast<std::size_t>(expected));
  int children = 0;
  for (const Received& r : got) children += r.msg.rfind("child ", 0) == 0;
  EXPECT_GE(static_cast<int>(got.size()), expected);
  EXPECT_GE(children, 3 * 3 * 2);
}

// The error handler runs on the sender thread and logs to the collector
// that is down, with its queue full: its events go past the bound instead
// of waiting for the sender that runs it. Once the collector is back,
// everything that was not dropped arrives, and the counters add up.
TEST_F(Engine, HandlerThatLogsToItsDownCollector) {
  TcpCollector collector;
  Rsyslog& rsyslog = collector.rsyslog;
  const std::string& url = collector.url;
  Configure("[Global]\nPath=\n[Log-C]\nSyslog=" + url + "\nAppName=uledtest\nQueueLines=20\nOverflow=block:1\n");
  std::atomic<int> handler_calls{0};
  SetDeferredErrorHandler([&](const ELogWriteError&, std::size_t) {
    handler_calls.fetch_add(1);
    WriteLog(3, "H", "handler saw an error");
  });
  SetDeferredWriting(true);
  constexpr int kEvents = 60;
  const auto start = Clock::now();
  for (int n = 0; n < kEvents; ++n) WriteLog(6, "S", "T0 " + std::to_string(n));
  // At most one wait for room ran out; the other events were dropped at once.
  EXPECT_LT(SecondsSince(start), 10.0);
  OutputStats down = StatsOf(url);
  EXPECT_GT(down.DroppedLines, 0u);
  EXPECT_GE(handler_calls.load(), 1);
  EXPECT_FALSE(down.LastError.empty());
  EXPECT_GT(down.LastErrorTime, 0);

  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  ASSERT_TRUE(FlushOnceBack());
  const OutputStats up = StatsOf(url);
  const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), up.WrittenLines);
  EXPECT_EQ(got.size(), up.WrittenLines);
  int handler_lines = 0;
  for (const Received& r : got) handler_lines += r.msg == "handler saw an error";
  EXPECT_GE(handler_lines, 1);
  EXPECT_EQ(up.QueuedLines, 0u);
  // Every event handed in was written or dropped (the handler's too).
  EXPECT_EQ(up.WrittenLines + up.DroppedLines, static_cast<std::uint64_t>(kEvents + handler_lines));
}

// While a collector is down and a thread waits for room in its queue, the
// other threads, those that log to a file only among them, go on; the
// waiting thread is let go soon after the collector is back.
TEST_F(Engine, OutageStopsOnlyTheCollectorsThreads) {
  TcpCollector collector;
  Rsyslog& rsyslog = collector.rsyslog;
  const std::string& url = collector.url;
  Configure("[Global]\nPath=\n[Log-C]\nSyslog=" + url +
            "\nAppName=uledtest\nSObjects=C\nQueueLines=5\nOverflow=block:60\n[Log-F]\nPath=" + dir.path() +
            "\nFileName=files.log\nSObjects=F\n");
  SetDeferredWriting(true);
  std::atomic<int> sent{0};
  std::thread collector_thread([&] {
    for (int n = 0; n < 10; ++n) {
      WriteLog(6, "C", "T0 " + std::to_string(n));
      sent.fetch_add(1);
    }
  });
  // The collector's thread comes to wait for room.
  for (int i = 0; i < 500 && StatsOf(url).WaitingCallers == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(StatsOf(url).WaitingCallers, 1u);
  const auto start = Clock::now();
  for (int n = 0; n < 100; ++n) {
    EXPECT_EQ(LogDefs->Count(), 2);
    WriteLog(6, "F", "file line " + std::to_string(n));
  }
  try {
    FlushLog();  // the files are written; the collector's error may come with it
  } catch (const ELogWriteError& e) {
    EXPECT_EQ(e.FileName(), url);
  }
  EXPECT_LT(SecondsSince(start), 2.0);
  EXPECT_EQ(LineCount(dir / "files.log"), 100u);
  EXPECT_LT(sent.load(), 10);

  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  const auto back = Clock::now();
  collector_thread.join();
  EXPECT_LT(SecondsSince(back), 5.0);  // not the sender's back-off of up to 30 s
  FlushLog();
  EXPECT_EQ(CheckPerThread(AwaitReceived(rsyslog.out_file(), 10), 1, 10), "");
}

// Writing in the calling thread, a collector that does not acknowledge
// holds that thread only: the definition list stays free for the others.
TEST_F(Engine, CallingThreadSendHoldsNoListLock) {
  FakePeer relp(RelpNeverAcknowledges);
  Configure("[Global]\nPath=\n[Log-C]\nSyslog=relp://127.0.0.1:" + std::to_string(relp.port()) +
            "\nSObjects=C\n[Log-F]\nPath=" + dir.path() + "\nFileName=files.log\nSObjects=F\n");
  std::atomic<bool> done{false};
  std::atomic<bool> raised{false};
  std::thread sender([&] {
    try {
      WriteLog(6, "C", "never acknowledged");
    } catch (const ELogWriteError&) {
      raised.store(true);
    }
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the send waits for its answer
  EXPECT_FALSE(done.load());
  const auto start = Clock::now();
  EXPECT_EQ(LogDefs->Count(), 2);
  WriteLog(6, "F", "file line");
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(LineCount(dir / "files.log"), 1u);
  relp.Stop();
  sender.join();
  EXPECT_TRUE(raised.load());
}

// Overflow=drop: a full queue drops the newest at once and counts them; the
// files come first in the counters.
TEST_F(Engine, DropPolicyCountsWhatItDrops) {
  TcpCollector collector;
  Rsyslog& rsyslog = collector.rsyslog;
  const std::string& url = collector.url;
  Configure("[Global]\nPath=\n[Log-C]\nSyslog=" + url + "\nAppName=uledtest\nQueueLines=8\nQueueBytes=100000\nOverflow=drop\n");
  SetDeferredWriting(true);
  const auto start = Clock::now();
  for (int n = 0; n < 200; ++n) WriteLog(6, "S", std::string(40, 'x') + std::to_string(n));
  EXPECT_LT(SecondsSince(start), 2.0);
  const std::vector<OutputStats> all = GetOutputStats();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].Name, "files");
  const OutputStats s = StatsOf(url);
  EXPECT_LE(s.QueuedLines, 8u);
  EXPECT_EQ(s.QueuedLines + s.DroppedLines + s.WrittenLines, 200u);
  EXPECT_GE(s.DroppedLines, 192u);
  EXPECT_GT(s.DroppedBytes, s.DroppedLines * 40);
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  ASSERT_TRUE(FlushOnceBack());
  EXPECT_EQ(AwaitReceived(rsyslog.out_file(), s.QueuedLines).size(), s.QueuedLines);
}

// The queues of the files are bounded in bytes too: a thread of large lines
// waits for the writer instead of queueing hundreds of MB.
TEST_F(Engine, FileQueueBoundedInBytes) {
  Configure("[Global]\nPath=" + dir.path() + "\nFileName=big.log\n");
  SetDeferredQueueBytes(256 * 1024);
  SetDeferredWriting(true);
  std::uint64_t most = 0;
  const std::string big(64 * 1024, 'b');
  for (int n = 0; n < 200; ++n) {
    WriteLog(6, "S", big);
    most = std::max(most, GetOutputStats().at(0).QueuedBytes);
  }
  FlushLog();
  SetDeferredQueueBytes(16 * 1024 * 1024);
  EXPECT_LE(most, 256u * 1024 + 2 * (64 * 1024 + 256));
  EXPECT_EQ(LineCount(dir / "big.log"), 200u);
  EXPECT_GE(GetOutputStats().at(0).WrittenLines, 200u);
}

// An error handler that ends the process from a collector's sender thread:
// the library's shut-down runs on that thread, makes its last attempt at
// the queue and ends, rather than waiting for the thread it runs on.
TEST_F(Engine, ExitFromTheSendersHandlerEnds) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();  // the child's exit runs the leak check
  TcpCollector collector;               // never started: the collector is down
  const std::string config = "[Global]\nPath=\n[Log-C]\nSyslog=" + collector.url + "\n";
  const pid_t child = fork();
  if (child == 0) {
    Configure(config);
    SetDeferredErrorHandler([](const ELogWriteError&, std::size_t) { std::exit(3); });
    SetDeferredWriting(true);
    for (int n = 0; n < 100; ++n) WriteLog(6, "S", "queued " + std::to_string(n));
    std::this_thread::sleep_for(std::chrono::seconds(20));  // the handler ends the process before
    _exit(4);
  }
  const int status = WaitChild(child, 15);
  ASSERT_NE(status, -1) << "the child hung";
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// A fork does not wait out the writer's retries on a file another opener
// holds: the writer lets go of its file lock between attempts.
TEST_F(Engine, ForkDoesNotWaitForRetries) {
  Configure("[Global]\nPath=" + dir.path() + "\nFileName=held.log\n");
  SetDeferredWriting(true);
  WriteLog(6, "S", "first");
  FlushLog();
  const int held = open((dir / "held.log").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (int n = 0; n < 10; ++n) WriteLog(6, "S", "while held " + std::to_string(n));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer is deep in its retries
  double slowest = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(0);
    slowest = std::max(slowest, SecondsSince(start));
    EXPECT_NE(WaitChild(child, 10), -1);
  }
  EXPECT_LT(slowest, 1.0);
  flock(held, LOCK_UN);
  close(held);
  FlushLog();
  EXPECT_EQ(LineCount(dir / "held.log"), 11u);
}

}  // namespace
