// The date-time format language, rendered from fixed dates.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "text/date_time_format.h"

using uled::text::DateTimeFormat;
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

// Sets LC_TIME to the first of `names` the C runtime knows, for one test;
// the C locale again afterwards.
class TimeLocale {
 public:
  explicit TimeLocale(std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (std::setlocale(LC_TIME, name) != nullptr) {
        name_ = name;
        return;
      }
  }
  ~TimeLocale() { std::setlocale(LC_TIME, "C"); }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;
  bool Set() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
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
  for (const Case& c : casesA) EXPECT_EQ(uled::text::DateTimeFormat(c.format).Format(a), c.expected) << c.format;
  EXPECT_EQ(uled::text::DateTimeFormat("mmm d hh:mm:ss").Format(b), "Nov 5 09:07:08");
  EXPECT_EQ(uled::text::DateTimeFormat("dd.mm z").Format(b), "05.11 900");
}

// Empty format gives short date and long time unless midnight.
TEST(date_time_format, empty_is_short_date_long_time_unless_midnight) {
  const std::string withTime = uled::text::DateTimeFormat("").Format(At(2024, 3, 15, 14, 5, 1, 0, 5));
  const std::string midnight = uled::text::DateTimeFormat("").Format(At(2024, 3, 15, 0, 0, 0, 500, 5));
  // C locale forms: "%x" and "%X".
  EXPECT_EQ(withTime, "03/15/24 14:05:01");
  EXPECT_EQ(midnight, "03/15/24");
  // "c" is the same whole form.
  EXPECT_EQ(uled::text::DateTimeFormat("c").Format(At(2024, 3, 15, 14, 5, 1, 0, 5)), withTime);
  EXPECT_EQ(uled::text::DateTimeFormat("<c>").Format(At(2024, 3, 15, 0, 0, 0, 500, 5)), "<" + midnight + ">");
}

TEST(date_time_format, twelve_hour_markers_and_whole_forms) {
  // Friday 15 March 2024 at 00:05:07, 12:05:07 and 13:05:07.
  const LocalTime times[] = {At(2024, 3, 15, 0, 5, 7, 9, 5), At(2024, 3, 15, 12, 5, 7, 9, 5),
                             At(2024, 3, 15, 13, 5, 7, 9, 5)};
  struct Row {
    const char* format;
    const char* at0005;
    const char* at1205;
    const char* at1305;
  };
  const Row rows[] = {
      {"hh:nn AM/PM", "12:05 AM", "12:05 PM", "01:05 PM"},
      {"h:mm am/pm", "12:05 am", "12:05 pm", "1:05 pm"},  // each half in the case written
      {"h:mm Am/Pm", "12:05 Am", "12:05 Pm", "1:05 Pm"},
      {"Am/pM h:nn", "Am 12:05", "pM 12:05", "pM 1:05"},             // a marker before the hour
      {"h:nn:ss AmPm", "12:05:07 AM", "12:05:07 PM", "1:05:07 PM"},  // the locale's texts in any case
      {"h:nn:ss ampm", "12:05:07 AM", "12:05:07 PM", "1:05:07 PM"},
      {"HH AMPM hh", "12 AM 12", "12 PM 12", "01 PM 01"},  // every hour token switches
      {"h:nn A/P", "12:05 A", "12:05 P", "1:05 P"},
      {"h:nn a/p", "12:05 a", "12:05 p", "1:05 p"},
      {"h:nn A/p", "12:05 A", "12:05 p", "1:05 p"},     // each letter in the case written
      {"hhh a/Pmmm", "12 aMar", "12 PMar", "01 PMar"},  // the marker, then a month name
      {"t", "00:05", "12:05", "13:05"},
      {"tt", "00:05:07", "12:05:07", "13:05:07"},
      {"ttt", "00:05:07", "12:05:07", "13:05:07"},
      {"t AM/PM", "00:05 AM", "12:05 PM", "13:05 PM"},  // whole forms keep the locale's clock
      {"c", "03/15/24 00:05:07", "03/15/24 12:05:07", "03/15/24 13:05:07"},
      // Not markers or forms: copied, and the hours stay 0..23.
      {"hh:nn a", "00:05 a", "12:05 a", "13:05 a"},
      {"hh:nn aaa Ab a/", "00:05 aaa Ab a/", "12:05 aaa Ab a/", "13:05 aaa Ab a/"},
      {"hh 'AM/PM' \"a/p\"", "00 AM/PM a/p", "12 AM/PM a/p", "13 AM/PM a/p"},
      {"yyyy-mm-ddThh:nn:ss", "2024-03-15T00:05:07", "2024-03-15T12:05:07", "2024-03-15T13:05:07"},
      {"C T TT", "C T TT", "C T TT", "C T TT"},
      {"a:mm", "a:03", "a:03", "a:03"},  // a literal a breaks the hour link like any letter
  };
  for (const Row& r : rows) {
    const uled::text::DateTimeFormat f(r.format);
    EXPECT_EQ(f.Format(times[0]), r.at0005) << r.format;
    EXPECT_EQ(f.Format(times[1]), r.at1205) << r.format;
    EXPECT_EQ(f.Format(times[2]), r.at1305) << r.format;
  }
}

// A separator is the text between the numbers of a locale form.
TEST(date_time_format, separator_is_text_between_locale_numbers) {
  const Case cases[] = {
      {"11/22/01", "/"},
      {"22.11.2001", "."},
      {"2001-11-22", "-"},
      {"2001. 11. 22.", ". "},
      {"13:44:55", ":"},
      {"01:44:55 PM", ":"},
      {"13.44.55", "."},
      {"2001\xE5\xB9\xB4"
       "11\xE6\x9C\x88"
       "22\xE6\x97\xA5",
       "?"},                     // different texts between the numbers
      {"Thu 22 Nov 2001", "?"},  // two numbers only
      {"20011122", "?"},
      {"", "?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uled::platform::SeparatorBetweenNumbers(c.format, "?"), c.expected) << c.format;
}

TEST(date_time_format, separators_and_forms_follow_a_german_locale) {
  const TimeLocale locale({"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "de-DE"});
  if (!locale.Set()) GTEST_SKIP() << "no German locale on this system";
  const LocalTime t = At(2024, 7, 4, 13, 5, 7, 9, 4);
  // "04.07.2024" here, "4.7.2024" on some systems.
  const std::string shortDate = uled::text::DateTimeFormat("ddddd").Format(t);
  ASSERT_EQ(uled::platform::SeparatorBetweenNumbers(shortDate, "?"), ".")
      << shortDate << " in " << locale.Name();
  // "/" and ":" give the locale's separators, quoted ones stay as written.
  EXPECT_EQ(uled::text::DateTimeFormat("dd/mm/yyyy").Format(t), "04.07.2024");
  EXPECT_EQ(uled::text::DateTimeFormat("d/m/yy hh:nn:ss '/:'").Format(t), "4.7.24 13:05:07 /:");
  EXPECT_EQ(uled::text::DateTimeFormat("tt").Format(t), "13:05:07");
  EXPECT_EQ(uled::text::DateTimeFormat("t").Format(t), "13:05");
  EXPECT_EQ(uled::text::DateTimeFormat("c").Format(t), shortDate + " 13:05:07");
  EXPECT_EQ(uled::text::DateTimeFormat("dddd, d. mmmm").Format(t), "Donnerstag, 4. Juli");
  // A locale without texts for before and after noon still marks them.
  EXPECT_EQ(uled::text::DateTimeFormat("h:nn ampm").Format(t), "1:05 PM");
}

// The short time of a 12-hour locale keeps its marker.
TEST(date_time_format, short_time_keeps_the_12_hour_marker) {
  const TimeLocale locale({"en_US.UTF-8", "en_US.utf8", "en_US"});
  if (!locale.Set()) GTEST_SKIP() << "no US English locale on this system";
  const LocalTime t = At(2024, 7, 4, 13, 5, 7, 9, 4);
  // "01:05:07 PM" here, "1:05:07 PM" on some systems: the short time is the
  // same without the seconds.
  std::string longTime = uled::text::DateTimeFormat("tt").Format(t);
  const std::size_t seconds = longTime.find(":05:07 PM");
  ASSERT_NE(seconds, std::string::npos) << longTime;
  EXPECT_EQ(uled::text::DateTimeFormat("t").Format(t), longTime.erase(seconds + 3, 3)) << locale.Name();
  EXPECT_EQ(uled::text::DateTimeFormat("mm/dd/yyyy hh:nn AM/PM").Format(t), "07/04/2024 01:05 PM");
}

// Fractions of the second, the offset from UTC and UTC itself, across the
// turns of a day, a month and a year, and offsets of half and quarter hours.
TEST(date_time_format, fractions_offsets_and_utc) {
  const struct {
    const char* format;
    LocalTime time;
    int microsecond;  // past the millisecond
    int offset;       // minutes east of UTC
    const char* expected;
  } cases[] = {
      {"ss.f|ss.ff|ss.fff|ss.ffff|ss.fffff|ss.ffffff", At(2024, 3, 15, 14, 25, 1, 123, 5), 456, 0,
       "01.1|01.12|01.123|01.1234|01.12345|01.123456"},
      {"ss.ffffffff", At(2024, 3, 15, 14, 25, 1, 7, 5), 9, 0, "01.007009"},  // at most six digits
      {"hh:nn o oo", At(2024, 3, 15, 14, 25, 1, 0, 5), 0, 60, "14:25 +0100 +01:00"},
      {"hh:nn o oo", At(2024, 3, 15, 14, 25, 1, 0, 5), 0, -300, "14:25 -0500 -05:00"},
      {"hh:nn oo", At(2024, 3, 15, 14, 25, 1, 0, 5), 0, 345, "14:25 +05:45"},
      {"yyyy-mm-dd hh:nn:ss.zzz utc oo", At(2024, 3, 15, 14, 25, 1, 123, 5), 0, 60,
       "2024-03-15 13:25:01.123  +00:00"},
      // The day, the month and the year turn; so does the weekday.
      {"UTC dddd yyyy-mm-dd hh:nn", At(2024, 1, 1, 0, 30, 0, 0, 1), 0, 120, " Sunday 2023-12-31 22:30"},
      {"ddd yyyy-mm-dd hh:nn utc", At(2024, 2, 29, 22, 0, 0, 0, 4), 0, -180, "Fri 2024-03-01 01:00 "},
      {"ddd yyyy-mm-dd hh:nn:ss utc", At(2023, 12, 31, 23, 59, 59, 0, 0), 0, -30, "Mon 2024-01-01 00:29:59 "},
      // Without the marker the local time shows; letters that start no
      // token stay as they were.
      {"hh:nn 'u'u ut", At(2024, 3, 15, 14, 25, 1, 0, 5), 0, 60, "14:25 uu u14:25"},
  };
  for (const auto& c : cases) {
    LocalTime t = c.time;
    t.microsecond = c.microsecond;
    t.utc_offset = c.offset;
    EXPECT_EQ(uled::text::DateTimeFormat(c.format).Format(t), c.expected) << c.format << " at offset " << c.offset;
  }
  EXPECT_FALSE(uled::text::DateTimeFormat("hh:nn:ss.ffffff").Cacheable());
  EXPECT_FALSE(uled::text::DateTimeFormat("hh:nn o").Cacheable());
  EXPECT_FALSE(uled::text::DateTimeFormat("hh:nn utc").Cacheable());
  EXPECT_TRUE(uled::text::DateTimeFormat("hh:nn:ss.zzz").Cacheable());
  EXPECT_TRUE(uled::text::DateTimeFormat("ss.ff").UsesMilliseconds());
}

TEST(date_time_format, knows_whether_it_shows_milliseconds) {
  EXPECT_TRUE(uled::text::DateTimeFormat("ss.zzz").UsesMilliseconds());
  EXPECT_FALSE(uled::text::DateTimeFormat("mmm d hh:mm:ss").UsesMilliseconds());
}
