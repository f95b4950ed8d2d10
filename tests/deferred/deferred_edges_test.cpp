// Deferred writing at its edges: a thread that logs while it ends, the
// shut-down, switching the mode during an event, error handlers that log
// while another thread holds the list's lock, the order of times across a
// writer's round, and the memory an idle writer keeps.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deferred_fixture.h"

namespace {

// A gate for one line, in whichever thread logs it.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  void Hold() {
    entered = true;
    while (!released.load()) std::this_thread::yield();
  }
};

// A host's RAII logger made before the thread's first line: destroyed after
// the library's own per-thread objects, it still logs.
struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() {
    WriteLog(6, "S", "worker done");
    uled::Log(6, "S", "worker done {}", 2);
  }
};

}  // namespace

TEST_F(deferred, thread_local_destructor_logs_after_library_objects) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=late.log\nFormat=%m\n");
  SetDeferredWriting(true);
  std::thread worker([] {
    thread_local LogsWhenDestroyed done;
    (void)&done;
    WriteLog(6, "S", "working");
    uled::Log(6, "S", "working {}", 2);
  });
  worker.join();
  FlushLog();
  EXPECT_EQ(ReadFile(dir / "late.log"), "working\r\nworking 2\r\nworker done\r\nworker done 2\r\n");
}

// The shut-down waits for a delivery that decided to queue and has not yet
// queued its line; once it returns, the line is in the file.
TEST_F(deferred, shut_down_waits_for_a_delivery_under_way) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=held.log\nFormat=%m\n");
  const std::string file = dir / "held.log";
  const int code = RunInChild([&] {
    alarm(30);
    Gate gate;
    SetOnLog(LogDefs->GlobalDef()->Ledger(), [&gate](const std::string&) { gate.Hold(); });
    SetDeferredWriting(true);
    std::thread logger([] { WriteLog(6, "S", "held in OnLog"); });
    WaitFor(gate.entered);
    std::atomic<bool> stopped{false};
    std::thread stopper([&stopped] {
      DeferredTestAccess::ShutDown();
      stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool early = stopped.load();
    gate.released = true;
    stopper.join();
    const std::string at_shut_down = ReadFile(file);
    logger.join();
    if (early) return 2;
    return at_shut_down == "held in OnLog\r\n" ? 0 : 3;
  });
  EXPECT_EQ(code, 0) << "2: the shut-down did not wait; 3: the line was not written by it";
  EXPECT_EQ(ReadFile(file), "held in OnLog\r\n");
}

// After the shut-down the mode stays off and lines are written at once.
TEST_F(deferred, after_shut_down_the_mode_stays_off) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=after.log\nFormat=%m\n");
  const std::string file = dir / "after.log";
  const int code = RunInChild([&] {
    alarm(30);
    SetDeferredWriting(true);
    WriteLog(6, "S", "before");
    DeferredTestAccess::ShutDown();
    SetDeferredWriting(true);
    if (uled::DeferredWriting()) return 2;
    WriteLog(6, "S", "after");
    if (ReadFile(file) != "before\r\nafter\r\n") return 3;
    FlushLog();
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(file), "before\r\nafter\r\n");
}

// A write error whose handler logs, while another thread holds the list's
// lock and waits for the writer: the writer must not wait for the lock.
TEST_F(deferred, handler_logs_while_lock_holder_waits_for_writer) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  enum class Wait { ForRoom, InFlush, InOnLogFlush };
  for (const Wait wait : {Wait::ForRoom, Wait::InFlush, Wait::InOnLogFlush}) {
    SCOPED_TRACE(static_cast<int>(wait));
    TempDir dir;
    ASSERT_TRUE(platform::CreateDirectories(dir / "blocked.log"));
    Configure(
        dir,
        "[Global]\nPath=DIR\nFileName=blocked.log\nFormat=%m\n[Log-good]\nFileName=good.log\nFormat=%m\n");
    const std::string good = dir / "good.log";
    const int code = RunInChild([&] {
      alarm(20);                           // a deadlock ends the child
      testing::internal::CaptureStderr();  // the handler's own failed lines go to the default handler
      SetDeferredErrorHandler(
          [](const ELogWriteError&, std::size_t) { WriteLog(3, "H", "handler saw a failure"); });
      if (wait == Wait::InOnLogFlush)
        SetOnLog(LogDefs->Items(0)->Ledger(), [](const std::string& msg) {
          if (msg != "flush") return;
          try {
            FlushLog();
          } catch (const ELogWriteError&) {
          }
        });
      SetDeferredQueueCapacity(2);
      SetDeferredWriting(true);
      {
        std::lock_guard<const TLogDefList> lock(*LogDefs);
        if (wait == Wait::ForRoom) {
          for (int i = 0; i < 20; ++i) WriteLog(6, "S", "line " + std::to_string(i));
        } else {
          WriteLog(6, "S", "flush");
          if (wait == Wait::InFlush) {
            try {
              FlushLog();
            } catch (const ELogWriteError&) {
            }
          }
        }
      }
      // The handler's line comes once the lock is free.
      const bool seen =
          Eventually([&] { return ReadFile(good).find("handler saw a failure") != std::string::npos; });
      return seen ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "142: deadlock (the alarm ended the child)";
  }
}

// The mode is read once per event: a line whose event began deferred is
// queued behind the thread's earlier lines, even if the mode is switched
// off meanwhile.
TEST_F(deferred, mode_switched_off_during_an_event_keeps_order) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=switch.log\nFormat=%m\n");
  Gate gate;
  SetOnLog(LogDefs->GlobalDef()->Ledger(), [&gate](const std::string& msg) {
    if (msg == "second") gate.Hold();
  });
  SetDeferredWriting(true);
  DeferredTestAccess::PauseWriter(true);
  std::thread logger([] {
    WriteLog(6, "S", "first");
    WriteLog(6, "S", "second");
  });
  WaitFor(gate.entered);
  std::thread switcher([] { SetDeferredWriting(false); });  // waits for the paused writer
  while (uled::DeferredWriting()) std::this_thread::yield();
  gate.released = true;
  logger.join();
  EXPECT_EQ(ReadFile(dir / "switch.log"), "") << "a line was written ahead of the thread's queued line";
  DeferredTestAccess::PauseWriter(false);
  switcher.join();
  FlushLog();
  EXPECT_EQ(ReadFile(dir / "switch.log"), "first\r\nsecond\r\n");
}

namespace {
Gate* g_queue_gate = nullptr;
void HoldEarly(const std::string& line) {
  if (line.size() > 6 && line.compare(line.size() - 6, 6, "|early") == 0) g_queue_gate->Hold();
}
}  // namespace

// A line whose time was read before a writer's round and that is queued
// after it still goes ahead of a later line of another thread.
TEST_F(deferred, line_timed_before_a_round_keeps_its_place) {
  TempDir dir;
  // The lines show their times, which are read as they are rendered.
  Configure(dir, "[Global]\nPath=DIR\nFileName=order.log\nFormat=%t{hh:nn:ss.zzz}|%m\n");
  Gate gate;
  g_queue_gate = &gate;
  DeferredTestAccess::BeforeQueue(&HoldEarly);
  SetDeferredWriting(true);
  std::thread early([] { WriteLog(6, "S", "early"); });  // rendered, held before its queue
  WaitFor(gate.entered);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the times differ
  WriteLog(6, "S", "late");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // rounds of the writer
  gate.released = true;
  early.join();
  FlushLog();
  std::vector<std::string> messages;
  for (const std::string& line : Lines(ReadFile(dir / "order.log")))
    messages.push_back(line.substr(line.find('|') + 1));
  EXPECT_EQ(messages, (std::vector<std::string>{"early", "late"}));
}

// An error handler that logs into the failing file is called once for the
// failed line, not again for each of its own lines.
TEST_F(deferred, handler_line_that_fails_calls_handler_once) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateDirectories(dir / "blocked.log"));
  Configure(
      dir, "[Global]\nPath=DIR\nFileName=blocked.log\nFormat=%m\n[Log-good]\nFileName=good.log\nFormat=%m\n");
  std::atomic<int> calls{0};
  SetDeferredErrorHandler([&calls](const ELogWriteError&, std::size_t) {
    ++calls;
    WriteLog(3, "H", "handler saw a failure");
  });
  testing::internal::CaptureStderr();
  SetDeferredWriting(true);
  WriteLog(6, "S", "fails");
  EXPECT_THROW(FlushLog(), ELogWriteError);
  EXPECT_TRUE(
      Eventually([&] { return ReadFile(dir / "good.log").find("handler saw") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // rounds in which more calls would come
  SetDeferredWriting(false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(ReadFile(dir / "good.log"), "fails\r\nhandler saw a failure\r\n");
  EXPECT_NE(err.find("(1 line lost)"), std::string::npos)
      << err;  // the handler's line, to the default handler
}

namespace {
// The resident set of the calling process, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      break;
    }
    status.ignore(1 << 20, '\n');
  }
  return value;
}
}  // namespace

// After a burst of many threads, an idle writer goes back to a small
// footprint.
TEST_F(deferred, idle_writer_gives_memory_back_after_burst) {
#if defined(ULED_TEST_ASAN) || defined(ULED_TEST_TSAN)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory";
#endif
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=burst.log\nFormat=%m\n");
  const int code = RunInChild([] {
    alarm(120);
    // 200 threads, all alive at once, each logging `lines` lines.
    const std::string text(100, 'x');
    auto burst = [&text](int lines) {
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 200; ++t)
        threads.emplace_back([&, lines] {
          ready.fetch_add(1);
          while (ready.load() < 200) std::this_thread::yield();
          for (int i = 0; i < lines; ++i) WriteLog(6, "S", text);
        });
      for (auto& t : threads) t.join();
    };
    // The same threads writing at once first: what the process keeps of
    // 200 threads (their stacks, the allocator's arenas) is not the writer's.
    burst(10);
    const long before = ResidentKiB();
    SetDeferredWriting(true);
    DeferredTestAccess::PauseWriter(true);  // the whole burst is one backlog
    burst(3000);
    const long peak = ResidentKiB();
    DeferredTestAccess::PauseWriter(false);
    FlushLog();
    long after = ResidentKiB();
    // A small footprint, against some 340 MiB when the writer kept its
    // buffers and 80 MiB at the peak: measured once the writer has been
    // quiet for more than a second (when it shrinks). About 6 MiB: the
    // writer's batches never hold more than about 1 MiB, whatever the
    // backlog, and the pool keeps 1 MiB of chunks warm.
    constexpr long kBoundKiB = 16 * 1024;
    for (int i = 0; i < 1000 && (i < 250 || after - before > kBoundKiB); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      after = ResidentKiB();
    }
    std::printf(
        "resident: %ld KiB after 200 threads wrote at once, %ld KiB at the peak, %ld KiB idle after the "
        "burst\n",
        before, peak, after);
    std::fflush(stdout);
    return after - before <= kBoundKiB ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "the idle writer kept more than 16 MiB";
  EXPECT_EQ(Lines(ReadFile(dir / "burst.log")).size(), 200u * 10u + 200u * 3000u);
}
