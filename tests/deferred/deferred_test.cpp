// Deferred writing: the same files as writing in the calling thread, every
// line once and in order under threads and processes, errors through the
// handler and FlushLog, the full queue's wait, fork and shut-down.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "deferred_fixture.h"

namespace {

// Three definitions: a capped file with archives, a capped file without, and
// a daily file whose events cross midnight. Each event has a time of its own
// (the clock is set before each), so the files, the trims and the archive
// names of both ways of writing can be compared byte for byte.
std::map<std::string, std::string> WriteTheEvents(bool deferredWriting, const TempDir& dir) {
  FakeClock clock(2024, 3, 15, 23, 59, 0);
  std::string ini =
      "[Global]\nPath=" + dir.path() +
      "\nFileName=capped.log\nFormat=%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m\nRotate=1024\n"
      "[Log-plain]\nFileName=plain.log\nRotate=2000\n"
      "[Log-daily]\nFileName=daily.log\nRotate=Daily\nLevels=ERR,WARN,INFO\n";
  WriteFile(dir / "logdef.ini", ini);
  LoadLogConfig(dir / "logdef.ini");
  {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->GlobalDef()->Ledger().ArchiveTrimmed = true;
  }
  SetDeferredWriting(deferredWriting);
  for (int i = 0; i < 400; ++i) {
    FakeClock::Set(2024, 3, 15, 23, 59, 0, i * 337);  // crosses midnight at event 179
    WriteLog(static_cast<TLogLevel>(i % 8), "Src" + std::to_string(i % 3),
             "event " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 13 % 90), 'x'));
  }
  if (deferredWriting) FlushLog();
  SetDeferredWriting(false);
  return Files(dir);
}

}  // namespace

// Files and archives end byte for byte as without the mode.
TEST_F(deferred, files_and_archives_match_direct_byte_for_byte) {
  TempDir syncDir, deferredDir;
  const auto expected = WriteTheEvents(false, syncDir);
  const auto got = WriteTheEvents(true, deferredDir);

  // What the comparison covers: several archives, and two daily files.
  int archives = 0;
  for (const auto& f : expected) archives += f.first.rfind("capped_2024", 0) == 0;
  EXPECT_GE(archives, 10);
  EXPECT_TRUE(expected.count("daily20240315.log") && expected.count("daily20240316.log"));
  EXPECT_TRUE(expected.count("plain.log"));

  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [name, content] : expected) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_EQ(got.at(name), content) << name;
  }
}

// A change of the file's name, path or rotation between two lines of a
// thread sends the second line to the new file, though the thread's line
// before named the old one.
TEST_F(deferred, a_changed_file_setting_takes_the_next_line) {
  struct Case {
    const char* name;
    void (*change)(uled::TLogDef& def, const std::string& dir);
    const char* second_file;  // under the directory
  };
  const Case cases[] = {
      {"file name", [](uled::TLogDef& def, const std::string&) { def.SetFileName("second.log"); }, "second.log"},
      {"path", [](uled::TLogDef& def, const std::string& dir) { def.SetPath(dir + "/sub"); }, "sub/first.log"},
      {"rotation", [](uled::TLogDef& def, const std::string&) { def.Ledger().SetRotate(uled::rmDaily); },
       "first20240315.log"},
  };
  FakeClock clock(2024, 3, 15);  // set before the writer thread, which reads it, exists
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Configure(dir, "[Global]\nPath=DIR\nFileName=first.log\nFormat=%m\n");
    SetDeferredWriting(true);
    WriteLog(6, "S", "one");
    {
      std::lock_guard<const TLogDefList> lock(*LogDefs);
      c.change(*LogDefs->GlobalDef(), dir.path());
    }
    WriteLog(6, "S", "two");
    FlushLog();
    EXPECT_EQ(ReadFile(dir / "first.log"), "one\r\n");
    EXPECT_EQ(ReadFile(dir / c.second_file), "two\r\n");
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
}

// Four threads on one file write every line once in order untorn.
TEST_F(deferred, four_threads_one_file_each_line_once_in_order) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=shared.log\nFormat=%s|%l|%m\n");
  SetDeferredQueueCapacity(64);  // callers also wait for room now and then
  SetDeferredWriting(true);
  const int count = Scaled(20000);
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([w, count] {
      for (int seq = 0; seq < count; ++seq)
        WriteLog(static_cast<TLogLevel>(LevelOf(seq)), "T" + std::to_string(w), Message(w, seq));
    });
  for (auto& t : threads) t.join();
  FlushLog();

  const ParsedLog log = ParseLog(ReadFile(dir / "shared.log"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or mixed lines, first: " << log.bad.front();
  for (int w = 0; w < 4; ++w)
    EXPECT_TRUE(log.seqs.count(w) && log.seqs.at(w) == Expected(count, [](int) { return true; }))
        << "thread " << w;
}

// Threads render side by side, without the list's lock; the lock keeps them
// out while the pattern changes. Every line is whole and in one pattern or
// the other, every event there once, in order per thread.
TEST_F(deferred, threads_render_side_by_side_while_the_pattern_changes) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=changing.log\nFormat=A|%s|%m\n");
  SetDeferredWriting(true);
  const int count = Scaled(20000);
  std::atomic<int> running{4};
  std::atomic<int> changes{0};
  std::vector<std::thread> threads;
  // Each thread waits halfway for two changes of the pattern, so that the
  // pattern changes while every thread renders, however the threads are
  // scheduled.
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([w, count, &running, &changes] {
      for (int seq = 0; seq < count; ++seq) {
        if (seq == count / 2)
          while (changes.load() < 2) std::this_thread::yield();
        WriteLog(6, "T" + std::to_string(w), std::to_string(seq));
      }
      --running;
    });
  while (running.load() > 0) {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->GlobalDef()->Ledger().SetFormat(++changes % 2 ? "B|%s|%m" : "A|%s|%m");
  }
  for (auto& t : threads) t.join();
  FlushLog();

  std::map<int, int> next;
  std::vector<std::string> bad;
  for (const std::string& line : Lines(ReadFile(dir / "changing.log"))) {
    const bool shaped = line.size() >= 6 && (line[0] == 'A' || line[0] == 'B') && line.compare(1, 2, "|T") == 0 &&
                        line[3] >= '0' && line[3] <= '3' && line[4] == '|';
    if (shaped && line.substr(5) == std::to_string(next[line[3] - '0'])) {
      ++next[line[3] - '0'];
    } else {
      bad.push_back(line);
    }
  }
  EXPECT_TRUE(bad.empty()) << bad.size() << " unexpected lines, first: " << bad.front();
  for (int w = 0; w < 4; ++w) EXPECT_EQ(next[w], count) << "thread " << w;
  EXPECT_GT(changes.load(), 1);
}

// Each thread queues on its own; the writer puts the lines of different
// threads in the order in which they were handed in.
TEST_F(deferred, lines_of_threads_keep_the_order_of_their_times) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=order.log\nFormat=%m\n");
  SetDeferredWriting(true);
  DeferredTestAccess::PauseWriter(true);
  std::atomic<int> step{0};
  auto play = [&step](int first, const char* a, const char* b) {
    while (step.load() != first) std::this_thread::yield();
    WriteLog(6, "S", a);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the times differ
    step = first + 1;
    while (step.load() != first + 2) std::this_thread::yield();
    WriteLog(6, "S", b);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    step = first + 3;
  };
  std::thread one([&] { play(0, "one 1", "one 2"); });
  std::thread two([&] { play(1, "two 1", "two 2"); });
  one.join();
  two.join();
  DeferredTestAccess::PauseWriter(false);
  FlushLog();
  EXPECT_EQ(ReadFile(dir / "order.log"), "one 1\r\ntwo 1\r\none 2\r\ntwo 2\r\n");
}

TEST_F(deferred, a_failing_file_reaches_the_handler_and_the_next_flush) {
  TempDir dir;
  const std::string blocked = dir / "blocked.log";
  ASSERT_TRUE(platform::CreateDirectories(blocked));  // a directory: no open succeeds
  Configure(dir, "[Global]\nPath=DIR\nFileName=blocked.log\n[Log-good]\nFileName=good.log\nFormat=%m\n");
  std::mutex m;
  std::vector<std::pair<std::string, std::size_t>> calls;
  std::string reason;
  SetDeferredErrorHandler([&](const ELogWriteError& e, std::size_t lost) {
    std::lock_guard<std::mutex> lock(m);
    calls.emplace_back(e.FileName(), lost);
    reason = e.Reason();
  });
  SetDeferredWriting(true);
  DeferredTestAccess::PauseWriter(true);  // the three lines go as one batch
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(WriteLog(6, "S", "line " + std::to_string(i)));
  DeferredTestAccess::PauseWriter(false);

  try {
    FlushLog();
    ADD_FAILURE() << "FlushLog did not raise";
  } catch (const ELogWriteError& e) {
    EXPECT_STREQ(e.what(), "Can't write to log file");
    EXPECT_EQ(e.FileName(), blocked);
    EXPECT_FALSE(e.Reason().empty());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(blocked, std::size_t{3}));
    EXPECT_EQ(reason, platform::ErrorText(EISDIR));
  }
  // The error was handed out once; the other definition wrote every line.
  EXPECT_NO_THROW(FlushLog());
  EXPECT_EQ(ReadFile(dir / "good.log"), "line 0\r\nline 1\r\nline 2\r\n");
}

TEST_F(deferred, the_default_handler_prints_one_line_per_file_and_reason) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateDirectories(dir / "blocked.log"));
  Configure(dir, "[Global]\nPath=DIR\nFileName=blocked.log\n");
  SetDeferredWriting(true);
  testing::internal::CaptureStderr();
  for (int batch = 0; batch < 2; ++batch) {
    WriteLog(6, "S", "lost");
    EXPECT_THROW(FlushLog(), ELogWriteError);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "uLed: Can't write to log file " + (dir / "blocked.log") + ": " + platform::ErrorText(EISDIR) +
                     " (1 line lost)\n");
}

TEST_F(deferred, a_full_queue_makes_the_caller_wait_and_drops_nothing) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=q.log\nFormat=%m\n");
  SetDeferredQueueCapacity(4);
  SetDeferredWriting(true);
  DeferredTestAccess::PauseWriter(true);
  std::atomic<int> handedIn{0};
  std::thread caller([&] {
    for (int i = 0; i < 10; ++i) {
      WriteLog(6, "S", "line " + std::to_string(i));
      ++handedIn;
    }
  });
  // Four lines fill the queue; the fifth event waits, not under the list's
  // lock: another thread can still take it.
  EXPECT_TRUE(Eventually([] { return DeferredTestAccess::CallersWaitingForRoom() == 1; }));
  EXPECT_EQ(handedIn.load(), 4);
  EXPECT_EQ(DeferredTestAccess::QueuedLines(), 4u);
  EXPECT_EQ(LogDefs->Count(), 0);
  DeferredTestAccess::PauseWriter(false);
  caller.join();
  FlushLog();
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadFile(dir / "q.log"), expected);
}

// Loading a configuration and switching off write the queue first.
TEST_F(deferred, config_load_and_switch_off_write_the_queue_first) {
  TempDir dir;
  for (const bool load : {true, false}) {
    Configure(dir, "[Global]\nPath=DIR\nFileName=first.log\nFormat=%m\n");
    SetDeferredWriting(true);
    DeferredTestAccess::PauseWriter(true);
    WriteLog(6, "S", load ? "before the load" : "before switching off");
    std::thread release([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      DeferredTestAccess::PauseWriter(false);
    });
    if (load)
      Configure(dir, "[Global]\nPath=DIR\nFileName=second.log\nFormat=%m\n");
    else
      SetDeferredWriting(false);
    EXPECT_EQ(ReadFile(dir / "first.log"), load ? "before the load\r\n" : "before the load\r\nbefore switching off\r\n");
    release.join();
  }
}

// A thread that still has lines queued when the mode is switched off writes
// its next line after them, not before.
TEST_F(deferred, switching_off_keeps_a_threads_lines_in_order) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=switch.log\nFormat=%m\n");
  SetDeferredWriting(true);
  DeferredTestAccess::PauseWriter(true);
  std::atomic<int> step{0};
  std::thread logger([&step] {
    WriteLog(6, "S", "queued");
    step = 1;
    while (uled::DeferredWriting()) std::this_thread::yield();
    step = 2;
    WriteLog(6, "S", "written at once");
  });
  while (step.load() != 1) std::this_thread::yield();
  std::thread switcher([] { SetDeferredWriting(false); });  // waits for the paused writer
  while (step.load() != 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to write out of order
  DeferredTestAccess::PauseWriter(false);
  logger.join();
  switcher.join();
  EXPECT_EQ(ReadFile(dir / "switch.log"), "queued\r\nwritten at once\r\n");
}

// OnLog runs in the calling thread and its exception reaches the caller.
TEST_F(deferred, on_log_runs_in_caller_thread_and_throws_to_it) {
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=h.log\nFormat=%m\n");
  std::thread::id seen;
  {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->GlobalDef()->Ledger().OnLog = [&](TLedger&, TLogLevel, const std::string&, const std::string&,
                                               const std::string&, const std::string& msg, const std::string&) {
      seen = std::this_thread::get_id();
      if (msg == "refused") throw std::runtime_error("handler says no");
    };
  }
  SetDeferredWriting(true);
  WriteLog(6, "S", "kept");
  EXPECT_EQ(seen, std::this_thread::get_id());
  EXPECT_THROW(WriteLog(6, "S", "refused"), std::runtime_error);
  FlushLog();
  EXPECT_EQ(ReadFile(dir / "h.log"), "kept\r\n");
}

// A forked child logs on and writes none of the parent's queue.
TEST_F(deferred, forked_child_logs_on_without_the_parents_queue) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=fork.log\nFormat=%m\n");
  SetDeferredWriting(true);
  DeferredTestAccess::PauseWriter(true);
  for (int i = 0; i < 3; ++i) WriteLog(6, "S", "parent " + std::to_string(i));
  const int code = RunInChild([] {
    alarm(30);  // a child without a working writer would wait for ever
    for (int i = 0; i < 3; ++i) WriteLog(6, "S", "child " + std::to_string(i));
    FlushLog();
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir / "fork.log"), "child 0\r\nchild 1\r\nchild 2\r\n");
  DeferredTestAccess::PauseWriter(false);
  FlushLog();
  EXPECT_EQ(ReadFile(dir / "fork.log"), "child 0\r\nchild 1\r\nchild 2\r\nparent 0\r\nparent 1\r\nparent 2\r\n");
}

// Another thread logs all the while, so the list's lock is often held at
// the moment of the fork: each child must still log and flush.
TEST_F(deferred, children_forked_while_another_thread_logs_log_on) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  TempDir dir;
  Configure(dir, "[Global]\nPath=DIR\nFileName=busy.log\nFormat=%s|%l|%m\n");
  SetDeferredWriting(true);
  std::atomic<bool> stop{false};
  std::thread busy([&stop] {
    for (int seq = 0; !stop.load(); ++seq) WriteLog(static_cast<TLogLevel>(LevelOf(seq)), "T0", Message(0, seq));
  });
  std::vector<int> codes;
  for (int child = 1; child <= 10; ++child)
    codes.push_back(RunInChild([child] {
      alarm(30);
      WriteLog(static_cast<TLogLevel>(LevelOf(0)), "C" + std::to_string(child), Message(child, 0));
      FlushLog();
      return 0;
    }));
  stop = true;
  busy.join();
  FlushLog();
  EXPECT_EQ(codes, std::vector<int>(10, 0));
  const ParsedLog log = ParseLog(ReadFile(dir / "busy.log"));
  ASSERT_TRUE(log.bad.empty()) << log.bad.front();
  for (int child = 1; child <= 10; ++child) EXPECT_EQ(log.seqs.at(child), std::vector<int>{0}) << child;
  const std::vector<int>& parent = log.seqs.at(0);
  EXPECT_EQ(parent, Expected(static_cast<int>(parent.size()), [](int) { return true; }));
}

// A process of its own (uled_log_writer) queues its lines with the writer
// held back and ends: the library's shut-down writes them.
TEST_F(deferred, a_process_that_exits_with_lines_queued_writes_them) {
  TempDir dir;
  const std::string file = dir / "exit.log";
  WriteFile(file + ".go", "");
  const ProgramRun run = RunProgram(ULED_LOG_WRITER, {file, "0", "500", "0", "deferred-exit"}, dir.path());
  EXPECT_EQ(run.code, 0) << run.err;
  const ParsedLog log = ParseLog(ReadFile(file));
  ASSERT_TRUE(log.bad.empty()) << log.bad.front();
  EXPECT_TRUE(log.seqs.count(0) && log.seqs.at(0) == Expected(500, [](int) { return true; }));
}
