// File names by rotation mode, the setters of the mode and the size cap, and
// archive names.
#include <gtest/gtest.h>

#include <uled/ledger.h>
#include "test_support.h"

using namespace uled;
using uled_test::FakeClock;
using uled_test::Rooted;
using uled_test::TempDir;

// The archive name builds on the file name of the current period, so in the dated modes the date
// shows twice: under rmDaily app.log becomes app20240315.log and its archive
// app20240315_20240315_142501-123.log. The stamp is date, time and milliseconds.
TEST(file_name, names_by_mode_with_and_without_archive_flag) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  TempDir dir;
  TLedger ledger(dir / "app.log");
  const std::string p = dir.path() + uled_test::kDelim;
  struct Case {
    TRotateMode mode;
    const char* plain;
    const char* archive;
  } cases[] = {
      {rmNone, "app.log", "app_20240315_142501-123.log"},
      {rmSize, "app.log", "app_20240315_142501-123.log"},
      {rmDaily, "app20240315.log", "app20240315_20240315_142501-123.log"},
      {rmWeekly, "app2024033.log", "app2024033_20240315_142501-123.log"},
      {rmMonthly, "app202403.log", "app202403_20240315_142501-123.log"},
  };
  // One ledger goes through all the modes, so a name kept from the mode before would show up here.
  for (const auto& c : cases) {
    ledger.SetRotate(c.mode);
    EXPECT_EQ(ledger.GetLogFileName(false), p + c.plain) << int(c.mode);
    EXPECT_EQ(ledger.GetLogFileName(true), p + c.archive) << int(c.mode);
  }
}

// The week digit is (day - 1) / 7 + 1, counted from the first of the month whatever its weekday:
// day 7 gives 1, day 8 gives 2, and days 29 to 31 give a short week 5.
TEST(file_name, week_of_the_month_at_its_boundaries) {
  FakeClock clock(2024, 1, 1);
  TLedger ledger(Rooted("/logs/w.log"));
  ledger.SetRotate(rmWeekly);
  const struct {
    int month, day;
    const char* name;
  } cases[] = {
      {1, 1, "/logs/w2024011.log"},  {1, 7, "/logs/w2024011.log"},  {1, 8, "/logs/w2024012.log"},
      {1, 14, "/logs/w2024012.log"}, {1, 15, "/logs/w2024013.log"}, {1, 21, "/logs/w2024013.log"},
      {1, 22, "/logs/w2024014.log"}, {1, 28, "/logs/w2024014.log"}, {1, 29, "/logs/w2024015.log"},
      {1, 30, "/logs/w2024015.log"}, {1, 31, "/logs/w2024015.log"}, {2, 1, "/logs/w2024021.log"},
      {2, 29, "/logs/w2024025.log"},
  };
  for (const auto& c : cases) {
    FakeClock::Set(2024, c.month, c.day);
    EXPECT_EQ(ledger.GetLogFileName(false), Rooted(c.name)) << c.month << "/" << c.day;
  }
}

TEST(file_name, daily_monthly_names_change_at_midnight_and_month_end) {
  FakeClock clock(2023, 12, 31, 23, 59, 59, 999);
  TLedger daily(Rooted("/l/d.log"));
  daily.SetRotate(rmDaily);
  TLedger monthly(Rooted("/l/m.log"));
  monthly.SetRotate(rmMonthly);
  EXPECT_EQ(daily.GetLogFileName(false), Rooted("/l/d20231231.log"));
  EXPECT_EQ(monthly.GetLogFileName(false), Rooted("/l/m202312.log"));
  // One millisecond after the time set above, day, month and year all change; the same two ledgers
  // must work out their names anew at each call.
  FakeClock::Set(2024, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(daily.GetLogFileName(false), Rooted("/l/d20240101.log"));
  EXPECT_EQ(monthly.GetLogFileName(false), Rooted("/l/m202401.log"));
}

TEST(file_name, lines_go_to_the_file_of_their_period) {
  FakeClock clock(2024, 2, 29, 23, 59, 59, 900);
  TempDir dir;
  TLedger ledger(dir / "r.log");
  ledger.SetRotate(rmDaily);
  ledger.SetFormat("%m");
  ledger.Log("before");
  // The step from a leap day to March 1 is 105 ms, and the ledger is neither reopened nor told of
  // it.
  FakeClock::Set(2024, 3, 1, 0, 0, 0, 5);
  ledger.Log("after");
  EXPECT_EQ(uled_test::ReadFile(dir / "r20240229.log"), "before\r\n");
  EXPECT_EQ(uled_test::ReadFile(dir / "r20240301.log"), "after\r\n");
}

TEST(file_name, archive_name_skips_existing_files) {
  // The stamp comes from the clock, so time has to move on while a free name is sought: 123 and
  // 124 are taken, 125 is the first one left.
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123, /*stepMs=*/1);
  TempDir dir;
  TLedger ledger(dir / "app.log");
  uled_test::WriteFile(dir / "app_20240315_142501-123.log", "taken");
  uled_test::WriteFile(dir / "app_20240315_142501-124.log", "taken");
  EXPECT_EQ(ledger.GetLogFileName(true), dir / "app_20240315_142501-125.log");
}

// A size from 0 to 1023 is raised to 1024, and a size that is not negative switches any mode to
// rmSize. A negative one is stored as -1 and ends rmSize in favour of rmNone, but leaves a dated
// mode alone.
TEST(file_name, set_max_size_and_set_rotate) {
  TLedger ledger("");
  const struct {
    TRotateMode before;
    std::int32_t n;
    TRotateMode mode;
    std::int32_t max;
  } cases[] = {
      {rmNone, 0, rmSize, 1024},
      {rmNone, 500, rmSize, 1024},
      {rmNone, 1023, rmSize, 1024},
      {rmNone, 1024, rmSize, 1024},
      {rmDaily, 5000, rmSize, 5000},
      {rmDaily, -1, rmDaily, -1},
      {rmWeekly, -7, rmWeekly, -1},
      {rmSize, -1, rmNone, -1},
      {rmMonthly, 2147483647, rmSize, 2147483647},
  };
  for (const auto& c : cases) {
    ledger.SetRotate(c.before);
    ledger.SetMaxSize(c.n);
    EXPECT_EQ(ledger.RotateMode(), c.mode) << c.n;
    EXPECT_EQ(ledger.MaxSize(), c.max) << c.n;
  }
  ledger.SetMaxSize(5000);
  // Cap and dated names exclude each other: choosing a dated mode drops the cap.
  ledger.SetRotate(rmDaily);
  EXPECT_EQ(ledger.MaxSize(), -1);
  ledger.SetMaxSize(5000);
  ledger.SetRotate(rmSize);  // keeps the cap
  EXPECT_EQ(ledger.MaxSize(), 5000);
  // The step through rmNone loses the 5000, so rmSize comes back without a limit.
  ledger.SetRotate(rmNone);
  ledger.SetRotate(rmSize);  // a mode without a cap
  EXPECT_EQ(ledger.RotateMode(), rmSize);
  EXPECT_EQ(ledger.MaxSize(), -1);
}
