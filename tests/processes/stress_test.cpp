// Logging under load from many threads: every file holds exactly the lines
// its filters accept, each whole and once, each thread's lines in its own
// order; a capped file never runs more than a line past its cap and, with
// archives, loses no line; a daily file that rotates mid-run gets every line
// of its own day. Event counts shrink with ULED_STRESS_DIVISOR (sanitizer
// runs only).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "stress_support.h"

using namespace uled;
using namespace uled_test;

namespace {

constexpr int kThreads = 8;

// Runs `body(thread)` on `threads` threads released together; gives the
// messages of the exceptions that reached any of them.
std::vector<std::string> RunThreads(int threads, const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::mutex m;
  std::vector<std::string> errors;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      try {
        body(t);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> g(m);
        errors.push_back(e.what());
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go = true;
  for (auto& th : pool) th.join();
  return errors;
}

std::string Source(int t) { return "T" + std::to_string(t); }

// Every writer's events, as the file holds them, against those expected.
void ExpectHolds(const std::string& file, int writers, int events,
                 const std::function<bool(int, int)>& accepts) {
  SCOPED_TRACE(file);
  const ParsedLog log = ParseLog(ReadFile(file));
  ASSERT_TRUE(log.bad.empty()) << log.bad.size() << " torn or foreign lines, first: " << log.bad.front();
  for (int w = 0; w < writers; ++w) {
    const std::vector<int> expected = Expected(events, [&](int seq) { return accepts(w, seq); });
    const auto it = log.seqs.find(w);
    const std::vector<int> got = it == log.seqs.end() ? std::vector<int>() : it->second;
    EXPECT_EQ(got.size(), expected.size()) << "writer " << w;
    EXPECT_TRUE(got == expected) << "writer " << w << ": lines lost, doubled or out of order";
  }
  for (const auto& entry : log.seqs) EXPECT_LT(entry.first, writers) << "lines of an unknown writer";
}

}  // namespace

// Threads through WriteLog fill every file with exactly what its filters accept.
TEST(stress, each_file_gets_what_its_filters_accept) {
  TempDir dir;
  const int events = Scaled(20000);
  const std::string config = dir / "logdef.ini";
  WriteFile(
      config,
      "[Global]\nPath=" + dir.path() +
          "\nFileName=all.log\nFormat=%s|%l|%m\n"
          "[Log-Even]\nFileName=even.log\nFormat=%s|%l|%m\nSObjects=T0,T2,T4,T6\n"
          "[Log-Severe]\nFileName=severe.log\nFormat=%s|%l|%m\nLevels=EMERG,CRIT,ERR\n"
          "[Log-OddDebug]\nFileName=odd_debug.log\nFormat=%s|%l|%m\nSObjects=T1 T3 T5 T7\nLevels=debug\n"
          "[Log-Nobody]\nFileName=nobody.log\nFormat=%s|%l|%m\nUsers=no-such-user-anywhere\n");
  LoadLogConfig(config);
  ASSERT_EQ(LogDefs->Count(), 4);

  // While the threads log, the same configuration is loaded again and
  // again: a reload waits for the lock and loses nothing.
  std::atomic<bool> done{false};
  std::atomic<int> reloads{0};
  std::thread reloader([&] {
    while (!done.load() && reloads.load() < 50) {
      LoadLogConfig(config);
      ++reloads;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto errors = RunThreads(kThreads, [&](int t) {
    for (int seq = 0; seq < events; ++seq)
      WriteLog(static_cast<TLogLevel>(LevelOf(seq)), Source(t), Message(t, seq));
  });
  done = true;
  reloader.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();
  EXPECT_GT(reloads.load(), 0);

  ExpectHolds(dir / "all.log", kThreads, events, [](int, int) { return true; });
  ExpectHolds(dir / "even.log", kThreads, events, [](int w, int) { return w % 2 == 0; });
  ExpectHolds(dir / "severe.log", kThreads, events, [](int, int seq) {
    const int level = LevelOf(seq);
    return level == 0 || level == 2 || level == 3;
  });
  ExpectHolds(dir / "odd_debug.log", kThreads, events,
              [](int w, int seq) { return w % 2 == 1 && LevelOf(seq) == 7; });
  EXPECT_FALSE(Exists(dir / "nobody.log"));
  LogDefs->Reset();
}

namespace {

// A definition list of its own whose global definition writes `name` in
// `dir` under a size cap; OnLog records every line in write order and the
// size the file had before each write.
struct CappedList {
  TLogDefList list;
  std::string file;
  std::vector<std::string> order;
  std::vector<std::pair<std::int64_t, std::size_t>> sizeBeforeAndPreviousLine;

  CappedList(const TempDir& dir, const std::string& name, int cap, bool archive) : file(dir / name) {
    TLogDef& def = *list.GlobalDef();
    def.SetPath(dir.path());
    def.SetFileName(name);
    def.SetFormat("%s|%l|%m");
    def.SetRotate(std::to_string(cap));
    def.Ledger().ArchiveTrimmed = archive;
    def.Ledger().OnLog = [this](TLedger&, TLogLevel, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string& line) {
      const platform::EntryInfo e = platform::LookupEntry(file.c_str());
      sizeBeforeAndPreviousLine.emplace_back(e.found ? e.size : 0,
                                             order.empty() ? 0 : order.back().size() + 2);
      order.push_back(line);
    };
  }

  std::vector<std::string> Run(int threads, int events) {
    return RunThreads(threads, [&](int t) {
      for (int seq = 0; seq < events; ++seq)
        list.Log(static_cast<TLogLevel>(LevelOf(seq)), Source(t), "", "", Message(t, seq));
    });
  }

  // No write found the file more than its last line past the cap.
  void ExpectNeverPastCapByMoreThanALine(int cap) const {
    int over = 0;
    for (const auto& [size, previous] : sizeBeforeAndPreviousLine)
      if (size > cap + static_cast<std::int64_t>(previous)) ++over;
    EXPECT_EQ(over, 0) << "writes that found the file more than a line past the cap";
  }

  std::string Joined(std::size_t from) const {
    std::string s;
    for (std::size_t i = from; i < order.size(); ++i) s += order[i] + "\r\n";
    return s;
  }
};

}  // namespace

TEST(stress, capped_archived_file_keeps_every_line_once_in_order) {
  TempDir dir;
  const int cap = 4096, threads = 4, events = Scaled(2500);
  CappedList capped(dir, "capped.log", cap, /*archive=*/true);
  const auto errors = capped.Run(threads, events);
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();
  ASSERT_EQ(capped.order.size(), static_cast<std::size_t>(threads * events));
  capped.ExpectNeverPastCapByMoreThanALine(cap);

  // Archive names carry a time stamp, so their order by name is the order
  // in which they were cut.
  std::string all;
  int archives = 0;
  for (const std::string& name : ListDir(dir.path())) {
    if (name == "capped.log") continue;
    ASSERT_EQ(name.rfind("capped_", 0), 0u) << name;
    const std::string head = ReadFile(dir / name);
    EXPECT_GE(head.size(), cap * 9 / 10) << name;
    EXPECT_EQ(head.substr(head.size() - 2), "\r\n") << name;
    all += head;
    ++archives;
  }
  EXPECT_GE(archives, 5);
  const std::string current = ReadFile(capped.file);
  EXPECT_LE(current.size(), static_cast<std::size_t>(cap) + capped.order.back().size() + 2);
  all += current;
  EXPECT_TRUE(all == capped.Joined(0)) << "archives and file differ from the lines written";
  EXPECT_TRUE(ParseLog(all).bad.empty());
}

// Capped file without archive ends under the cap with the newest lines intact.
TEST(stress, capped_unarchived_file_ends_under_cap_newest_intact) {
  TempDir dir;
  const int cap = 8192, threads = 4, events = Scaled(1500);
  CappedList capped(dir, "capped.log", cap, /*archive=*/false);
  const auto errors = capped.Run(threads, events);
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();
  ASSERT_EQ(capped.order.size(), static_cast<std::size_t>(threads * events));
  capped.ExpectNeverPastCapByMoreThanALine(cap);

  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"capped.log"});
  const std::string current = ReadFile(capped.file);
  EXPECT_LE(current.size(), static_cast<std::size_t>(cap) + capped.order.back().size() + 2);
  // The file is exactly the newest lines, from some line on to the last.
  std::size_t kept = 0, bytes = 0;
  while (kept < capped.order.size() && bytes < current.size())
    bytes += capped.order[capped.order.size() - 1 - kept++].size() + 2;
  EXPECT_GT(kept, 10u);
  EXPECT_TRUE(current == capped.Joined(capped.order.size() - kept)) << "the file is not the newest lines";
}

namespace {

// Lines written as "%t{yyyymmdd}|%s|%l|%m": the day each line carries, and
// the line without it, from a rotated file.
std::vector<std::pair<std::string, std::string>> DayAndRest(const std::string& content) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : Lines(content))
    out.emplace_back(line.substr(0, 8), line.size() > 9 ? line.substr(9) + "\r\n" : std::string());
  return out;
}

}  // namespace

TEST(stress, daily_file_rotating_mid_run_gets_its_days_lines) {
  TempDir dir;
  const int events = Scaled(5000);
  FakeClock clock(2024, 3, 15, 23, 59, 59, 0);
  TLogDefList list;
  TLogDef& def = *list.GlobalDef();
  def.SetPath(dir.path());
  def.SetFileName("day.log");
  def.SetFormat("%t{yyyymmdd}|%s|%l|%m");
  def.SetRotate("Daily");
  // Midnight passes between two events, half-way through the first thread's
  // run; that thread moves the clock itself, under the list's lock, so the
  // moment does not hang on how the threads are scheduled.
  const auto errors = RunThreads(kThreads, [&](int t) {
    for (int seq = 0; seq < events; ++seq) {
      if (t == 0 && seq == events / 2) {
        std::lock_guard<const TLogDefList> hold(list);
        FakeClock::Set(2024, 3, 16, 0, 0, 0, 0);
      }
      list.Log(static_cast<TLogLevel>(LevelOf(seq)), Source(t), "", "", Message(t, seq));
    }
  });
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();

  ASSERT_EQ(ListDir(dir.path()), (std::vector<std::string>{"day20240315.log", "day20240316.log"}));
  std::string rest;
  for (const char* day : {"20240315", "20240316"}) {
    const auto lines = DayAndRest(ReadFile(dir / (std::string("day") + day + ".log")));
    EXPECT_GT(lines.size(), 0u);
    int foreign = 0;
    for (const auto& [stamp, text] : lines) {
      if (stamp != day) ++foreign;
      rest += text;
    }
    EXPECT_EQ(foreign, 0) << "lines of another day in the file of " << day;
  }
  // Both files together: every line once, each thread's in order, so every
  // line of the first day precedes those of the second.
  ParsedLog log = ParseLog(rest);
  EXPECT_TRUE(log.bad.empty());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(log.seqs[t] == Expected(events, [](int) { return true; })) << "thread " << t;
}

TEST(stress, weekly_names_across_a_month_end_never_mix_periods) {
  TempDir dir;
  const int events = Scaled(2000);
  // Every reading of the clock moves it on by a millisecond: the month ends
  // while events are rendered and names composed.
  FakeClock clock(2024, 1, 31, 23, 59, 58, 0, /*stepMs=*/1);
  TLogDefList list;
  TLogDef& def = *list.GlobalDef();
  def.SetPath(dir.path());
  def.SetFileName("week.log");
  def.SetFormat("%t{yyyymm}|%s|%l|%m");
  def.SetRotate("Weekly");
  const auto errors = RunThreads(kThreads, [&](int t) {
    for (int seq = 0; seq < events; ++seq)
      list.Log(static_cast<TLogLevel>(LevelOf(seq)), Source(t), "", "", Message(t, seq));
  });
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();

  // Only week 5 of January and week 1 of February, and no line rendered in
  // February lands in January's file.
  ASSERT_EQ(ListDir(dir.path()), (std::vector<std::string>{"week2024015.log", "week2024021.log"}));
  std::string rest;
  int februaryInJanuary = 0;
  for (const char* name : {"week2024015.log", "week2024021.log"}) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const std::string& line : Lines(ReadFile(dir / name)))
      lines.emplace_back(line.substr(0, 6), line.substr(7) + "\r\n");
    for (const auto& [month, text] : lines) {
      if (std::string(name) == "week2024015.log" && month != "202401") ++februaryInJanuary;
      rest += text;
    }
  }
  EXPECT_EQ(februaryInJanuary, 0);
  ParsedLog log = ParseLog(rest);
  EXPECT_TRUE(log.bad.empty());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(log.seqs[t] == Expected(events, [](int) { return true; })) << "thread " << t;
}

// A handler that logs again through the same ledger leaves both lines whole and once.
TEST(stress, reentrant_handler_leaves_both_lines_whole_and_once) {
  // The list's lock is re-entrant, so an OnLog handler may log on the same
  // thread; each event then keeps its own line.
  TempDir dir;
  TLogDefList list;
  TLogDef& def = *list.GlobalDef();
  def.SetPath(dir.path());
  def.SetFileName("app.log");
  def.SetFormat("%s %m");
  bool inside = false;
  def.Ledger().OnLog = [&](TLedger&, TLogLevel, const std::string& source, const std::string&,
                           const std::string&, const std::string&, const std::string&) {
    if (inside || source != "outer") return;
    inside = true;
    list.Log(6, "inner", "", "", "written from the handler");
    inside = false;
  };
  list.Log(6, "outer", "", "", "the event that called the handler");
  list.Log(6, "after", "", "", "the next event");
  EXPECT_EQ(ReadFile(dir / "app.log"),
            "inner written from the handler\r\nouter the event that called the handler\r\nafter the next "
            "event\r\n");
}
