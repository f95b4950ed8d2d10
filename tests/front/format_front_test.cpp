// The format front: uled::Log and the ULED_ macros against real files,
// uled::Enabled against the definitions as they change, and WriteLog with
// views.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "defs/filter_summary.h"
#include "format_max_level.h"
#include "test_support.h"

using namespace uled;
using uled_test::Lines;
using uled_test::ReadFile;
using uled_test::TempDir;

namespace {

// Exercises the logging front end to end: a test configures definitions, logs through them and
// compares whole files, so a missing, extra or reordered line fails. Most tests begin with
// Configure, which loads an ini file into the process-wide LogDefs, and read the result back
// through Logged. Direct edits of a definition are made while LogDefs is locked and take effect
// without a reload. The error tests use a derived fixture whose files are blocked and which also
// undoes the process-wide error handler and deferred writing.
class format_front : public ::testing::Test {
 protected:
  // LogDefs outlives the fixture, so the definitions that name files in `dir` are dropped here,
  // while `dir` still exists; members are destroyed only after TearDown.
  void TearDown() override { LogDefs->Reset(); }

  // Loads a configuration whose [Global] writes "all.log" in the scratch
  // directory with the pattern "%l %s : %m"; `more` follows as it is.
  void Configure(const std::string& globalKeys = "", const std::string& more = "") {
    // `globalKeys` lands inside [Global], several keys being separated by newlines. `more` has to
    // open with its own section header, or its keys would count as global ones too.
    uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + dir.path() +
                                                 "\nFileName=all.log\nFormat=%l %s : %m\n" + globalKeys +
                                                 "\n" + more);
    LoadLogConfig(dir / "logdef.ini");
  }
  std::vector<std::string> Logged(const std::string& file = "all.log") { return Lines(ReadFile(dir / file)); }

  TempDir dir;
};

// Next returns the count after raising it, so the number printed in a log line tells which
// evaluation produced it.
struct Tally {
  int evaluations = 0;
  int Next() { return ++evaluations; }
};

TEST_F(format_front, formats_arguments_into_the_line) {
  Configure();
  const std::string name = "config.ini";
  const std::string_view view = "a view";
  const std::string longText(700, 'x');  // beyond the reused buffer's own room
  Log(LL_INFO, "Parser", "read {} records from {}", 42, name);
  // Width, alignment, precision and base in turn: "ab" is padded on the left to six columns, 7 on
  // the right to four, 3.14159 rounds to 3.14 and 255 becomes 0xff.
  Log(LL_WARN, "Parser", "{:>6}|{:<4}|{:.2f}|{:#x}", "ab", 7, 3.14159, 255);
  Log(LL_ERR, std::string("Store"), "{{literal}} {} and {}", view, 'c');
  Log(LL_INFO, "Store", "no arguments");
  Log(LL_DEBUG, "Long", "{}!", longText);
  // A short line right after the 700-character one would show text left behind in a reused buffer.
  Log(LL_INFO, "Short", "after the long one {}", 1);
  ULED_NOTICE("Macro", "{} + {} = {}", 1, 2, 1 + 2);
  ULED_LOG(LL_CRIT, "Macro", "run-time level {}", LL_CRIT);
  const std::vector<std::string> expected = {
      "6 Parser : read 42 records from config.ini",
      "4 Parser :     ab|7   |3.14|0xff",
      "3 Store : {literal} a view and c",
      "6 Store : no arguments",
      "7 Long : " + longText + "!",
      "6 Short : after the long one 1",
      "5 Macro : 1 + 2 = 3",
      "2 Macro : run-time level 2",
  };
  EXPECT_EQ(Logged(), expected);
}

TEST_F(format_front, write_log_takes_literals_strings_and_views) {
  Configure();
  const std::string source = "a source object longer than fifteen";
  const std::string msg = "a message longer than fifteen characters";
  WriteLog(LL_INFO, "literal source object", "literal message of some length");
  WriteLog(LL_INFO, source, msg);
  // These views end in the middle of their strings, with no terminating null. They must give
  // "source" and "a message"; code that took them for C strings would run on into " object longer
  // than fifteen".
  WriteLog(LL_INFO, std::string_view(source).substr(2, 6), std::string_view(msg).substr(0, 9));
  const std::vector<std::string> expected = {
      "6 literal source object : literal message of some length",
      "6 " + source + " : " + msg,
      "6 source : a message",
  };
  EXPECT_EQ(Logged(), expected);
}

// Only taken events are written and their arguments evaluated.
TEST_F(format_front, only_taken_events_write_and_evaluate_arguments) {
  // [Global] takes ERR and CRIT from any source, and the second definition takes only DEBUG from
  // Parser. An argument is evaluated when at least one of the two takes the event.
  Configure("Levels=ERR,CRIT",
            "[Log-Parser]\nFileName=parser.log\nSObjects=Parser\nLevels=DEBUG\nFormat=%l %s : %m\n");
  Tally tally;
  ULED_INFO("Store", "{}", tally.Next());   // no definition passes INFO
  ULED_DEBUG("Store", "{}", tally.Next());  // DEBUG only from Parser
  // Levels is a list and not a threshold: the Parser definition names DEBUG alone, so the more
  // severe WARN does not pass it.
  ULED_LOG(LL_WARN, "Parser", "{}", tally.Next());
  EXPECT_EQ(tally.evaluations, 0);
  ULED_ERR("Store", "err {}", tally.Next());
  ULED_DEBUG("parser", "debug {}", tally.Next());  // source objects ignore case
  ULED_LOG(LL_CRIT, "Parser", "crit {}", tally.Next());
  EXPECT_EQ(tally.evaluations, 3);
  // Log is a function, so its arguments are evaluated before the call in any case; only the
  // absence of a line is checked.
  Log(LL_INFO, "Store", "not taken {}", 1);

  EXPECT_EQ(Logged(), (std::vector<std::string>{"3 Store : err 1", "2 Parser : crit 3"}));
  // The 2 shows that the refused statements before it left the tally alone and that a taken one
  // evaluates its argument once.
  EXPECT_EQ(Logged("parser.log"), (std::vector<std::string>{"7 parser : debug 2"}));
}

// ULED_MAX_LEVEL removes the more verbose statements of its unit.
TEST_F(format_front, max_level_compiles_out_more_verbose_statements) {
  Configure();
  int evaluations = 0;
  format_max_level::LogEveryLevel("Capped", evaluations);
  EXPECT_EQ(evaluations, 5);
  // Levels 5, 6 and 7 lie above the cap and leave the counter alone, so eight calls add five:
  // level 0 logs 6 and level 4 logs 10.
  for (int level = 0; level <= 7; ++level) format_max_level::LogAt(level, "Capped", evaluations);
  EXPECT_EQ(evaluations, 10);
  // This unit has no cap: the same statement writes at every level.
  ULED_DEBUG("Uncapped", "debug {}", evaluations);
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{"0 Capped : emerg 1", "1 Capped : alert 2", "2 Capped : crit 3",
                                      "3 Capped : err 4", "4 Capped : warn 5", "0 Capped : level 0 6",
                                      "1 Capped : level 1 7", "2 Capped : level 2 8", "3 Capped : level 3 9",
                                      "4 Capped : level 4 10", "7 Uncapped : debug 10"}));
}

// Enabled follows every kind of change made under the list's lock, and the
// filters that the lock-free summary leaves to the exact check.
TEST_F(format_front, enabled_follows_the_definitions) {
  Configure("Levels=ERR");
  EXPECT_TRUE(Enabled(LL_ERR, "Any"));
  EXPECT_FALSE(Enabled(LL_INFO, "Any"));
  EXPECT_FALSE(Enabled(200, "Any"));  // a level outside the table passes no Levels filter

  // A unique_lock, because the same lock is released for each Enabled question and taken again for
  // each change. It starts out locked.
  std::unique_lock<const TLogDefList> lock(*LogDefs);
  LogDefs->GlobalDef()->SetUsers("\"nobody at all\"");  // not this process's user
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_ERR, "Any"));
  lock.lock();
  // The user filter is cleared in the same step, so the next refusal can come only from the
  // computer filter.
  LogDefs->GlobalDef()->SetUsers("");
  LogDefs->GlobalDef()->SetComputers("\"no such computer\"");
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_ERR, "Any"));
  lock.lock();
  LogDefs->GlobalDef()->SetComputers("\"" + LogDefs->GlobalDef()->Ledger().ComputerName + "\"");
  lock.unlock();
  EXPECT_TRUE(Enabled(LL_ERR, "Any"));

  lock.lock();
  // The reference is used up to the Reset near the end of this test and must not be touched after
  // it, since Reset leaves only a global definition.
  TLogDef& def = *LogDefs->Items(LogDefs->AddDef());
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_INFO, "Any"));  // a new definition passes everything but writes nothing
  lock.lock();
  int handled = 0;
  // The handler holds `handled` by reference. That holds good because Reset drops this definition
  // before the test returns.
  def.Ledger().OnLog = [&handled](TLedger&, TLogLevel, const std::string&, const std::string&,
                                  const std::string&, const std::string&, const std::string&) { ++handled; };
  lock.unlock();
  EXPECT_TRUE(Enabled(LL_INFO, "Any"));  // until it has a handler
  EXPECT_TRUE(Enabled(200, "Any"));
  lock.lock();
  def.SetSObjects("Net,Disk");
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_INFO, "Any"));
  EXPECT_TRUE(Enabled(LL_INFO, "disk"));
  // Only the added definition takes this event, as the global one still lists ERR alone, so the
  // handler runs exactly once.
  ULED_INFO("disk", "handled");
  EXPECT_EQ(handled, 1);
  lock.lock();
  def.SetUsers("\"nobody at all\"");  // not this process's user
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_INFO, "disk"));
  lock.lock();
  // The user filter now matches again, which leaves the computer filter as the only one that can
  // refuse.
  def.SetUsers("\"" + def.Ledger().UserName + "\"");
  def.SetComputers("\"no such computer\"");
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_INFO, "disk"));
  lock.lock();
  def.SetComputers("");
  def.SetLevels("WARN");
  lock.unlock();
  EXPECT_FALSE(Enabled(LL_INFO, "disk"));
  EXPECT_TRUE(Enabled(LL_WARN, "disk"));
  lock.lock();
  LogDefs->GlobalDef()->SetFileName("");  // the global definition stops writing
  lock.unlock();
  // No definition is left for this event: the global one has no file, and the added one takes only
  // WARN from Net and Disk.
  EXPECT_FALSE(Enabled(LL_ERR, "Any"));
  LogDefs->Reset();  // one global definition for everything
  EXPECT_TRUE(Enabled(LL_DEBUG, "Any"));
  Configure("Levels=EMERG");
  EXPECT_FALSE(Enabled(LL_DEBUG, "Any"));
  EXPECT_TRUE(Enabled(LL_EMERG, "Any"));
}

// MaxLevel beside Levels: an event passes when both let it. Enabled, the
// lock-free summary and the file agree, and the summary turns every other
// level away by itself.
TEST_F(format_front, max_level_with_and_without_levels) {
  const int kOutside = 200;  // a level beyond the table
  const struct {
    const char* levels;
    const char* max_level;
    // The levels that pass both filters. With "ERR,WARN,DEBUG" and "warn", 7 is listed but lies
    // above 4, and 0 to 2 are below the threshold but not listed, so 3 and 4 remain. Level 200
    // passes only when neither filter is in force; even the threshold "DEBUG" refuses it, since
    // 200 is above 7.
    std::vector<int> taken;
  } cases[] = {
      {"", "WARN", {0, 1, 2, 3, 4}},
      {"", "4", {0, 1, 2, 3, 4}},
      {"", "emerg", {0}},
      {"", "DEBUG", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"ERR,WARN,DEBUG", "warn", {3, 4}},
      {"DEBUG", "ERR", {}},
      {"INFO", "", {6}},
      {"", "bogus", {0, 1, 2, 3, 4, 5, 6, 7, kOutside}},  // no level: no threshold
  };
  for (const auto& c : cases) {
    const std::string keys = std::string("Levels=") + c.levels + "\nMaxLevel=" + c.max_level;
    // All cases write to the same all.log, so it is emptied to keep the lines of one case out of
    // the next comparison.
    uled_test::WriteFile(dir / "all.log", "");
    Configure(keys);
    // A separate summary built from the one definition in force. With no source, user or computer
    // filter set, it has to answer a definite Yes or No.
    defs::FilterSummary summary;
    summary.Add(*LogDefs->GlobalDef());
    std::vector<std::string> expected;
    for (int level : {0, 1, 2, 3, 4, 5, 6, 7, kOutside}) {
      const bool taken = std::find(c.taken.begin(), c.taken.end(), level) != c.taken.end();
      const auto l = static_cast<TLogLevel>(level);
      EXPECT_EQ(Enabled(l, "S"), taken) << keys << ", level " << level;
      EXPECT_EQ(summary.Ask(l, "S"), taken ? defs::FilterSummary::Answer::Yes : defs::FilterSummary::Answer::No)
          << keys << ", level " << level;
      // Refused levels are written as well, so the file itself proves that they were turned away.
      WriteLog(l, "S", "event");
      if (taken) expected.push_back(std::to_string(level) + " S : event");
    }
    EXPECT_EQ(Logged(), expected) << keys;
  }
}

TEST_F(format_front, each_thread_sees_changes_made_by_another) {
  Configure("Levels=ERR");
  // Hands the turn back and forth: 1 means the reader has had its first answer, 2 that the filter
  // has been changed. The change therefore reaches a thread that has already seen the old state.
  std::atomic<int> step{0};
  // Only the reader writes to this vector, and the main thread looks at it after join, so it needs
  // no lock.
  std::vector<bool> seen;
  std::thread reader([&] {
    seen.push_back(Enabled(LL_INFO, "T"));
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen.push_back(Enabled(LL_INFO, "T"));
  });
  while (step != 1) std::this_thread::yield();
  {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->GlobalDef()->SetLevels("ERR,INFO");
  }
  // Set after the lock's scope has closed, so the reader's second question finds the change
  // complete and the list unlocked.
  step = 2;
  reader.join();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

// Threads log through the macros while another reconfigures: every line
// that is written is whole and from a definition that took it.
TEST_F(format_front, macros_while_the_definitions_change) {
  Configure("Levels=ERR");
  constexpr int kEvents = 2000;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) {
        ULED_ERR("W", "err {} {}", t, i);
        ULED_DEBUG("W", "debug {} {}", t, i);
      }
    });
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      std::lock_guard<const TLogDefList> lock(*LogDefs);
      // ERR is in both lists, so no error event may be lost, while DEBUG comes and goes and its
      // count is left open.
      LogDefs->GlobalDef()->SetLevels(i % 2 ? "ERR,DEBUG" : "ERR");
    }
  });
  for (std::thread& w : writers) w.join();
  // The changer runs until the writers have finished, so changes go on during all their events.
  // Joining it before setting this flag would never return.
  done = true;
  changer.join();
  int errors = 0;
  for (const std::string& line : Logged()) {
    // rfind with position 0 tests for a prefix. A line that is no whole error line must begin as a
    // DEBUG line, so a torn one fails either here or in the count.
    if (line.rfind("3 W : err ", 0) == 0)
      ++errors;
    else
      EXPECT_EQ(line.rfind("7 W : debug ", 0), 0u) << line;
  }
  // Two writers with 2000 events each must leave exactly 4000 error lines.
  EXPECT_EQ(errors, 2 * kEvents);
}

// A ledger's overridable Log still sees every event, whichever way it comes.
TEST_F(format_front, an_overriding_ledger_sees_events_given_as_views) {
  // The override would hide the base class's other Log overloads; the using-declaration keeps them
  // callable, among them the one-argument form used below.
  struct Recording : TLedger {
    using TLedger::Log;
    void Log(TLogLevel Level, const std::string& SObject, const std::string& Msg) override {
      seen.push_back(std::to_string(Level) + " " + SObject + " " + Msg);
      TLedger::Log(Level, SObject, Msg);
    }
    std::vector<std::string> seen;
  };
  Recording ledger;
  ledger.SetFormat("%m");
  ledger.LogView(3, std::string_view("SourceX").substr(0, 6), "from a view");
  ledger.Log(4, "literal", "message");
  ledger.Log("info");
  // The one-argument form arrives with level 6 and an empty source, hence the two spaces in "6
  // info".
  EXPECT_EQ(ledger.seen, (std::vector<std::string>{"3 Source from a view", "4 literal message", "6  info"}));
}

// ---- format errors found at run time, write errors ------------------------------

TEST_F(format_front, bad_run_time_format_gives_a_marker) {
  Configure();
  const std::string text = "x";
  // Each action is paired with the start its line must have: a type that does not fit, an argument
  // too few and an unclosed brace. fmt::runtime puts off the check of the format until the call,
  // and the marker repeats the format text unexpanded.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { Log(LL_INFO, "S", fmt::runtime("{:d}"), text); }, "6 S : {:d} [format error: "},
      {[&] { Log(LL_INFO, "S", fmt::runtime("{} and {}"), 1); }, "6 S : {} and {} [format error: "},
      {[&] { Log(LL_WARN, "S", fmt::runtime("open {"), 1); }, "4 S : open { [format error: "},
  };
  for (const auto& c : cases) EXPECT_NO_THROW(c.first());
  Log(LL_INFO, "S", fmt::runtime("{} fine"), 1);
  Log(LL_INFO, "S", FMT_STRING("{} checked while compiling"), 2);

  const std::vector<std::string> lines = Logged();
  // An ASSERT, because the lines are indexed below: three markers and two good lines.
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& start = cases[i].second;
    EXPECT_EQ(lines[i].substr(0, start.size()), start);
    // Anything longer than the start plus the closing bracket contains a reason.
    EXPECT_GT(lines[i].size(), start.size() + 1) << "no reason: " << lines[i];
    EXPECT_EQ(lines[i].back(), ']') << lines[i];
  }
  EXPECT_EQ(lines[3], "6 S : 1 fine");
  EXPECT_EQ(lines[4], "6 S : 2 checked while compiling");
}

// One call of an error handler: the file that failed and the number of lines lost with it.
struct TReport {
  std::string file;
  std::size_t lost;
};

class front_errors : public format_front {
 protected:
  // The handlers set by these tests capture local variables that are gone by now, so the handler
  // is taken off first. The base TearDown has to be called by hand, since this one overrides it.
  void TearDown() override {
    SetErrorHandler(nullptr);
    SetDeferredWriting(false);
    format_front::TearDown();
  }
  // [Global] (all.log) and [Log-Other] (other.log) cannot write: a directory
  // stands in place of each. [Log-Errors] takes ERR and WARN.
  void ConfigureTwoBlocked() {
    Configure("",
              "[Log-Errors]\nFileName=errors.log\nLevels=ERR,WARN\nFormat=%l %s : %m\n"
              "[Log-Other]\nFileName=other.log\n");
    // A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(platform::CreateDirectories(dir / "all.log"));
    ASSERT_TRUE(platform::CreateDirectories(dir / "other.log"));
  }
};

TEST_F(front_errors, reach_the_handler_every_definition_logs) {
  ConfigureTwoBlocked();
  std::vector<TReport> reports;
  // Two events and two blocked files make four calls. The handler's own warning also goes to both
  // blocked files, yet must not call the handler again.
  SetErrorHandler([&](const ELogWriteError& e, std::size_t lost) {
    EXPECT_STREQ(e.what(), "Can't write to log file");
    EXPECT_FALSE(e.Reason().empty());
    reports.push_back({e.FileName(), lost});
    // The handler may log; what of it fails goes to the default handler.
    ULED_WARN("Handler", "lost {}", e.FileName().substr(e.FileName().find_last_of(platform::kPathDelim) + 1));
  });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(ULED_ERR("Store", "disk {}", 1));
  EXPECT_NO_THROW(Log(LL_ERR, "Store", "disk {}", 2));
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(reports.size(), 4u);
  const std::string all = dir / "all.log", other = dir / "other.log";
  // Each event reports its failures in the order of the definitions, so even entries are all.log
  // and odd ones other.log.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].file, i % 2 == 0 ? all : other) << i;
    EXPECT_EQ(reports[i].lost, 1u) << i;
  }
  // "disk 1" stands before the handler's lines although all.log failed first: the handler runs
  // only after every definition has had the event.
  EXPECT_EQ(Logged("errors.log"),
            (std::vector<std::string>{"3 Store : disk 1", "4 Handler : lost all.log",
                                      "4 Handler : lost other.log", "3 Store : disk 2",
                                      "4 Handler : lost all.log", "4 Handler : lost other.log"}));
  EXPECT_NE(err.find("uLed: Can't write to log file " + all + ": "), std::string::npos) << err;

  // WriteLog raises as before: the first failure, after every definition.
  try {
    WriteLog(LL_ERR, "Store", "raw");
    ADD_FAILURE() << "WriteLog did not raise";
  } catch (const ELogWriteError& e) {
    EXPECT_EQ(e.FileName(), all);
  }
  EXPECT_EQ(Logged("errors.log").back(), "3 Store : raw");
  // Still four, because WriteLog gives its failure to the caller and not to the handler.
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(front_errors, default_prints_once_a_second_per_file) {
  Configure();
  ASSERT_TRUE(platform::CreateDirectories(dir / "all.log"));
  testing::internal::CaptureStderr();
  // The first failure is printed at once with one line lost; the next two fall within the same
  // second and are only counted.
  for (int i = 0; i < 3; ++i) ULED_ERR("Store", "event {}", i);
  // Waits past the one-second limit, so the fourth failure prints again and reports three lost
  // lines: events 1, 2 and 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ULED_ERR("Store", "event {}", 3);
  std::vector<std::string> lines;
  std::istringstream err(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  const std::string start = "uLed: Can't write to log file " + (dir / "all.log") + ": ";
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, start.size()), start) << line;
  // The second line counts the lines lost since the first.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 14), " (1 line lost)");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 15), " (3 lines lost)");
}

TEST_F(front_errors, deferred_writing_shares_the_handler) {
  ConfigureTwoBlocked();
  std::vector<TReport> reports;
  auto handler = [&](const ELogWriteError& e, std::size_t lost) { reports.push_back({e.FileName(), lost}); };
  SetDeferredErrorHandler(handler);  // the former name
  ULED_ERR("Store", "direct");
  // Without deferred writing both failures are reported before the macro returns.
  ASSERT_EQ(reports.size(), 2u);
  SetErrorHandler(handler);
  SetDeferredWriting(true);
  ULED_ERR("Store", "queued");
  ULED_ERR("Store", "queued too");
  // The flush raises the error and the handler is told as well.
  EXPECT_THROW(FlushLog(), ELogWriteError);
  std::size_t lost = 0;
  // Starts after the two direct reports and adds up the counts, so the test does not depend on how
  // many queued lines one report covers.
  for (std::size_t i = 2; i < reports.size(); ++i) lost += reports[i].lost;
  EXPECT_EQ(lost, 4u);  // two lines for each of the two files
  SetDeferredWriting(false);
  EXPECT_EQ(Logged("errors.log"),
            (std::vector<std::string>{"3 Store : direct", "3 Store : queued", "3 Store : queued too"}));
}

}  // namespace
