// Structured events: named arguments as fields, the thread's scoped fields
// and the place in the code, rendered by %K, %F and %N into real files in
// both writing modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "test_support.h"

using namespace uled;
using uled_test::Lines;
using uled_test::ReadFile;
using uled_test::TempDir;

namespace {

// The bool parameter picks the writing mode: false writes in the calling thread, true is deferred.
// A test calls Configure first, logs, then reads the result back through Logged. The definitions
// and the mode are global state, so TearDown has to restore both for the next test.
class fields : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetDeferredWriting(GetParam()); }
  // Runs before the member dir is destroyed, so the definitions that point into that directory are
  // reset while it still exists.
  void TearDown() override {
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
  void Configure(const std::string& format) {
    uled_test::WriteFile(dir / "logdef.ini",
                         "[Global]\nPath=" + dir.path() + "\nFileName=all.log\nFormat=" + format + "\n");
    LoadLogConfig(dir / "logdef.ini");
  }
  // The flush must come before the read: a deferred event may not have reached the file when the
  // logging call returns.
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

// A specialization of a fmt template can't be declared inside the unnamed namespace, which is why
// that closes above and opens again below. Parsing of the format spec is inherited from the
// string_view formatter.
template <>
struct fmt::formatter<Money> : fmt::formatter<std::string_view> {
  // 1999 cents give 1999 / 100 = 19 and 1999 % 100 = 99, so "19.99"; the width 02 keeps 1905 from
  // reading "19.5".
  auto format(const Money& m, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}.{:02}", m.cents / 100, m.cents % 100);
  }
};

namespace {

int g_pay_line = 0;
void PayOrder(int id, double eur) {
  // The + 1 names the line directly below, so nothing may come between this assignment and the
  // macro.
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
  // The line number of this call isn't recorded, so the comparison stops where the place begins.
  EXPECT_EQ(lines[1].substr(0, lines[1].find(" | fields_test.cpp:")),
            "Ann Lee true -3 19.99 7 | who=\"Ann Lee\" ok=true n=-3 price=19.99 u=7");
}

TEST_P(fields, positional_events_and_plain_writelog_carry_nothing) {
  Configure("%m|%K|%F|%N");
  const int line = __LINE__ + 1;
  ULED_INFO("Orders", "order {} paid", 4711);
  Log(LL_INFO, "Orders", "by Log {}", 1);
  WriteLog(LL_INFO, "Orders", "by WriteLog");
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 3u);
  // The macro knows its place even without fields; Log and WriteLog do not.
  EXPECT_EQ(lines[0], "order 4711 paid||fields_test.cpp:" + std::to_string(line) + "|TestBody");
  // With no fields and no place, the three parts after the message are empty and just their
  // separators remain.
  EXPECT_EQ(lines[1], "by Log 1|||");
  EXPECT_EQ(lines[2], "by WriteLog|||");
}

TEST_P(fields, values_are_quoted_as_logfmt_quotes_them) {
  Configure("%K");
  // The value is a std::string because the last case holds a NUL: its length, 9, is given
  // explicitly, since a plain C string would end after "nul".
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
  // The space, the equals sign and the quote of the name each become an underscore. The field is
  // written although the message could not be formatted.
  EXPECT_EQ(lines.back(), "bad_key__=1");
}

TEST_P(fields, a_wrong_name_gives_a_format_error_not_an_abort) {
  Configure("%m|%K");
  ULED_INFO("S", "order {order_id}", fmt::arg("orderid", 1));
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 tests for a prefix. The wording of the error that follows is left open,
  // and the field is looked for separately.
  EXPECT_EQ(lines[0].rfind("order {order_id} [format error: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("|orderid=1"), std::string::npos) << lines[0];
}

TEST_P(fields, scoped_fields_follow_the_event_fields_and_end_with_their_scope) {
  Configure("%m|%K");
  ULED_INFO("S", "before");
  {
    // The scope lasts as long as the variable, so it needs a name: a temporary would end at the
    // semicolon, before the event below.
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
  // An event's own fields come first, then the scopes from the outermost inwards: x, request_id,
  // job.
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
    // The nested event comes back to this same handler, so without the check on the source it
    // would log again without end. Pushing the line before logging puts the outer event first in
    // handed.
    if (sobject == "Outer") WriteLog(LL_INFO, "Inner", "nested");
  };
  ULED_INFO("Outer", "outer {a}", fmt::arg("a", 1));
  FlushLog();
  EXPECT_EQ(Lines(ReadFile(dir / "inner.log")), std::vector<std::string>{"nested|"});
  // The global log receives the Inner event as well as the section's own file does; its format
  // starts with %s, hence the source name in front.
  EXPECT_EQ(handed, (std::vector<std::string>{"Outer outer 1|a=1", "Inner nested|"}));
}

INSTANTIATE_TEST_SUITE_P(modes, fields, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here; they end the name of each test in place of an
                           // index.
                           return info.param ? std::string("deferred") : std::string("direct");
                         });

}  // namespace
