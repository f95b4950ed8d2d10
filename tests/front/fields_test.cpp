// Structured events: named arguments as fields, the thread's scoped fields
// and the place in the code, rendered by %K, %F and %N into real files in
// both writing modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "test_support.h"

using namespace uled;
using uled_test::Lines;
using uled_test::ReadFile;
using uled_test::CommandOutput;
using uled_test::TempDir;

namespace {

class fields : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetDeferredWriting(GetParam()); }
  void TearDown() override {
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
  void Configure(const std::string& format) {
    uled_test::WriteFile(dir / "logdef.ini",
                         "[Global]\nPath=" + dir.path() + "\nFileName=all.log\nFormat=" + format + "\n");
    LoadLogConfig(dir / "logdef.ini");
  }
  std::vector<std::string> Logged() {
    FlushLog();
    return Lines(ReadFile(dir / "all.log"));
  }
  TempDir dir;
};

struct Money {
  int cents;
};

}  // namespace

template <>
struct fmt::formatter<Money> : fmt::formatter<std::string_view> {
  auto format(const Money& m, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}.{:02}", m.cents / 100, m.cents % 100);
  }
};

namespace {

int g_pay_line = 0;
void PayOrder(int id, double eur) {
  g_pay_line = __LINE__ + 1;
  ULED_INFO("Orders", "order {order_id} paid, {amount} EUR", fmt::arg("order_id", id), fmt::arg("amount", eur));
}

TEST_P(fields, named_arguments_are_fields_with_their_types_and_the_place_of_the_call) {
  Configure("%m | %K | %F %N");
  PayOrder(4711, 12.5);
  ULED_WARN("Orders", "{who} {ok} {n} {price} {u}", fmt::arg("who", std::string("Ann Lee")), fmt::arg("ok", true),
            fmt::arg("n", -3), fmt::arg("price", Money{1999}), fmt::arg("u", 7u));
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "order 4711 paid, 12.5 EUR | order_id=4711 amount=12.5 | fields_test.cpp:" +
                          std::to_string(g_pay_line) + " PayOrder");
  EXPECT_EQ(lines[1].substr(0, lines[1].find(" | fields_test.cpp:")),
            "Ann Lee true -3 19.99 7 | who=\"Ann Lee\" ok=true n=-3 price=19.99 u=7");
}

TEST_P(fields, positional_events_carry_their_place_and_writelog_nothing) {
  Configure("%m|%K|%F|%N");
  const int line = __LINE__ + 1;
  ULED_INFO("Orders", "order {} paid", 4711);
  Log(LL_INFO, "Orders", "by Log {}", 1);
  WriteLog(LL_INFO, "Orders", "by WriteLog");
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 3u);
  // The macros and uled::Log know the place of the call; WriteLog does not.
  EXPECT_EQ(lines[0], "order 4711 paid||fields_test.cpp:" + std::to_string(line) + "|TestBody");
  EXPECT_EQ(lines[1], "by Log 1||fields_test.cpp:" + std::to_string(line + 1) + "|TestBody");
  EXPECT_EQ(lines[2], "by WriteLog|||");
}

TEST_P(fields, values_are_quoted_as_logfmt_quotes_them) {
  Configure("%K");
  struct Case {
    std::string value;
    const char* rendered;
  };
  const std::vector<Case> cases = {
      {"plain", "v=plain"},
      {"", "v=\"\""},
      {"two words", "v=\"two words\""},
      {"a=b", "v=\"a=b\""},
      {"say \"hi\"", "v=\"say \\\"hi\\\"\""},
      {"back\\slash", "v=back\\slash"},  // no quoting needed: kept as is
      {"line\nfeed\ttab", "v=\"line\\nfeed\\ttab\""},
      {std::string("nul\0bell\a", 9), "v=\"nul\\x00bell\\x07\""},
  };
  for (const Case& c : cases) Log(LL_INFO, "S", "{v}", fmt::arg("v", c.value));
  Log(LL_INFO, "S", "{v}", fmt::arg("bad key=\"", 1));  // a name the format lacks: a format error, still one line
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].rendered) << i;
  EXPECT_EQ(lines.back(), "bad_key__=1");
}

TEST_P(fields, a_wrong_name_gives_a_format_error_not_an_abort) {
  Configure("%m|%K");
  ULED_INFO("S", "order {order_id}", fmt::arg("orderid", 1));
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("order {order_id} [format error: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("|orderid=1"), std::string::npos) << lines[0];
}

TEST_P(fields, scoped_fields_follow_the_event_fields_and_end_with_their_scope) {
  Configure("%m|%K");
  ULED_INFO("S", "before");
  {
    FieldScope request("request_id", std::string("r-1"));
    WriteLog(LL_INFO, "S", "plain");
    {
      FieldScope job("job", "nightly");
      ULED_INFO("S", "own {x}", fmt::arg("x", 1));
    }
    std::thread other([] { ULED_INFO("S", "other thread"); });
    other.join();
    ULED_INFO("S", "inner ended");
  }
  ULED_INFO("S", "after");
  auto lines = Logged();
  // The other thread's line: without the scopes of this one (deferred, the
  // writer may put it after this thread's lines of the same millisecond).
  const auto other = std::find(lines.begin(), lines.end(), "other thread|");
  ASSERT_NE(other, lines.end());
  lines.erase(other);
  const std::vector<std::string> expected = {"before|", "plain|request_id=r-1", "own 1|x=1 request_id=r-1 job=nightly",
                                             "inner ended|request_id=r-1", "after|"};
  EXPECT_EQ(lines, expected);
}

// An event logged while another is delivered (by an OnLog handler) has its
// own fields, and the outer one keeps its.
TEST_P(fields, an_event_within_an_event_has_its_own_fields) {
  uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + dir.path() +
                                               "\nFileName=all.log\nFormat=%s %m|%K\n[Log-Inner]\nSObjects=Inner\n"
                                               "FileName=inner.log\nFormat=%m|%K\n");
  LoadLogConfig(dir / "logdef.ini");
  std::vector<std::string> handed;
  LogDefs->GlobalDef()->Ledger().OnLog = [&handed](TLedger&, TLogLevel, const std::string& sobject,
                                                   const std::string&, const std::string&, const std::string&,
                                                   const std::string& line) {
    handed.push_back(line);
    if (sobject == "Outer") WriteLog(LL_INFO, "Inner", "nested");
  };
  ULED_INFO("Outer", "outer {a}", fmt::arg("a", 1));
  FlushLog();
  EXPECT_EQ(Lines(ReadFile(dir / "inner.log")), std::vector<std::string>{"nested|"});
  EXPECT_EQ(handed, (std::vector<std::string>{"Outer outer 1|a=1", "Inner nested|"}));
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// JSON lines, read back by jq: every line an object, every text and type
// as it was logged, whatever bytes the text held.
TEST_P(fields, json_lines_parse_back_with_every_value_and_type) {
  uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + dir.path() +
                                               "\nFileName=all.json\nLayout=json\n");
  LoadLogConfig(dir / "logdef.ini");
  const std::string hostile = std::string("q\"b\\s\r\n\t\x01\x1f\x7f \xC3\xA9 \xFF\xC3 \xED\xA0\x80 end");
  {
    FieldScope request("request_id", "r-1");
    ULED_ERR("Orders", "order {order_id} of {who}: {note}", fmt::arg("order_id", 4711), fmt::arg("who", hostile),
             fmt::arg("note", std::string_view("x")), fmt::arg("ok", true), fmt::arg("amount", 12.5),
             fmt::arg("big", std::uint64_t{18446744073709551615u}), fmt::arg("neg", -7));
  }
  WriteLog(LL_INFO, hostile, hostile);
  FlushLog();
  ASSERT_EQ(Lines(ReadFile(dir / "all.json")).size(), 2u);
  int status = 0;
  // -e: fails unless the last output is true; each line must be an object.
  const std::string file = (dir / "all.json");
  const std::string types = CommandOutput(
      "jq -c '[.level, .level_name, .source, (.fields // {} | map_values(type)), (.line|type), .function]' '" + file +
          "'",
      status);
  ASSERT_EQ(status, 0) << types;
  EXPECT_EQ(SplitLines(types), (std::vector<std::string>{
                              "[3,\"ERR\",\"Orders\",{\"order_id\":\"number\",\"who\":\"string\",\"note\":"
                              "\"string\",\"ok\":\"boolean\",\"amount\":\"number\",\"big\":\"number\","
                              "\"neg\":\"number\",\"request_id\":\"string\"},\"number\",\"TestBody\"]",
                              "[6,\"INFO\",\"q\\\"b\\\\s\\r\\n\\t\\u0001\\u001f\\u007f \u00e9 \ufffd\ufffd "
                              "\ufffd\ufffd\ufffd end\",{},\"null\",null]"}))
      << types;
  // The values themselves, as jq reads them back (invalid UTF-8 replaced).
  const std::string values = CommandOutput(
      "jq -r 'select(.fields) | .fields | [.order_id, .amount, .ok, .big, .neg, .request_id] | @csv' '" + file + "'",
      status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(values, "4711,12.5,true,18446744073709552000,-7,\"r-1\"\n");
  const std::string message =
      CommandOutput("jq -j 'select(.fields) | .fields.who' '" + file + "' | od -An -c | tr -s ' '", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(message.find("q \" b \\ s \\r \\n \\t 001 037 177 303 251"), std::string::npos) << message;
  // The time: RFC 3339 with microseconds and the offset.
  const std::string time = CommandOutput("jq -r '.time' '" + file + "' | head -1", status);
  EXPECT_TRUE(std::regex_match(time, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}[+-]\\d\\d:\\d\\d\n")))
      << time;
}

// JSON lines keep the file's behaviours: under a size cap the trims cut at
// line ends and the archives hold whole lines, every one of which parses.
TEST_P(fields, json_lines_under_a_size_cap_stay_whole_lines) {
  uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + dir.path() +
                                               "\nFileName=capped.json\nLayout=json\nRotate=4096\n"
                                               "ArchiveTrimmed=1\n");
  LoadLogConfig(dir / "logdef.ini");
  for (int i = 0; i < 200; ++i)
    ULED_INFO("Cap", "event {n}: \"{text}\"", fmt::arg("n", i), fmt::arg("text", std::string(i % 40, '\\')));
  FlushLog();
  const std::string content = ReadFile(dir / "capped.json");
  EXPECT_LT(content.size(), 2 * 4096u);  // trimmed before a line that would pass the cap
  int status = 0;
  // Every line of the file and its archives is one object, and no event is
  // lost: the trims moved the heads into archives.
  const std::string all = CommandOutput("cat '" + dir.path() + "'/capped*.json | jq -r '.fields.n' | sort -n", status);
  ASSERT_EQ(status, 0) << all;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(SplitLines(all), expected);
  const std::string last = CommandOutput("tail -n 1 '" + (dir / "capped.json") + "' | jq -r '.fields.n'", status);
  EXPECT_EQ(last, "199\n");
}

INSTANTIATE_TEST_SUITE_P(modes, fields, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("deferred") : std::string("direct");
                         });

}  // namespace
