// A log definition: text properties, filters and the user/computer rules.
#include <gtest/gtest.h>

#include <uled/log_def.h>
#include "test_support.h"

using namespace uled;
using uled_test::kDelim;
using uled_test::ReadFile;
using uled_test::Rooted;
using uled_test::TempDir;

// A new definition accepts everything and writes no file until path and name are set.
TEST(log_def, new_one_accepts_all_and_writes_only_with_path_and_name) {
  TempDir dir;
  // The relative "logs" below resolves against the current directory, and a stray file from the
  // events logged without a path would show up in this listing.
  ASSERT_TRUE(uled_test::ChangeDir(dir.path()));
  TLogDef def;
  EXPECT_EQ(def.Format(), "%t %l %s %c %u : %m");
  EXPECT_EQ(def.Rotate(), "None");
  EXPECT_TRUE(def.Accepts(7, "any", "one", "where"));
  int calls = 0;
  // Counts each accepted event, whether or not a file is written, so the test can tell "no file"
  // from "event dropped".
  def.Ledger().OnLog = [&](TLedger&, TLogLevel, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) { ++calls; };
  def.Log(6, "S", "", "", "m");
  def.SetFileName("late.log");  // stored, but without a Path the ledger gets no file
  def.Log(6, "S", "", "", "m");
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(uled_test::ListDir(dir.path()).empty());

  def.SetPath("logs");  // relative: against the current directory
  EXPECT_EQ(def.Path(), platform::CurrentDir() + kDelim + "logs" + kDelim);
  def.SetFormat("%m");
  def.Log(6, "S", "", "", "written");
  EXPECT_EQ(ReadFile(dir / "logs/late.log"), "written\r\n");

  // Either half missing is enough to stop file output: first the name is empty with a path set,
  // then the reverse. Both events still reach OnLog, so the count ends at 2 + 1 + 2 = 5.
  def.SetFileName("");
  def.Log(6, "S", "", "", "nowhere");
  def.SetFileName("late.log");
  def.SetPath("");
  def.Log(6, "S", "", "", "nowhere");
  EXPECT_EQ(ReadFile(dir / "logs/late.log"), "written\r\n");
  EXPECT_EQ(calls, 5);
}

TEST(log_def, path_is_stored_absolute_with_a_trailing_delimiter) {
  TempDir dir;
  ASSERT_TRUE(uled_test::ChangeDir(dir.path()));
  // Expected paths are built from CurrentDir, not dir.path(), so they hold even if the two spell
  // the directory differently.
  const std::string cwd = platform::CurrentDir();
  TLogDef def;
  const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {Rooted("/var/log"), Rooted("/var/log/")},
      {Rooted("/var/log/"), Rooted("/var/log/")},
      {"a/./b/../c", cwd + kDelim + "a" + kDelim + "c" + kDelim},
      {".", cwd + kDelim},
      {"", ""},
#ifdef _WIN32
      {"D:/var//log", "D:\\var\\log\\"},
      {"D:\\var\\log\\..\\tmp", "D:\\var\\tmp\\"},
      {"\\var\\log", cwd.substr(0, 2) + "\\var\\log\\"},  // the current drive
#endif
  };
  // One definition serves all cases, so the empty text must also clear the path left by the case
  // before it. It stays empty instead of becoming the current directory, unlike ".".
  for (const auto& c : cases) {
    def.SetPath(c.given);
    EXPECT_EQ(def.Path(), c.stored) << c.given;
  }
  // A directory given in the file name is joined to the path, and the rest is split at the
  // extension: "/x/" with "sub/f.txt" gives "/x/sub/", "f" and ".txt".
  def.SetPath(Rooted("/x"));
  def.SetFileName("sub/f.txt");
  EXPECT_EQ(def.Ledger().FilePath(), Rooted("/x/sub/"));
  EXPECT_EQ(def.Ledger().FileBase(), "f");
  EXPECT_EQ(def.Ledger().FileExt(), ".txt");
}

// Mode words match in any case; numbers may be decimal or hex with "$" or "0x", and small ones are
// raised to 1024. Text that is neither keeps a mode already set but drops a size limit: "-1" after
// "Daily" leaves "Daily", while "-5" after "5000" gives "None".
TEST(log_def, rotate_texts) {
  const struct {
    const char* before;  // set first
    const char* text;
    const char* reads;
    // -1 means no size limit, which holds for the time modes as well as for "None".
    std::int32_t max;
  } cases[] = {
      {"None", "daily", "Daily", -1},
      {"None", "WEEKLY", "Weekly", -1},
      {"None", "Monthly", "Monthly", -1},
      {"Daily", "none", "None", -1},
      {"None", "0", "1024", 1024},
      {"None", "500", "1024", 1024},
      {"None", "1500", "1500", 1500},
      {"None", "$800", "2048", 2048},
      {"None", "0x1000", "4096", 4096},
      {"Daily", "-1", "Daily", -1},
      {"Weekly", "", "Weekly", -1},
      {"Monthly", "Daily ", "Monthly", -1},  // a trailing blank: no mode word, no number
      {"5000", "-5", "None", -1},
      {"5000", "", "None", -1},
      {"5000", "Daily ; comment", "None", -1},
      {"None", "99999999999", "None", -1},
      {"Daily", "2000", "2000", 2000},
  };
  for (const auto& c : cases) {
    TLogDef def;
    def.SetRotate(c.before);
    def.SetRotate(c.text);
    EXPECT_EQ(def.Rotate(), c.reads) << c.before << " then " << c.text;
    EXPECT_EQ(def.Ledger().MaxSize(), c.max) << c.text;
  }
}

TEST(log_def, format_writes_through_to_the_ledger) {
  TLogDef def;
  def.SetFormat("%m!");
  EXPECT_EQ(def.Ledger().Format(), "%m!");
  def.SetFormat("");
  EXPECT_EQ(def.Format(), "%t %l %s %c %u : %m");
}

// A list that names no known level, such as "3", rejects everything; only an empty list lets all
// levels through, even 8 and 255.
TEST(log_def, level_filter_matches_by_name) {
  const struct {
    const char* levels;
    std::vector<int> pass;
  } cases[] = {
      {"ERR,CRIT", {2, 3}},
      {"err, crit", {2, 3}},
      {"ERR CRIT", {2, 3}},
      {"3", {}},
      {"VERBOSE", {}},
      {"DEBUG", {7}},
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 255}},
  };
  for (const auto& c : cases) {
    TLogDef def;
    def.SetLevels(c.levels);
    std::vector<int> passed;
    for (int level : {0, 1, 2, 3, 4, 5, 6, 7, 8, 255})
      if (def.Accepts(static_cast<TLogLevel>(level), "s", "u", "c")) passed.push_back(level);
    EXPECT_EQ(passed, c.pass) << c.levels;
  }
}

TEST(log_def, name_filters) {
  TLogDef def;
  def.SetSObjects("Thread1");
  EXPECT_TRUE(def.Accepts(6, "thread1", "u", "c"));
  EXPECT_FALSE(def.Accepts(6, "Thread10", "u", "c"));
  EXPECT_FALSE(def.Accepts(6, "", "u", "c"));
  // The trailing comma adds an empty name to the list, which is what lets an event without a
  // source pass.
  def.SetSObjects("Thread1,");
  EXPECT_TRUE(def.Accepts(6, "", "u", "c"));

  // Cleared first, or the source "s" would be rejected before the user filter could decide.
  def.SetSObjects("");
  def.SetUsers("alice bob");
  EXPECT_EQ(def.Users().Count(), 2u);
  EXPECT_TRUE(def.Accepts(6, "s", "BOB", "c"));
  EXPECT_FALSE(def.Accepts(6, "s", "carol", "c"));
  // Quotes keep the comma and the blank inside a single name.
  def.SetUsers("\"Doe, John\"");
  EXPECT_TRUE(def.Accepts(6, "s", "doe, john", "c"));

  def.SetUsers("");
  def.SetComputers("PC1");
  EXPECT_TRUE(def.Accepts(6, "s", "u", "pc1"));
  EXPECT_FALSE(def.Accepts(6, "s", "u", "PC2"));
}

TEST(log_def, accepted_events_user_and_computer_stay_with_ledger) {
  TempDir dir;
  TLogDef def;
  def.SetPath(dir.path());
  def.SetFileName("u.log");
  def.SetFormat("%u@%c %m");
  def.Ledger().UserName = "me";
  def.Ledger().ComputerName = "HERE";
  // "me" has to be listed: an event without a user is checked against the ledger's own UserName.
  def.SetUsers("me,guest");

  def.Log(6, "s", "intruder", "", "rejected");  // filtered out: nothing changes
  EXPECT_EQ(def.Ledger().UserName, "me");
  def.Log(6, "s", "", "", "own names");
  // Names that are not empty replace the ledger's, and later events with empty names inherit them.
  def.Log(6, "s", "guest", "THERE", "from guest");
  def.Log(6, "s", "", "", "keeps guest");
  EXPECT_EQ(def.Ledger().UserName, "guest");
  EXPECT_EQ(def.Ledger().ComputerName, "THERE");
  def.SetUsers("me");  // filtered against the kept name now
  def.Log(6, "s", "", "", "rejected as guest");
  EXPECT_EQ(ReadFile(dir / "u.log"),
            "me@HERE own names\r\nguest@THERE from guest\r\nguest@THERE keeps guest\r\n");
}
