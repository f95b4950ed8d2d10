// Captured events (SetDeferredCapture): the ULED_ macros' events formatted
// by the writer thread give the files that formatting them at once gives,
// byte for byte, with the time of the call, the fields typed and every
// thread's lines in time order; a change of the definitions waits for the
// events captured before it; a crash writes what was captured.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "deferred_fixture.h"
#include "platform/cycle_clock.h"

using uled::SetDeferredCapture;

// A host type that may be copied into a captured event.
struct Money {
  long long cents;
};
template <>
struct fmt::formatter<Money> : fmt::formatter<double> {
  template <class Context>
  auto format(const Money& m, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}.{:02} EUR", m.cents / 100, m.cents % 100);
  }
};
template <>
struct uled::CaptureByCopy<Money> : std::true_type {};

// One the host has not declared: formatted by the calling thread.
struct Opaque {
  int v;
};
template <>
struct fmt::formatter<Opaque> : fmt::formatter<int> {
  template <class Context>
  auto format(const Opaque& o, Context& ctx) const {
    return fmt::format_to(ctx.out(), "opaque<{}>", o.v);
  }
};

namespace {

// Events captured so far, as the files' counters tell.
std::uint64_t Captured() { return uled::GetOutputStats().front().CapturedEvents; }

// Built twice: as hosts build by default, and with the formats of captured
// events compiled into the host (capture_compiled_test).
#ifdef ULED_COMPILED_CAPTURE
#define CAPTURE capture_compiled
#else
#define CAPTURE capture
#endif

class CAPTURE : public deferred {
 protected:
  void TearDown() override {
    SetDeferredCapture(false);
    deferred::TearDown();
  }
};

// Every kind of argument, named ones among them, through a pattern with the
// fields and the place, a capped file with archives, a daily file across
// midnight and JSON lines; the clock is set before each event.
std::map<std::string, std::string> LogTheEvents(const TempDir& dir, bool deferred, bool captured) {
  FakeClock clock(2024, 3, 15, 23, 59, 0);
  WriteFile(dir / "logdef.ini",
            "[Global]\nPath=" + dir.path() +
                "\nFileName=capped.log\nFormat=%t{yyyy-mm-dd hh:nn:ss.zzz} %l %L %s %F %N : %m | %K\n"
                "Rotate=1024\n"
                "[Log-daily]\nFileName=daily.log\nRotate=Daily\nLevels=ERR,WARN,INFO\nFormat=%t %s %m\n"
                "[Log-json]\nFileName=events.jsonl\nLayout=json\n");
  LoadLogConfig(dir / "logdef.ini");
  {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->GlobalDef()->Ledger().ArchiveTrimmed = true;
  }
  SetDeferredWriting(deferred);
  SetDeferredCapture(captured);
  const std::string text(20, 'n');
  for (int i = 0; i < 300; ++i) {
    FakeClock::Set(2024, 3, 15, 23, 59, 0, i * 337);  // crosses midnight
    const std::string source = "Src" + std::to_string(i % 3);
    const std::string padding(static_cast<std::size_t>(i * 13 % 90), 'x');
    switch (i % 6) {
      case 0: ULED_INFO(source, "event {} of {} value {:.3f} name {}", i, 300, i / 7.0, text); break;
      case 1: ULED_WARN("Orders", "order {order_id} paid, {amount} {paid} {who}", fmt::arg("order_id", i),
                        fmt::arg("amount", i * 0.5), fmt::arg("paid", i % 4 == 1), fmt::arg("who", "Ann Lee"));
        break;
      case 2: ULED_ERR(source, "{} {} {} {} {}", 'c', static_cast<unsigned char>(200), -1ll, std::string_view(padding),
                       static_cast<const void*>(nullptr));
        break;
      case 3: ULED_LOG(static_cast<TLogLevel>(i % 8), source, "money {} then {:>8}", Money{i * 101}, "right");
        break;
      case 4: ULED_DEBUG(source, "opaque {} line\nbreak {}", Opaque{i}, padding); break;
      default: uled::Log(uled::LL_NOTICE, source, "the function form {}", i); break;
    }
  }
  if (deferred) FlushLog();
  SetDeferredCapture(false);
  SetDeferredWriting(false);
  return Files(dir);
}

}  // namespace

TEST_F(CAPTURE, files_match_formatting_at_once_byte_for_byte) {
  TempDir direct, deferred, captured;
  const auto expected = LogTheEvents(direct, false, false);
  const auto plain_deferred = LogTheEvents(deferred, true, false);
  const auto got = LogTheEvents(captured, true, true);
  EXPECT_GT(Captured(), 150u) << "most of the events were captured";

  int archives = 0;
  for (const auto& f : expected) archives += f.first.rfind("capped_2024", 0) == 0;
  EXPECT_GE(archives, 5);
  ASSERT_TRUE(expected.count("daily20240315.log") && expected.count("daily20240316.log"));
  ASSERT_TRUE(expected.count("events.jsonl"));
  EXPECT_NE(expected.at("events.jsonl").find("\"fields\":{\"order_id\":1,\"amount\":0.5,\"paid\":true,\"who\":\"Ann Lee\"}"),
            std::string::npos);
  EXPECT_NE(expected.at("capped.log").find("capture_test.cpp:"), std::string::npos);
  for (const auto* run : {&plain_deferred, &got}) {
    ASSERT_EQ(run->size(), expected.size());
    for (const auto& [name, content] : expected) {
      ASSERT_TRUE(run->count(name)) << name;
      EXPECT_EQ(run->at(name), content) << name;
    }
  }
}

// On the real clock: each line shows a time between the clock's readings
// just before and just after the call, to the millisecond it shows. The
// counter's stamps convert to the wall clock through pairs read within
// 20 us of each other: a call a few microseconds before a millisecond ends
// may show the next one, and no more than that.
TEST_F(CAPTURE, lines_show_the_time_of_the_call) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=t.log\nFormat=%t{yyyy-mm-dd hh:nn:ss.zzz} %m\n");
  SetDeferredWriting(true);
  SetDeferredCapture(true);
  auto text = [](const uled::platform::LocalTime& t) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                       t.millisecond);
  };
  constexpr std::int64_t kSlackNs = 50000;
  auto now = [](std::int64_t shift) { return uled::platform::LocalTimeAt(uled::platform::WallNanos() + shift); };
  std::vector<std::pair<std::string, std::string>> bounds;
  for (int i = 0; i < 200; ++i) {
    const std::string before = text(now(-kSlackNs));
    ULED_INFO("Clock", "event {}", i);
    bounds.emplace_back(before, text(now(kSlackNs)));
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // rounds and syncs between
  }
  FlushLog();
  const std::vector<std::string> lines = Lines(ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), bounds.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string shown = lines[i].substr(0, 23);
    EXPECT_EQ(lines[i].substr(24), "event " + std::to_string(i));
    EXPECT_LE(bounds[i].first, shown) << i;
    EXPECT_LE(shown, bounds[i].second) << i;
  }
  EXPECT_GE(Captured(), 200u);
}

// Threads that capture and threads whose events are formatted at once
// (uled::Log, and a scope's fields) share a file: every line once, each
// thread's in its order, the file in the order of the times.
TEST_F(CAPTURE, threads_lines_stay_in_time_order) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=t.log\nFormat=%t{hh:nn:ss.zzz} %s %m\n");
  SetDeferredWriting(true);
  SetDeferredCapture(true);
  constexpr int kThreads = 4, kEach = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string source = "T" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        if (t == 3 && i % 2 == 0) {
          uled::FieldScope scope("k", i);  // formatted at once: a scope is open
          ULED_INFO(source, "{}", i);
        } else if (i % 5 == 0) {
          uled::Log(uled::LL_INFO, source, "{}", i);
        } else {
          ULED_INFO(source, "{}", i);
        }
      }
    });
  for (auto& th : threads) th.join();
  FlushLog();
  const std::vector<std::string> lines = Lines(ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  std::map<std::string, int> next;
  std::string last_time;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string time, source;
    int n = -1;
    in >> time >> source >> n;
    EXPECT_EQ(n, next[source]++) << line;
    EXPECT_LE(last_time, time) << line;
    last_time = time;
  }
}

// A change of the definitions under the list's lock waits until what was
// captured before it is rendered: those lines show the pattern as it was.
TEST_F(CAPTURE, a_change_under_the_lock_keeps_earlier_events_as_they_were) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=t.log\nFormat=old %m\n");
  SetDeferredWriting(true);
  SetDeferredCapture(true);
  DeferredTestAccess::PauseWriter(true);
  for (int i = 0; i < 5; ++i) ULED_INFO("S", "before {}", i);
  std::atomic<bool> changed{false};
  std::thread changer([&] {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->GlobalDef()->SetFormat("new %m");
    changed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(changed) << "the change waits for the paused writer to render what was captured";
  DeferredTestAccess::PauseWriter(false);
  changer.join();
  ULED_INFO("S", "after {}", 0);
  FlushLog();
  EXPECT_EQ(ReadFile(dir / "t.log"),
            "old before 0\r\nold before 1\r\nold before 2\r\nold before 3\r\nold before 4\r\nnew after 0\r\n");
}

// Changes of the definitions while threads capture: each waits for the
// writer, which renders one event after another without leaving the
// definitions between them; no change waits for ever and no line is lost.
TEST_F(CAPTURE, changes_while_threads_capture_lose_nothing) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=t.log\nFormat=A %s %m\n");
  SetDeferredWriting(true);
  SetDeferredCapture(true);
  constexpr int kThreads = 2, kEach = 5000;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &running] {
      const std::string source = "T" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        ULED_INFO(source, "{}", i);
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      --running;
    });
  int changes = 0;
  while (running > 0 || changes < 20) {
    {
      std::lock_guard<const TLogDefList> lock(*LogDefs);
      LogDefs->GlobalDef()->SetFormat(changes % 2 == 0 ? "B %s %m" : "A %s %m");
    }
    ++changes;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (auto& th : threads) th.join();
  FlushLog();
  const std::vector<std::string> lines = Lines(ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  std::map<std::string, int> next, formats;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string format, source;
    int n = -1;
    in >> format >> source >> n;
    EXPECT_TRUE(format == "A" || format == "B") << line;
    EXPECT_EQ(n, next[source]++) << line;
    ++formats[format];
  }
  EXPECT_GT(formats["A"], 0);
  EXPECT_GT(formats["B"], 0);
}

// What cannot be captured is formatted by the calling thread: events a
// definition with %x or an OnLog handler takes, and events in a scope.
TEST_F(CAPTURE, events_that_depend_on_the_calling_thread_are_not_captured) {
  struct Case {
    const char* name;
    const char* ini;
    bool handler;
    bool scope;
  };
  const Case cases[] = {
      {"%x", "[Global]\nPath=DIR\nFileName=t.log\nFormat=%m [%x]\n", false, false},
      {"OnLog", "[Global]\nPath=DIR\nFileName=t.log\nFormat=%m []\n", true, false},
      {"scope", "[Global]\nPath=DIR\nFileName=t.log\nFormat=%m [] %K\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Configure(dir, c.ini);
    std::thread::id handler_thread;
    if (c.handler) {
      std::lock_guard<const TLogDefList> lock(*LogDefs);
      LogDefs->GlobalDef()->Ledger().OnLog = [&](uled::TLedger&, TLogLevel, const std::string&, const std::string&,
                                                 const std::string&, const std::string&, const std::string&) {
        handler_thread = std::this_thread::get_id();
      };
    }
    SetDeferredWriting(true);
    SetDeferredCapture(true);
    const std::uint64_t before = Captured();
    try {
      throw std::runtime_error("");
    } catch (...) {
      if (c.scope) {
        uled::FieldScope scope("k", 1);
        ULED_INFO("S", "event {}", 1);
      } else {
        ULED_INFO("S", "event {}", 1);
      }
    }
    FlushLog();
    EXPECT_EQ(Captured(), before);
    EXPECT_EQ(ReadFile(dir / "t.log"), c.scope ? "event 1 [] k=1\r\n" : "event 1 []\r\n");
    if (c.handler) {
      EXPECT_EQ(handler_thread, std::this_thread::get_id());
    }
    SetDeferredCapture(false);
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
}

// A crash writes the captured events that the writer had not taken: a child
// captures with the writer held, then is killed by SIGSEGV.
TEST_F(CAPTURE, a_crash_writes_the_captured_events) {
#if ULED_TEST_ASAN || ULED_TEST_TSAN
  GTEST_SKIP() << "the sanitizers take SIGSEGV for themselves";
#endif
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=t.log\nFormat=%l %s %m\n[Log-json]\nFileName=t.jsonl\nLayout=json\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetDeferredWriting(true);
    SetDeferredCapture(true);
    uled::SetCrashFlush(true);
    ULED_INFO("S", "first {}", 1);
    FlushLog();
    DeferredTestAccess::PauseWriter(true);
    for (int i = 0; i < 100; ++i) ULED_INFO("S", "held {} {}", i, std::string(10, 'y'), fmt::arg("n", i));
    raise(SIGSEGV);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  const std::vector<std::string> lines = Lines(ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "6 S first 1");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1], fmt::format("6 S held {} yyyyyyyyyy", i));
  const std::vector<std::string> json = Lines(ReadFile(dir / "t.jsonl"));
  ASSERT_EQ(json.size(), 101u);
  EXPECT_NE(json[100].find("\"fields\":{\"n\":99}"), std::string::npos) << json[100];
}

// In steady state the calling thread takes no page fault: the chunks it
// moves on to were touched by the writer.
TEST_F(CAPTURE, the_caller_takes_no_page_fault_in_steady_state) {
#if ULED_TEST_ASAN || ULED_TEST_TSAN
  GTEST_SKIP() << "the sanitizers' own bookkeeping touches new pages";
#endif
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=t.log\nFormat=%t{hh:nn:ss.zzz} %l %s : %m\n");
  DeferredTestAccess::EmptyChunkPool();  // a test before may have forked
  SetDeferredWriting(true);
  SetDeferredCapture(true);
  const std::string text(20, 'n');
  auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
  };
  long taken = 0;
  for (int burst = 0; burst < 10; ++burst) {
    const long before = faults();
    for (int i = 0; i < 4000; ++i) ULED_INFO("S", "event {} of {} value {:.3f} name {}", i, 4000, i / 7.0, text);
    if (burst >= 3) taken += faults() - before;  // the first bursts make the queue and its chunks
    FlushLog();
  }
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(Lines(ReadFile(dir / "t.log")).size(), 40000u);
}
