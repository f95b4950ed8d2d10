// Pure text readers: comma text, the integer text of Rotate, the name list,
// the ini reader and the archive stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <uled/name_list.h>
#include "follow/follow_text.h"
#include "text/archive_stamp.h"
#include "text/comma_text.h"
#include "text/ini_reader.h"
#include "text/int_text.h"
#include "write/retention.h"

using namespace uled;
using V = std::vector<std::string>;

// Blanks and commas both part items, and blanks around one comma belong to that comma, so "ERR,
// CRIT" gives two items, not three. Each further comma adds an empty item: "a,,b" gives "a", ""
// and "b". Inside quotes both are plain text and a doubled quote stands for one. A closing quote
// ends its item even with no separator after it, so "\"ab\"cd" gives "ab" and "cd".
TEST(comma_text, splitting_rules) {
  const struct {
    const char* text;
    V items;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"ERR,CRIT", {"ERR", "CRIT"}},
      {"ERR, CRIT", {"ERR", "CRIT"}},
      {"ERR CRIT", {"ERR", "CRIT"}},
      {"  ERR\t,\n CRIT  ", {"ERR", "CRIT"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},  // the comma is not the last character: no empty item
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"\"open, never closed", {"open, never closed"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"Thread1,", {"Thread1", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(uled::text::SplitCommaText(c.text), c.items) << c.text;
}

// Names that differ in case alone count as one, and the spelling that came first stays: "Alpha"
// precedes "ALPHA" and "alpha", "beta" precedes "Beta". The empty item between the two commas is a
// name as well and sorts before the others.
TEST(name_list, sorted_case_insensitive_unique) {
  TNameList list;
  list.SetCommaText("beta,Alpha,ALPHA,gamma,alpha,,Beta");
  EXPECT_EQ(list.Names(), (V{"", "Alpha", "beta", "gamma"}));
  EXPECT_TRUE(list.Contains("GAMMA"));
  EXPECT_TRUE(list.Contains(""));
  // Whole names are compared, so neither a shortened nor a lengthened "gamma" is found.
  EXPECT_FALSE(list.Contains("gamm"));
  EXPECT_FALSE(list.Contains("gammas"));
  // Setting new text replaces the earlier names. Empty text leaves no names at all, which is not
  // the same as the one empty name found above.
  list.SetCommaText("");
  EXPECT_TRUE(list.Empty());
  // A name with a blank comes back in quotes; without them it would split into two names when read
  // again.
  list.SetCommaText("\"a b\",c");
  EXPECT_EQ(list.CommaText(), "\"a b\",c");
}

// Decimal text may carry a sign and leading spaces, and must fit the signed range. Hexadecimal
// text, after "$", "x" or "0x" in either case, fills the 32 bits as a pattern instead: "$80000000"
// is INT32_MIN and "$FFFFFFFF" is -1, while a ninth digit as in "$100000000" is refused. A sign
// before a hexadecimal prefix, a leading tab and anything after the last digit are refused too.
TEST(int_text, signed_32_bit_integers_in_decimal_and_hex) {
  const struct {
    const char* text;
    // No value means the text was refused as a whole. A number out of range is not clamped, and
    // digits before a bad character, as in "12abc", are not kept.
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"500", 500},
      {"+12", 12},
      {"-5", -5},
      {"   42", 42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$800", 2048},
      {"x10", 16},
      {"X1f", 31},
      {"0x400", 1024},
      {"0XfF", 255},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$100000000", std::nullopt},
      {"42 ", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"-$10", std::nullopt},
      {"12abc", std::nullopt},
      {"daily", std::nullopt},
      {"\t5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uled::text::ParseInt32(c.text), c.value) << c.text;
}

// The text mixes CR LF, LF and a lone CR as line ends, and repeats a section and a key, so that
// the rules for each can be read off a single parse.
TEST(ini_reader, lines_sections_keys_and_values) {
  const std::string text =
      "orphan=ignored\r\n"
      "[Global]\r\n"
      "  Path = /a/b \r\n"
      "; a comment\n"
      "Format==%m=x\r"
      "Empty=\n"
      "NoEquals\n"
      "[ Log-X ]\n"
      "FileName=x.log ; not a comment\n"
      "[log-y] ; trailing comment makes this no header\n"
      "FileName=y.log\n"
      "[global]\n"
      "FileName=second.log\n"
      "fileNAME=last wins\n"
      "Quoted=\"as is\"\n";
  const uled::text::IniFile ini = uled::text::IniFile::Parse(text);
  // Names are trimmed inside the brackets but keep their spelling. Both spellings of the repeated
  // section are listed, in file order, although reading treats them as one name.
  EXPECT_EQ(ini.SectionNames(), (V{"Global", "Log-X", "global"}));
  // The last "global" occurrence is the only one read.
  EXPECT_EQ(ini.Read("GLOBAL", "Path"), std::nullopt);
  // Section and key are matched in any case. Of two lines with the same key the later one counts,
  // so "fileNAME=last wins" replaces "second.log".
  EXPECT_EQ(ini.Read("Global", "FileName"), "last wins");
  EXPECT_EQ(ini.Read("global", "quoted"), "\"as is\"");
  // "[log-y] ; ..." is a key-less line inside Log-X, and FileName=y.log wins there.
  EXPECT_EQ(ini.Read("log-x", "FileName"), "y.log");
  EXPECT_EQ(ini.Read("nosuch", "FileName"), std::nullopt);
  // The section exists but has no such key, so the caller's default comes back.
  EXPECT_EQ(ini.ReadString("Log-X", "Rotate", "None"), "None");

  // The text is cut before "[ Log-X ]", which leaves the first Global section alone. In the full
  // text the later "[global]" hides its keys, so they can be checked only this way.
  const uled::text::IniFile first = uled::text::IniFile::Parse(text.substr(0, text.find("[ Log-X ]")));
  EXPECT_EQ(first.Read("Global", "Path"), "/a/b");
  // The line is split at its first "=", and the others belong to the value: "Format==%m=x" gives
  // "=%m=x".
  EXPECT_EQ(first.Read("Global", "Format"), "=%m=x");
  // A key with nothing after its "=" has an empty value. A line without "=" sets no key, so the
  // next check gets no value at all.
  EXPECT_EQ(first.Read("Global", "Empty"), "");
  EXPECT_EQ(first.Read("Global", "NoEquals"), std::nullopt);
  EXPECT_EQ(first.Read("Global", "orphan"), std::nullopt);
}

TEST(ini_reader, nul_ends_the_text_and_a_bom_belongs_to_line_one) {
  // The length is given because a string built from the bare literal would end at the first NUL
  // and "[B]" would not reach the parser. The 18 bytes are 8 for section A, the NUL, 8 for section
  // B and the literal's own closing NUL.
  const uled::text::IniFile nul = uled::text::IniFile::Parse(std::string("[A]\nk=1\n\0[B]\nk=2\n", 18));
  EXPECT_EQ(nul.SectionNames(), V{"A"});
  // The three bytes of the mark stand before the bracket, so line one is no section header.
  // "Path=x" then comes before the first section and is dropped.
  const uled::text::IniFile bom = uled::text::IniFile::Parse("\xEF\xBB\xBF[Global]\nPath=x\n[Log-A]\nFileName=a\n");
  EXPECT_EQ(bom.SectionNames(), V{"Log-A"});
  EXPECT_EQ(bom.Read("Global", "Path"), std::nullopt);
}

namespace {

// Fills the seven fields that a stamp carries; the weekday and the rest stay as LocalTime
// initialises them.
platform::LocalTime Time(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  platform::LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = millisecond;
  return t;
}

}  // namespace

// The archive stamp "_yyyymmdd_hhnnss-zzz": made from a time and read back
// to the same fields, with zeros where a field is short.
TEST(archive_stamp, made_from_a_time_and_read_back) {
  const struct {
    platform::LocalTime time;
    const char* stamp;
  } cases[] = {
      {Time(2024, 3, 15, 14, 25, 1, 123), "_20240315_142501-123"},
      {Time(2024, 1, 1, 0, 0, 0, 0), "_20240101_000000-000"},
      {Time(1999, 12, 31, 23, 59, 59, 999), "_19991231_235959-999"},
      {Time(987, 7, 4, 9, 5, 3, 7), "_09870704_090503-007"},
  };
  for (const auto& c : cases) {
    std::string name = "dir/app";
    // The stamp is appended to the name in place, so the text already there has to survive.
    uled::text::AppendArchiveStamp(c.time, name);
    EXPECT_EQ(name, std::string("dir/app") + c.stamp);
    uled::text::ArchiveStamp read;
    ASSERT_TRUE(uled::text::ReadArchiveStamp(c.stamp, read)) << c.stamp;
    EXPECT_TRUE(read.IsClockTime()) << c.stamp;
    // The time and the stamp read back are different types, so their fields are laid out in the
    // same order and compared as two arrays.
    const int made[] = {c.time.year,   c.time.month,  c.time.day,        c.time.hour,
                        c.time.minute, c.time.second, c.time.millisecond};
    const int back[] = {read.year,   read.month,  read.day,        read.hour,
                        read.minute, read.second, read.millisecond};
    EXPECT_TRUE(std::equal(std::begin(made), std::end(made), std::begin(back))) << c.stamp;
  }
}

// What has the stamp's shape, and which of those a clock can have made. The
// follower takes any name of the shape beside a file for its archive;
// retention removes only those of a clock time, never a file the library
// cannot have made.
TEST(archive_stamp, shape_and_clock_time_and_what_each_reader_takes) {
  const struct {
    const char* stamp;
    bool shape;
    bool clock;
  } cases[] = {
      {"_20240315_142501-123", true, true},    {"_20240131_235959-999", true, true},
      {"_00000101_000000-000", true, true},    {"_20241301_000000-000", true, false},  // month 13
      {"_20240001_000000-000", true, false},                                           // month 0
      {"_20240100_000000-000", true, false},                                           // day 0
      {"_20240132_000000-000", true, false},                                           // day 32
      {"_20240131_240000-000", true, false},                                           // hour 24
      {"_20240131_236000-000", true, false},                                           // minute 60
      {"_20240131_235960-000", true, false},                                           // second 60
      {"_99999999_999999-999", true, false},   {"", false, false},
      {"_2024031_142501-123", false, false},    // a digit short
      {"_20240315_142501-1234", false, false},  // a digit more
      {"_20240315_142501-12", false, false},   {"-20240315_142501-123", false, false},
      {"_20240315-142501-123", false, false},  {"_20240315_142501_123", false, false},
      {"_2024031x_142501-123", false, false},  {"_20240315_14250 -123", false, false},
      {"_20240315_142501-12a", false, false},  {"_20240315_142501-+12", false, false},
  };
  for (const auto& c : cases) {
    uled::text::ArchiveStamp read;
    // Reading succeeds on the shape alone, even for month 13 or a stamp of nines; whether a clock
    // can show it is a separate question. The fields mean something only after a successful read,
    // hence the test of `shape` before IsClockTime().
    const bool shape = uled::text::ReadArchiveStamp(c.stamp, read);
    EXPECT_EQ(shape, c.shape) << c.stamp;
    EXPECT_EQ(shape && read.IsClockTime(), c.clock) << c.stamp;
    // The empty stamp makes this "app.log", the file itself, which neither reader may take for an
    // archive.
    const std::string entry = std::string("app") + c.stamp + ".log";
    EXPECT_EQ(follow::IsArchiveOf(entry, "app", ".log", false), c.shape) << entry;
    // The name from 2099 is offered in every round and is not expected back in any of them. What
    // varies is whether `entry` is chosen, and that follows the clock column: month 13 is an
    // archive to the follower but stays on disk here.
    const std::vector<std::string> removed =
        uled::write::SelectForRemoval({entry, "app_20991231_235959-999.log"}, "app", ".log", rmSize, true,
                         "app_20991231_235959-999.log", 1);
    EXPECT_EQ(removed, c.clock ? std::vector<std::string>{entry} : std::vector<std::string>{}) << entry;
  }
}
