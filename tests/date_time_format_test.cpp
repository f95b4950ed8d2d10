// The date-time format language, rendered from fixed dates.
#include <gtest/gtest.h>

#include "date_time_format.h"

using uled::DateTimeFormat;
using uled::platform::LocalTime;

namespace {

LocalTime At(int y, int mo, int d, int h, int mi, int s, int ms, int wd) {
  LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.millisecond = ms;
  t.weekday = wd;
  return t;
}

struct Case {
  const char* format;
  const char* expected;
};

}  // namespace

TEST(date_time_format, tokens_render_from_a_fixed_time) {
  // Friday 15 March 2024, 14:05:01.023 and Tuesday 5 November 2024 09:07:08.900.
  const LocalTime a = At(2024, 3, 15, 14, 5, 1, 23, 5);
  const LocalTime b = At(2024, 11, 5, 9, 7, 8, 900, 2);
  const Case casesA[] = {
      {"mmm d hh:mm:ss", "Mar 15 14:05:01"},
      {"yyyymmdd", "20240315"},
      {"yyyymm", "202403"},
      {"_yyyymmdd_hhnnss-zzz", "_20240315_140501-023"},
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-15 14:05:01.023"},
      {"d/m/yy", "15/3/24"},
      {"ddd dddd", "Fri Friday"},
      {"mmmm", "March"},
      {"h:n:s.z", "14:5:1.23"},
      {"hhhh nnnn ssss zzzz", "14 05 01 023"},
      {"zz", "023"},
      {"YYYY-MM-DD HH:NN", "2024-03-15 14:05"},
      {"hh:mm mm", "14:05 03"},    // minutes right after an hour, the month after that
      {"hh 'mm' mm", "14 mm 05"},  // quoted text is copied and does not break the hour link
      {"'d' \"m\" y", "d m 24"},
      {"'unclosed", "unclosed"},
      {"Dd", "1515"},  // a token is a run of one letter in one case
      {"yyy", "2024"},
      {"q-w", "q-w"},  // letters without a meaning are copied
  };
  for (const Case& c : casesA) EXPECT_EQ(DateTimeFormat(c.format).Format(a), c.expected) << c.format;
  EXPECT_EQ(DateTimeFormat("mmm d hh:mm:ss").Format(b), "Nov 5 09:07:08");
  EXPECT_EQ(DateTimeFormat("dd.mm z").Format(b), "05.11 900");
}

TEST(date_time_format, empty_format_gives_short_date_and_long_time_unless_midnight) {
  const std::string withTime = DateTimeFormat("").Format(At(2024, 3, 15, 14, 5, 1, 0, 5));
  const std::string midnight = DateTimeFormat("").Format(At(2024, 3, 15, 0, 0, 0, 500, 5));
  // C locale forms: "%x" and "%X".
  EXPECT_EQ(withTime, "03/15/24 14:05:01");
  EXPECT_EQ(midnight, "03/15/24");
}

TEST(date_time_format, knows_whether_it_shows_milliseconds) {
  EXPECT_TRUE(DateTimeFormat("ss.zzz").UsesMilliseconds());
  EXPECT_FALSE(DateTimeFormat("mmm d hh:mm:ss").UsesMilliseconds());
}
