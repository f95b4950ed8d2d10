// The demo's building blocks: the ini writer, the help file and the event
// generator thread.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "demo_test_support.h"
#include "help_file.h"
#include "ini_writer.h"
#include <uled/errors.h>
#include <uled/log_config.h>

namespace {

using leddemo::EDemoError;
using leddemo::TLogThread;
using uled_test::TempDir;

// ---- text lines and the ini writer ------------------------------------------------

TEST(TextLines, SplitAtEveryKindOfLineBreakWithoutATrailingEmptyLine) {
  using V = std::vector<std::string>;
  // An empty text has no lines at all, not one empty line.
  EXPECT_EQ(leddemo::SplitLines(""), V{});
  EXPECT_EQ(leddemo::SplitLines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(leddemo::SplitLines("a\nb"), (V{"a", "b"}));
  // Each lone CR is a break of its own, so "\r\r" leaves an empty line between a and b. Of the
  // final "\n\n", the first ends b and the second ends an empty line that is kept; only the
  // nothing after the last break is dropped.
  EXPECT_EQ(leddemo::SplitLines("a\r\rb\n\n"), (V{"a", "", "b", ""}));
  // Joining puts a break after the last line too, which is why splitting must not report a
  // trailing empty line: otherwise each load and save would add one.
  EXPECT_EQ(leddemo::JoinLinesCrLf({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(TextLines, SaveAndLoadRoundTripWithCrLf) {
  TempDir dir;
  const std::string file = dir / "t.ini";
  leddemo::SaveLinesToFile({"[Global]", "", "Path=x"}, file);
  EXPECT_EQ(uled_test::ReadFile(file), "[Global]\r\n\r\nPath=x\r\n");
  EXPECT_EQ(leddemo::LoadLinesFromFile(file), (std::vector<std::string>{"[Global]", "", "Path=x"}));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(leddemo::LoadLinesFromFile(dir / "missing"), EDemoError);
  // The parent directories do not exist, so the file can't be created, and saving must report that
  // instead of making them.
  EXPECT_THROW(leddemo::SaveLinesToFile({"x"}, dir / "no/such/dir"), EDemoError);
}

TEST(TextLines, SavingDoesNotFollowALinkInPlaceOfTheFile) {
  TempDir dir;
  uled_test::WriteFile(dir / "victim", "keep");
  // The link leads to an existing, writable file, so an ordinary open for writing would succeed
  // and replace "keep". The test therefore needs both the exception and the unchanged content.
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  EXPECT_THROW(leddemo::SaveLinesToFile({"x"}, dir / "link"), EDemoError);
  EXPECT_EQ(uled_test::ReadFile(dir / "victim"), "keep");
}

// Each case sets Path in [Global] to /new and compares the whole text, so a change to any other
// line fails as well. In the second case "  path = old ; x" becomes "  path =/new": everything up
// to the equals sign stays as typed, and everything after it, the trailing comment included, is
// replaced.
TEST(IniWriter, SetsOneKeyAndLeavesEveryOtherLineAlone) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    V before;
    V after;
  };
  const Case cases[] = {
      {"replaces the value in place",
       {"[Global]", "Path=v:\\work\\log", "FileName=Global.log", "", "[Log-A]", "Path=a"},
       {"[Global]", "Path=/new", "FileName=Global.log", "", "[Log-A]", "Path=a"}},
      {"matches section and key without regard to case or blanks",
       {"; comment", " [ global ] ", "  path = old ; x", "Other=1"},
       {"; comment", " [ global ] ", "  path =/new", "Other=1"}},
      {"leaves the same key of other sections and comments alone",
       {"[Log-X]", "Path=x", "[Global]", ";Path=c", "FileName=f", "Path=old"},
       {"[Log-X]", "Path=x", "[Global]", ";Path=c", "FileName=f", "Path=/new"}},
      {"changes only the first of two such keys",
       {"[Global]", "Path=1", "Path=2"},
       {"[Global]", "Path=/new", "Path=2"}},
      {"adds a missing key after the section's last filled line",
       {"[Global]", "FileName=f", "", "[Log-A]", "Path=a"},
       {"[Global]", "FileName=f", "Path=/new", "", "[Log-A]", "Path=a"}},
      {"adds a missing section at the end",
       {"[Log-A]", "Path=a"},
       {"[Log-A]", "Path=a", "[Global]", "Path=/new"}},
      {"works on an empty text", {}, {"[Global]", "Path=/new"}},
  };
  for (const Case& c : cases) {
    // A copy, because WriteIniString edits the lines in place and the cases are const.
    V lines = c.before;
    leddemo::WriteIniString(lines, "Global", "Path", "/new");
    EXPECT_EQ(lines, c.after) << c.what;
  }
}

TEST(IniWriter, WritesTheFileBackWithCrLf) {
  TempDir dir;
  const std::string file = dir / "x.ini";
  // The line breaks are mixed on purpose: the file is split and joined as a whole, so lines that
  // were not edited come back with CRLF too. The blank in the value is written as it is, without
  // quotes.
  uled_test::WriteFile(file, "[Global]\nPath=old\n\n[Log-A]\r\nFileName=a\r\n");
  leddemo::WriteIniFileString(file, "Global", "Path", "/exe dir");
  EXPECT_EQ(uled_test::ReadFile(file), "[Global]\r\nPath=/exe dir\r\n\r\n[Log-A]\r\nFileName=a\r\n");
}

// ---- the help file ------------------------------------------------------------------

TEST(HelpFile, TopicsAreFoundByContextNumber) {
  // Covers the edges of the format: text before the first header belongs to no topic, only a
  // number in brackets starts one, and the last topic has neither title nor text.
  const auto topics = leddemo::ParseHelpText(
      "preamble\n[1] One\nfirst\n\n[205]  Main topic\nline a\n\n  line b\n\n[x] not a header\n[7]\n");
  // Topics keep the order of the file, here 1, 205, 7, and are not sorted by number.
  ASSERT_EQ(topics.size(), 3u);
  EXPECT_EQ(topics[0].Context, 1);
  EXPECT_EQ(topics[0].Title, "One");
  EXPECT_EQ(topics[0].Text, "first");
  EXPECT_EQ(topics[1].Context, 205);
  EXPECT_EQ(topics[1].Title, "Main topic");
  // Blank lines and indentation inside a topic survive, while the blank line before the next
  // header is cut, as in topic 1 above.
  EXPECT_EQ(topics[1].Text, "line a\n\n  line b\n\n[x] not a header");
  EXPECT_EQ(topics[2].Context, 7);
  EXPECT_EQ(topics[2].Title, "");
}

TEST(HelpFile, MissingFileOrTopicNamesTheFile) {
  TempDir dir;
  const std::string file = dir / "oled.hlp";
  try {
    leddemo::LoadHelpTopic(file, 205);
    // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW because
    // the message itself is compared.
    FAIL() << "no error for a missing file";
  } catch (const EDemoError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open help file " + file);
  }
  // The file can now be opened but has no topic 205, so the error comes from the search and not
  // from the open.
  uled_test::WriteFile(file, "[204] Other\ntext\n");
  try {
    leddemo::LoadHelpTopic(file, 205);
    FAIL() << "no error for a missing topic";
  } catch (const EDemoError& e) {
    EXPECT_EQ(std::string(e.what()), "Help topic 205 not found in " + file);
  }
}

TEST(HelpFile, TheShippedFileBesideTheProgramExplainsTheDemo) {
  const leddemo::THelpTopic topic = leddemo::LoadHelpTopic(LEDDEMO_SHIPPED_HELP, 205);
  EXPECT_FALSE(topic.Title.empty());
  EXPECT_NE(topic.Text.find("Process Ini File"), std::string::npos);
  EXPECT_NE(topic.Text.find("Some event"), std::string::npos);
  // What the program does now: Stop is immediate, the keys, the tab's 1 MiB.
  for (const char* part :
       {"stops at once", "Alt+1", "Alt+2", "Ctrl+Return", "F1", "1 MiB", "Copy Whole Text"})
    EXPECT_NE(topic.Text.find(part), std::string::npos) << part;
  EXPECT_EQ(topic.Text.find("current second"), std::string::npos);
}

// ---- the event generator ----------------------------------------------------------

// Points the library's global log at `dir`/g.log, "source|level|message".
void LogInto(const TempDir& dir, const std::string& extra = "") {
  // The extra text follows the [Global] section, so a caller can append whole sections that define
  // further logs. A line in g.log then looks like "Gen|3|Some event 1".
  uled_test::WriteFile(dir / "logdef.ini",
                       "[Global]\nPath=" + dir.path() + "\nFileName=g.log\nFormat=%s|%l|%m\n" + extra);
  uled::LoadLogConfig(dir / "logdef.ini");
}

TEST(LogThread, SendsNumberedEventsAndAStopCutsThePauseShort) {
  TempDir dir;
  LogInto(dir);
  const std::string log = dir / "g.log";
  // Declared after the directory, so that on an early return from a failed ASSERT the thread is
  // destroyed first, while its log directory is still there.
  auto thread = std::make_unique<TLogThread>();
  thread->SObject = "Gen";
  thread->Start();
  ASSERT_TRUE(leddemo_test::WaitUntil([&] { return leddemo_test::CompleteLines(log).size() >= 2; }, 10000));
  // The thread now pauses after its latest event (or, on a slow machine,
  // has just begun the next one): the stop ends the pause, and no event
  // follows it.
  const auto asked = std::chrono::steady_clock::now();
  thread->Terminate();
  ASSERT_TRUE(leddemo_test::WaitUntil([&] { return thread->Finished(); }, 5000));
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, std::chrono::milliseconds(500));
  // Counted after the thread has finished and not before the stop, since an event already under
  // way at the stop may still be written.
  const std::size_t sent = leddemo_test::CompleteLines(log).size();
  thread.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto lines = leddemo_test::CompleteLines(log);
  ASSERT_EQ(lines.size(), sent);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "Gen|level|Some event N"
    const std::string& line = lines[i];
    // Guards the accesses below: line[4] must exist, and substr(5) throws on a shorter line.
    ASSERT_GT(line.size(), 5u) << line;
    EXPECT_EQ(line.substr(0, 4), "Gen|");
    EXPECT_GE(line[4], '0');
    EXPECT_LE(line[4], '7');
    EXPECT_EQ(line.substr(5), "|Some event " + std::to_string(i + 1));
  }
}

// The course is: event 1 reaches both logs, the lock is taken during the pause, event 2 reaches
// g.log and blocks on held.log, the stop is asked for, the lock goes, and event 2 is completed.
// The final counts depend on the lock being taken before event 2 gets to held.log.
TEST(LogThread, AStopDuringAHeldWriteReturnsAndTheWriteEndsAfter) {
  TempDir dir;
  LogInto(dir, "[Log-Held]\nFileName=held.log\nFormat=%m\n");
  const std::string global = dir / "g.log", held = dir / "held.log";
  auto thread = std::make_unique<TLogThread>();
  thread->SObject = "Gen";
  thread->Start();
  ASSERT_TRUE(leddemo_test::WaitUntil([&] { return leddemo_test::CompleteLines(held).size() >= 1; }, 10000));
  uled_test::HeldOpen lock(held, uled_test::HeldOpen::Write);  // as `flock -x held.log` would
  ASSERT_TRUE(lock.ok());
  // Caught in a write: the global log, written first, has an event that the
  // held file has not.
  ASSERT_TRUE(leddemo_test::WaitUntil(
      [&] { return leddemo_test::CompleteLines(global).size() > leddemo_test::CompleteLines(held).size(); },
      10000));
  // True reports the write still running; the call returns without waiting for it, which the
  // unfinished thread below confirms.
  EXPECT_TRUE(thread->Terminate());  // a write is under way
  EXPECT_FALSE(thread->Finished());
  // Must come before the wait, as the blocked write is what keeps the thread from finishing.
  lock.Release();
  ASSERT_TRUE(leddemo_test::WaitUntil([&] { return thread->Finished(); }, 5000));
  thread.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The write ended with its line; nothing followed it.
  EXPECT_EQ(leddemo_test::CompleteLines(held), (std::vector<std::string>{"Some event 1", "Some event 2"}));
  EXPECT_EQ(leddemo_test::CompleteLines(global).size(), 2u);
}

TEST(LogThread, AThreadStoppedBeforeItsBodyBeginsSendsNothing) {
  TempDir dir;
  LogInto(dir);
  {
    TLogThread never;  // never started: released without waiting
  }
  TLogThread thread;
  thread.SObject = "Gen";
  // Stopping before starting is the point here: the request must outlast Start, and the thread
  // must still report itself finished.
  thread.Terminate();
  thread.Start();
  ASSERT_TRUE(leddemo_test::WaitUntil([&] { return thread.Finished(); }, 5000));
  // Loading the configuration does not create the file, so its absence shows that no event was
  // written.
  EXPECT_FALSE(uled_test::Exists(dir / "g.log"));
}

TEST(LogThread, AnErrorOutOfWriteLogEndsTheBodyAndTellsTheOwnerWhy) {
  TempDir dir;
  // A directory can't be opened for writing even by root, whereas a file without write permission
  // could be.
  ASSERT_EQ(mkdir((dir / "taken.log").c_str(), 0700), 0);
  // The second log's file is a directory: every write to it fails.
  LogInto(dir, "[Log-Broken]\nFileName=taken.log\n");
  // The callback runs on the generator's thread, so the mutex covers both variables it fills. All
  // three are declared before the thread and so outlive it.
  std::mutex lock;
  std::vector<std::string> told;
  std::thread::id toldOn;
  TLogThread thread;
  thread.SObject = "Gen";
  thread.OnError = [&](const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    told.push_back(message);
    toldOn = std::this_thread::get_id();
  };
  thread.Start();
  ASSERT_TRUE(leddemo_test::WaitUntil([&] { return thread.Finished(); }, 30000));
  // The body ended because of the error, which must not look like a requested stop.
  EXPECT_FALSE(thread.Terminated());
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], thread.ErrorMessage());
    EXPECT_NE(toldOn, std::this_thread::get_id());  // on the generator's own thread
  }
  // A result of 0 from rfind with position 0 means the message starts with this text; the file and
  // reason may follow.
  EXPECT_EQ(thread.ErrorMessage().rfind("Can't write to log file", 0), 0u) << thread.ErrorMessage();
  // The event reached the global log, the first in line, and no other followed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto lines = leddemo_test::CompleteLines(dir / "g.log");
  ASSERT_EQ(lines.size(), 1u);
  // Searched for instead of compared whole, because the level in front depends on how many draws
  // the process has made before.
  EXPECT_NE(lines[0].find("|Some event 1"), std::string::npos);
}

// The error text names the file and the reason where the error knows them.
TEST(LogThread, ErrorTextNamesTheFileAndTheReasonWhenKnown) {
  // An exception_ptr lets one table hold unrelated types, even a thrown int that has no what().
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(uled::ELogWriteError("/logs/a.log", "Permission denied")),
       "Can't write to log file /logs/a.log: Permission denied"},
      {std::make_exception_ptr(uled::ELogWriteError()), "Can't write to log file"},
      {std::make_exception_ptr(std::runtime_error("Out of paper")), "Out of paper"},
      {std::make_exception_ptr(42), "Unknown error"},
  };
  for (const Case& c : cases) EXPECT_EQ(TLogThread::ErrorText(c.error), c.text);
}

TEST(LogThread, LevelsAreUniformOverZeroToSeven) {
  // Draws here advance the process's generator; this test runs in a process
  // of its own under ctest.
  int counts[8] = {};
  const int draws = 80000;
  for (int i = 0; i < draws; ++i) {
    const int level = TLogThread::NextLevel();
    // Fatal, because the level indexes counts right after.
    ASSERT_GE(level, 0);
    ASSERT_LE(level, 7);
    ++counts[level];
  }
  for (int level = 0; level < 8; ++level) {
    // Each level is expected 80000 / 8 = 10000 times and may lie between 9401 and 10599. The
    // standard deviation is about 94, so a uniform generator stays well inside.
    EXPECT_GT(counts[level], draws / 8 - 600) << level;
    EXPECT_LT(counts[level], draws / 8 + 600) << level;
  }
}

constexpr int kDrawsPerThread = 100000;

// Levels drawn by a helper process, in the order the helper prints them.
std::vector<int> DrawnLevels(const char* helper) {
  TempDir dir;
  auto child = leddemo_test::StartHelper(helper, dir.path());
  const auto result = leddemo_test::FinishHelper(*child);
  // EXPECT and not ASSERT, since a fatal check can only be used in a function returning void.
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<int> levels;
  // Every level is a single digit, so the output needs no separators; the closing line break is
  // skipped here.
  for (char c : result.out)
    if (c >= '0' && c <= '7') levels.push_back(c - '0');
  return levels;
}

TEST(LogThread, EveryProcessDrawsTheSameLevelsAndTwoThreadsShareThem) {
  // Two fresh processes draw the same sequence.
  const std::vector<int> first = DrawnLevels("draw-levels");
  ASSERT_EQ(first.size(), 2u * kDrawsPerThread);
  EXPECT_EQ(DrawnLevels("draw-levels"), first);
  // Two threads drawing at once from a fresh process's generator together
  // get the same values: nothing is lost or drawn twice.
  std::vector<int> shared = DrawnLevels("draw-levels-two-threads");
  ASSERT_EQ(shared.size(), 2u * kDrawsPerThread);
  // Which thread gets which value varies from run to run, so only the sorted values are
  // comparable. A lost or repeated draw would shift the later ones and show up as different
  // counts.
  std::vector<int> sortedFirst = first;
  std::sort(sortedFirst.begin(), sortedFirst.end());
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(shared, sortedFirst);
}

int DrawLevels(const std::string&) {
  for (int i = 0; i < 2 * kDrawsPerThread; ++i) std::printf("%d", TLogThread::NextLevel());
  std::printf("\n");
  return 0;
}
// The name must match the one given to StartHelper. Registration happens before main, which looks
// the helper up and runs it in place of the tests, so no test has drawn a level first.
leddemo_test::RegisterHelper drawLevels("draw-levels", &DrawLevels);

int DrawLevelsOnTwoThreads(const std::string&) {
  // Each thread fills its own vector, leaving the generator as the only thing they share.
  std::vector<int> a, b;
  std::thread ta([&] {
    for (int i = 0; i < kDrawsPerThread; ++i) a.push_back(TLogThread::NextLevel());
  });
  std::thread tb([&] {
    for (int i = 0; i < kDrawsPerThread; ++i) b.push_back(TLogThread::NextLevel());
  });
  // Both joins must come before the vectors are read.
  ta.join();
  tb.join();
  for (int v : a) std::printf("%d", v);
  for (int v : b) std::printf("%d", v);
  std::printf("\n");
  return 0;
}
leddemo_test::RegisterHelper drawLevelsOnTwoThreads("draw-levels-two-threads", &DrawLevelsOnTwoThreads);

}  // namespace
