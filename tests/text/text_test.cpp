// Pure text readers: comma text, the integer text of Rotate, the name list
// and the ini reader.
#include <gtest/gtest.h>

#include "text/comma_text.h"
#include "text/ini_reader.h"
#include "text/int_text.h"
#include <uled/name_list.h>

using namespace uled;
using V = std::vector<std::string>;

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
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
}

TEST(name_list, sorted_case_insensitive_unique) {
  TNameList list;
  list.SetCommaText("beta,Alpha,ALPHA,gamma,alpha,,Beta");
  EXPECT_EQ(list.Names(), (V{"", "Alpha", "beta", "gamma"}));
  EXPECT_TRUE(list.Contains("GAMMA"));
  EXPECT_TRUE(list.Contains(""));
  EXPECT_FALSE(list.Contains("gamm"));
  EXPECT_FALSE(list.Contains("gammas"));
  list.SetCommaText("");
  EXPECT_TRUE(list.Empty());
  list.SetCommaText("\"a b\",c");
  EXPECT_EQ(list.CommaText(), "\"a b\",c");
}

TEST(int_text, signed_32_bit_integers_in_decimal_and_hex) {
  const struct {
    const char* text;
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
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << c.text;
}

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
  const IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(ini.SectionNames(), (V{"Global", "Log-X", "global"}));
  // The last "global" occurrence is the only one read.
  EXPECT_EQ(ini.Read("GLOBAL", "Path"), std::nullopt);
  EXPECT_EQ(ini.Read("Global", "FileName"), "last wins");
  EXPECT_EQ(ini.Read("global", "quoted"), "\"as is\"");
  // "[log-y] ; ..." is a key-less line inside Log-X, and FileName=y.log wins there.
  EXPECT_EQ(ini.Read("log-x", "FileName"), "y.log");
  EXPECT_EQ(ini.Read("nosuch", "FileName"), std::nullopt);
  EXPECT_EQ(ini.ReadString("Log-X", "Rotate", "None"), "None");

  const IniFile first = IniFile::Parse(text.substr(0, text.find("[ Log-X ]")));
  EXPECT_EQ(first.Read("Global", "Path"), "/a/b");
  EXPECT_EQ(first.Read("Global", "Format"), "=%m=x");
  EXPECT_EQ(first.Read("Global", "Empty"), "");
  EXPECT_EQ(first.Read("Global", "NoEquals"), std::nullopt);
  EXPECT_EQ(first.Read("Global", "orphan"), std::nullopt);
}

TEST(ini_reader, nul_ends_the_text_and_a_bom_belongs_to_line_one) {
  const IniFile nul = IniFile::Parse(std::string("[A]\nk=1\n\0[B]\nk=2\n", 18));
  EXPECT_EQ(nul.SectionNames(), V{"A"});
  const IniFile bom = IniFile::Parse("\xEF\xBB\xBF[Global]\nPath=x\n[Log-A]\nFileName=a\n");
  EXPECT_EQ(bom.SectionNames(), V{"Log-A"});
  EXPECT_EQ(bom.Read("Global", "Path"), std::nullopt);
}
