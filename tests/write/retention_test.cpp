// Retention: only the newest dated files and archives of a definition stay,
// across day, week and month changes, on both ways of writing, and no file
// that the name pattern did not make is ever removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <uled/deferred.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "test_support.h"
#include "write/retention.h"

using namespace uled;
using uled_test::FakeClock;
using uled_test::TempDir;

namespace {

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Files that look like the pattern's but are not its own, and must stay.
const std::vector<std::string> kDecoys = {"app20240101.log.bak",
                                          "app-old.log",
                                          "app2024011.log.gz",
                                          "app20241301.log",
                                          "app20240100.log",
                                          "application20240101.log",
                                          "app_2024.log",
                                          "app202401x.log",
                                          "app_20240101_120000-00.log",
                                          "app_20240101_250000-000.log",
                                          "notes.txt"};

}  // namespace

// The number to keep includes the file being written. In the first case four old files and the
// current one make five, so with 3 to keep the two oldest go. The current file counts once even if
// the listing holds it already, as in the fourth case, and it stays even when another file bears a
// later date.
TEST(retention, selects_only_the_pattern_s_own) {
  struct Case {
    TRotateMode mode;
    bool archives;
    std::vector<std::string> own;  // made by the pattern, oldest first
    std::string current;
    int keep;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {rmDaily,
       false,
       {"app20240101.log", "app20240102.log", "app20240103.log", "app20240104.log"},
       "app20240105.log",
       3,
       {"app20240101.log", "app20240102.log"}},
      {rmDaily, false, {"app20240101.log", "app20240102.log"}, "app20240103.log", 3, {}},
      {rmDaily, false, {"app20240101.log", "app20240102.log"}, "app20240103.log", 0, {}},  // 0 keeps all
      {rmDaily, false, {"app20240101.log", "app20240102.log"}, "app20240102.log", 1, {"app20240101.log"}},
      // A clock set back: the file written now stays, whatever its date.
      {rmDaily,
       false,
       {"app20240101.log", "app20240309.log"},
       "app20240102.log",
       1,
       {"app20240101.log", "app20240309.log"}},
      {rmWeekly,
       false,
       {"app2024015.log", "app2024021.log", "app2024022.log"},
       "app2024023.log",
       2,
       {"app2024015.log", "app2024021.log"}},
      {rmMonthly,
       false,
       {"app202311.log", "app202312.log", "app202401.log"},
       "app202402.log",
       3,
       {"app202311.log"}},
      {rmSize,
       true,
       {"app_20240101_235959-999.log", "app_20240102_000000-000.log", "app_20240102_000000-001.log"},
       "app_20240102_000000-001.log",
       2,
       {"app_20240101_235959-999.log"}},
  };
  for (const Case& c : cases) {
    // The decoys are mixed into each case, so a pattern that is too loose fails in every mode.
    // Some only just miss it: month 13, day 00, hour 25, or two digits of milliseconds instead of
    // three.
    std::vector<std::string> names = kDecoys;
    names.insert(names.end(), c.own.begin(), c.own.end());
    std::reverse(names.begin(), names.end());  // directories list in no order
    // The result is sorted before comparing, as the order of removal is not part of the contract;
    // the expected lists must therefore be written in ascending order.
    EXPECT_EQ(Sorted(uled::write::SelectForRemoval(names, "app", ".log", c.mode, c.archives, c.current, c.keep)),
              c.removed)
        << c.current << " keep " << c.keep;
  }
}

namespace {

// Runs a whole configuration through WriteLog, once written directly and once through the writer
// thread, since both ways have to remove the same files.
class retention_files : public ::testing::TestWithParam<bool> {  // deferred writing or not
 protected:
  // The definitions and the writing mode are global to the process. Left in place, they would take
  // the events of the next test and send them to a directory of this one. The list serves as its
  // own mutex and is held while it is emptied.
  void TearDown() override {
    SetDeferredWriting(false);
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    LogDefs->Reset();
  }
  // The extra keys follow the fixed ones and so belong to the [Global] section; each must end with
  // a line feed. The configuration lies in the log directory itself, so listings of that directory
  // contain app.ini.
  void Load(const TempDir& dir, const std::string& keys) {
    uled_test::WriteFile(dir / "app.ini",
                         "[Global]\nPath=" + dir.path() + "\nFileName=app.log\nFormat=%m\n" + keys);
    LoadLogConfig(dir / "app.ini");
    SetDeferredWriting(GetParam());
  }
  // The flush makes the line reach its file before the test moves the clock or reads the
  // directory.
  void Write(const std::string& msg) {
    WriteLog(6, "t", msg);
    if (GetParam()) FlushLog();
  }
};

}  // namespace

// Each case passes through more periods than the three files it may keep. Weekly, for example,
// makes app2024015, 021, 022 and 023, and the first has to go although it belongs to another
// month. In the monthly case January 1 and 31 share one file, so five steps make four files.
TEST_P(retention_files, newest_dated_files_stay) {
  struct Step {
    int year, month, day;
  };
  struct Case {
    const char* rotate;
    std::vector<Step> steps;
    std::vector<std::string> left;  // besides the decoys
  };
  const Case cases[] = {
      {"Daily",
       {{2024, 2, 27}, {2024, 2, 28}, {2024, 2, 29}, {2024, 3, 1}, {2024, 3, 2}},
       {"app20240229.log", "app20240301.log", "app20240302.log"}},
      {"Weekly",
       {{2024, 1, 29}, {2024, 2, 1}, {2024, 2, 8}, {2024, 2, 15}},
       {"app2024021.log", "app2024022.log", "app2024023.log"}},
      {"Monthly",
       {{2023, 11, 30}, {2023, 12, 31}, {2024, 1, 1}, {2024, 1, 31}, {2024, 2, 1}},
       {"app202312.log", "app202401.log", "app202402.log"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& d : kDecoys) uled_test::WriteFile(dir / d, "keep me");
    // The clock is set before the configuration is loaded, so the real date cannot get into a file
    // name.
    FakeClock clock(c.steps[0].year, c.steps[0].month, c.steps[0].day);
    Load(dir, std::string("Rotate=") + c.rotate + "\nKeepFiles=3\n");
    for (const Step& s : c.steps) {
      // Late comes before early: the clock runs backwards within one day, which must neither start
      // another file nor remove one.
      FakeClock::Set(s.year, s.month, s.day, 23, 59, 59);
      Write("late");
      FakeClock::Set(s.year, s.month, s.day, 0, 0, 1);  // back within the same period: nothing more goes
      Write("early");
    }
    std::vector<std::string> expected = kDecoys;
    expected.insert(expected.end(), c.left.begin(), c.left.end());
    expected.push_back("app.ini");
    EXPECT_EQ(Sorted(uled_test::ListDir(dir.path())), Sorted(expected)) << c.rotate;
    // The last file is reached by the last step alone, so it holds exactly that step's two lines,
    // in the order written.
    EXPECT_EQ(uled_test::ReadFile(dir / c.left.back()), "late\r\nearly\r\n") << c.rotate;
    for (const std::string& d : kDecoys) EXPECT_EQ(uled_test::ReadFile(dir / d), "keep me") << d;
  }
}

// A number as Rotate is a size cap. The 400 lines have 48 to 50 bytes each, 19890 in all, so a
// file capped at 1024 bytes is trimmed many times and far more than two archives are made along
// the way.
TEST_P(retention_files, newest_archives_stay) {
  TempDir dir;
  for (const std::string& d : kDecoys) uled_test::WriteFile(dir / d, "keep me");
  // Time moves by itself, so that successive archives get different stamps.
  FakeClock clock(2024, 3, 15, 14, 0, 0, 0, /*stepMs=*/7);
  Load(dir, "Rotate=1024\nArchiveTrimmed=1\nKeepArchives=2\n");
  std::string all;
  for (int i = 0; i < 400; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(40, '.');
    all += line + "\r\n";
    Write(line);
  }
  std::vector<std::string> archives;
  // Counts only archives: app_, a stamp of 19 characters and .log make 27. One decoy, with the
  // hour 25, has the same length and start and is left out by name.
  for (const std::string& name : uled_test::ListDir(dir.path()))
    if (name.size() == 27 && name.compare(0, 4, "app_") == 0 &&
        std::find(kDecoys.begin(), kDecoys.end(), name) == kDecoys.end())
      archives.push_back(name);
  // The stamps have a fixed width, so sorting by name is sorting by age and the older archive
  // comes first in the text joined below.
  archives = Sorted(archives);
  ASSERT_EQ(archives.size(), 2u) << ::testing::PrintToString(uled_test::ListDir(dir.path()));
  // The two newest archives and the file hold the last lines, in order.
  const std::string kept = uled_test::ReadFile(dir / archives[0]) + uled_test::ReadFile(dir / archives[1]) +
                           uled_test::ReadFile(dir / "app.log");
  // Stops the test here if too much was kept, because the unsigned subtraction below would wrap
  // round.
  ASSERT_LE(kept.size(), all.size());
  // What is left has to be an unbroken end of everything logged: a line lost, doubled or out of
  // order at a cut breaks the match.
  EXPECT_EQ(kept, all.substr(all.size() - kept.size()));
  EXPECT_GT(kept.size(), 2000u);
  for (const std::string& d : kDecoys) EXPECT_EQ(uled_test::ReadFile(dir / d), "keep me") << d;
}

INSTANTIATE_TEST_SUITE_P(, retention_files, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "deferred" : "direct";
                         });
