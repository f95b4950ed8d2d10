// The line pattern: compilation into items and rendering.
#include <gtest/gtest.h>

#include <regex>

#include <uled/ledger.h>
#include "test_support.h"

using namespace uled;

namespace {

// Renders level 3, source "Src", message "Msg" as user "usr" on "PC".
std::string Render(const std::string& pattern) {
  // A ledger without a file name is enough here, as BuildLine returns the line instead of writing
  // it.
  TLedger ledger("");
  // Both names are replaced so that the expected texts do not depend on the machine and account
  // running the test.
  ledger.UserName = "usr";
  ledger.ComputerName = "PC";
  ledger.SetFormat(pattern);
  return ledger.BuildLine(3, "Src", "Msg");
}

struct Case {
  const char* pattern;
  const char* expected;
};

}  // namespace

// A backslash makes the next character literal, while "%" before an unknown code is dropped
// together with that code. So "%%" is no escape and "a%%b" gives "ab"; a literal percent sign is
// written "\%". Either sign at the very end of a pattern is dropped.
TEST(pattern, field_codes_escapes_and_unrecognised_codes) {
  const Case cases[] = {
      {"%l %s %c %u : %m", "3 Src PC usr : Msg"},
      {"[%m]", "[Msg]"},
      {"%%", ""},
      {"a%%b", "ab"},
      {"\\%", "%"},
      {"\\\\", "\\"},
      {"\\a\\b", "ab"},
      {"x% y", "xy"},  // "%" and the blank are both dropped
      {"a%qb", "ab"},
      {"a%Mb", "ab"},  // field letters are lower case only
      {"a%Tb", "ab"},
      {"end%", "end"},
      {"end\\", "end"},
      {"%x", ""},  // no exception is being handled
      {"%l%l", "33"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.pattern), c.expected) << c.pattern;
}

// The blanks around %s are literal items of their own, so an empty source leaves two in a row: "3
// c".
TEST(pattern, level_is_a_number_and_an_empty_source_keeps_its_blanks) {
  TLedger ledger("");
  ledger.UserName = "u";
  ledger.ComputerName = "c";
  ledger.SetFormat("%l %s %c");
  EXPECT_EQ(ledger.BuildLine(3, "", "m"), "3  c");
  EXPECT_EQ(ledger.BuildLine(7, "", "m"), "7  c");
  EXPECT_EQ(ledger.BuildLine(200, "", "m"), "200  c");
}

TEST(pattern, level_name_field) {
  TLedger ledger("");
  ledger.SetFormat("%L(%l)");
  const char* names[] = {"EMERG", "ALERT", "CRIT", "ERR", "WARN", "NOTICE", "INFO", "DEBUG"};
  // The level is the index into names, which therefore has to stay in the order 0 to 7.
  for (int level = 0; level < 8; ++level) {
    const std::string expected = std::string(names[level]) + "(" + std::to_string(level) + ")";
    EXPECT_EQ(ledger.BuildLine(static_cast<TLogLevel>(level), "", "m"), expected);
    // The item's provider gives the same text as the compiled line.
    std::string text;
    // BuildLine has to come first: the provider is handed no level, so it shows the one that call
    // stored in the ledger.
    ledger.FormatItems()[0].Provider(ledger.FormatItems()[0], text);
    EXPECT_EQ(text, names[level]);
  }
  EXPECT_EQ(ledger.BuildLine(8, "", "m"), "8(8)");  // no name: the number
  EXPECT_EQ(ledger.BuildLine(200, "", "m"), "200(200)");
}

// Rendering has a side effect: the level, source and message of the call stay in the ledger and
// can be read afterwards.
TEST(pattern, build_line_stores_the_event) {
  TLedger ledger("");
  ledger.BuildLine(2, "Obj", "text");
  EXPECT_EQ(ledger.Level(), 2);
  EXPECT_EQ(ledger.SObject(), "Obj");
  EXPECT_EQ(ledger.Msg(), "text");
}

TEST(pattern, empty_pattern_is_stored_as_the_default) {
  TLedger ledger("");
  ledger.SetFormat("");
  EXPECT_EQ(ledger.Format(), "%t %l %s %c %u : %m");
}

// The six fields of the default pattern and the five literal texts between them make the eleven
// items.
TEST(pattern, default_pattern_compiles_to_eleven_items) {
  TLedger ledger("");
  const auto& items = ledger.FormatItems();
  ASSERT_EQ(items.size(), 11u);
  // Literal items keep the default provider; fields carry their format or nothing.
  const char* texts[] = {"mmm d hh:mm:ss", " ", "", " ", "", " ", "", " ", "", " : ", ""};
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].Text, texts[i]) << i;
  ledger.UserName = "U";
  ledger.ComputerName = "C";
  ledger.BuildLine(5, "S", "M");
  const char* rendered[] = {nullptr, " ", "5", " ", "S", " ", "C", " ", "U", " : ", "M"};
  // Starts at 1 because item 0 is the time, which changes with the clock; its entry is a null
  // pointer that must not be compared with a string.
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_EQ(items[i].GetText(), rendered[i]) << i;
}

// The dropped "%q" does not end a literal run, and "\%" adds a plain "%" to it. So "ab", "cd" and
// "%e" become the one item "abcd%e", followed by the item of %m.
TEST(pattern, literal_runs_merge_across_unrecognised_codes) {
  TLedger ledger("");
  ledger.SetFormat("ab%qcd\\%e%m");
  ASSERT_EQ(ledger.FormatItems().size(), 2u);
  EXPECT_EQ(ledger.FormatItems()[0].Text, "abcd%e");
  ledger.SetFormat("x%My");
  ASSERT_EQ(ledger.FormatItems().size(), 1u);
  EXPECT_EQ(ledger.FormatItems()[0].Text, "xy");
}

TEST(pattern, time_field_forms) {
  // Holds the clock at 14:25:01.123, so every expected time below is exact.
  uled_test::FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  TLedger ledger("");
  // The number of items shows where the time field ends: a literal after it makes a second item.
  // In the case with "%m\{" inside the braces, only the m is a date code, so March gives "%3\{".
  // The fraction is cut to the digits asked for: "ff" shows 12 of the 123 milliseconds.
  struct TimeCase {
    const char* pattern;
    std::size_t items;
    const char* expected;
  } cases[] = {
      {"%t", 1, "Mar 15 14:25:01"},
      {"%t{yyyy-mm-dd hh:nn:ss.zzz}|", 2, "2024-03-15 14:25:01.123|"},
      // Rendered whole for each line, not from the second's cache.
      {"%t{hh:nn:ss.ffffff oo}|", 2, "14:25:01.123000 +00:00|"},
      {"%t{utcyyyy-mm-dd'T'hh:nn:ss.ff'Z'}", 1, "2024-03-15T14:25:01.12Z"},
      {"%t{", 2, "Mar 15 14:25:01{"},              // a final "{" is literal
      {"%t{yyyy and more", 1, "Mar 15 14:25:01"},  // unclosed: the rest is not rendered
      {"%t{%m\\{}x", 2, "%3\\{x"},                 // only "}" is special inside the braces
      {"%tx", 2, "Mar 15 14:25:01x"},
      {"%t{}", 1, "03/15/24 14:25:01"},  // locale short date and long time
  };
  for (const auto& c : cases) {
    ledger.SetFormat(c.pattern);
    EXPECT_EQ(ledger.FormatItems().size(), c.items) << c.pattern;
    EXPECT_EQ(ledger.BuildLine(1, "", ""), c.expected) << c.pattern;
  }
}

// The field takes its text from the exception being handled at the moment of rendering. A thrown
// int carries no text and leaves the field empty, as does a call after the catch blocks have
// ended.
TEST(pattern, exception_field_shows_the_exception_being_handled) {
  TLedger ledger("");
  ledger.SetFormat("%m: %x");
  try {
    throw std::runtime_error("disk on fire");
  } catch (...) {
    EXPECT_EQ(ledger.BuildLine(3, "", "failed"), "failed: disk on fire");
  }
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(ledger.BuildLine(3, "", "failed"), "failed: ");
  }
  EXPECT_EQ(ledger.BuildLine(3, "", "fine"), "fine: ");
}

TEST(pattern, real_clock_time_reads_the_clock_on_every_call) {
  TLedger ledger("");
  ledger.SetFormat("%t{yyyy-mm-dd hh:nn:ss.zzz}");
  const std::string line = ledger.BuildLine(1, "", "");
  // The real clock runs here, so only the shape of the line can be checked, not its value.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << line;
}

TEST(pattern, format_item_defaults_and_providers) {
  TFormatItem item;
  EXPECT_TRUE(item.Text.empty());
  item.Text = "abc";
  EXPECT_EQ(item.GetText(), "abc");
  // The provider adds to the text it is handed; the result "abc!" shows that GetText starts from
  // an empty one.
  item.Provider = [](const TFormatItem& i, std::string& out) { out += i.Text + "!"; };
  EXPECT_EQ(item.GetText(), "abc!");
  // An item whose provider has been taken away falls back to its Text instead of calling an empty
  // function.
  item.Provider = nullptr;
  EXPECT_EQ(item.GetText(), "abc");
}
