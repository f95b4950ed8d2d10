// The time field renders the clock reading of every line, although the text
// of a second is rendered only once: lines within one second differ in their
// milliseconds, and a line in a new second, minute, day or year shows it.
#include <gtest/gtest.h>

#include <uled/ledger.h>
#include "test_support.h"

using namespace uled;
using uled_test::FakeClock;

namespace {

std::vector<std::string> Render(TLedger& ledger, int lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines; ++i) out.push_back(ledger.BuildLine(6, "", ""));
  return out;
}

}  // namespace

TEST(time_text, each_line_shows_its_own_reading_across_seconds) {
  struct Case {
    const char* pattern;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"%t{hh:nn:ss.zzz}", {"14:25:01.123", "14:25:01.573", "14:25:02.023", "14:25:02.473", "14:25:02.923"}},
      // Milliseconds in several places, with and without leading zeros.
      {"%t{z|ss|zzz}", {"123|01|123", "573|01|573", "23|02|023", "473|02|473", "923|02|923"}},
      // No milliseconds: the same text until the second changes.
      {"%t", {"Mar 15 14:25:01", "Mar 15 14:25:01", "Mar 15 14:25:02", "Mar 15 14:25:02", "Mar 15 14:25:02"}},
      // Two time fields read the clock one after the other.
      {"%t{ss.zzz} %t{ss.zzz}", {"01.123 01.573", "02.023 02.473", "02.923 03.373"}},
      // A 12-hour marker after the hour, the locale's separators and short time.
      {"%t{h:nn:ss.zzz AM/PM|d/m|t}",
       {"2:25:01.123 PM|15/3|14:25", "2:25:01.573 PM|15/3|14:25", "2:25:02.023 PM|15/3|14:25"}},
  };
  for (const Case& c : cases) {
    FakeClock clock(2024, 3, 15, 14, 25, 1, 123, 450);
    TLedger ledger;
    ledger.SetFormat(c.pattern);
    EXPECT_EQ(Render(ledger, static_cast<int>(c.lines.size())), c.lines) << c.pattern;
  }
}

TEST(time_text, a_new_minute_day_and_year_show_at_once) {
  FakeClock clock(2024, 12, 31, 23, 59, 59, 700, 600);
  TLedger ledger;
  ledger.SetFormat("%t{yyyy-mm-dd hh:nn:ss.zzz ddd}");
  EXPECT_EQ(Render(ledger, 3),
            (std::vector<std::string>{"2024-12-31 23:59:59.700 Tue", "2025-01-01 00:00:00.300 Wed",
                                      "2025-01-01 00:00:00.900 Wed"}));
  // The clock going back (a time-zone change, a corrected clock) shows too.
  FakeClock::Set(2024, 12, 31, 23, 59, 59, 700);
  EXPECT_EQ(ledger.BuildLine(6, "", ""), "2024-12-31 23:59:59.700 Tue");
  // The same time of day on another date.
  FakeClock::Set(2024, 11, 30, 23, 59, 59, 100);
  EXPECT_EQ(ledger.BuildLine(6, "", ""), "2024-11-30 23:59:59.100 Sat");
}

TEST(time_text, a_new_pattern_renders_afresh) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  TLedger ledger;
  ledger.SetFormat("%t{hh:nn}");
  EXPECT_EQ(ledger.BuildLine(6, "", ""), "14:25");
  ledger.SetFormat("%t{dd.mm.yyyy}");
  EXPECT_EQ(ledger.BuildLine(6, "", ""), "15.03.2024");
}
