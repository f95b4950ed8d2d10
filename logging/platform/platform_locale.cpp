// The locale's separators, its texts for before and after noon and its short
// time, read off what strftime gives in the C runtime's LC_TIME locale: the
// locale that gives the short date and the long time. The same on every
// system.
#include <cstddef>
#include <vector>

#include "platform/platform.h"

namespace uled {
namespace platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// 22 November 2001, 13:44:55, a Thursday: no two numbers alike, so a form's
// numbers stay apart whatever their order.
LocalTime SampleTime() {
  LocalTime t;
  t.year = 2001;
  t.month = 11;
  t.day = 22;
  t.hour = 13;
  t.minute = 44;
  t.second = 55;
  t.weekday = 4;
  return t;
}

}  // namespace

std::string SeparatorBetweenNumbers(const std::string& text, const std::string& fallback) {
  // The first three runs of digits, as [begin, end) pairs.
  std::vector<std::size_t> bounds;
  for (std::size_t i = 0; i < text.size() && bounds.size() < 6;) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    bounds.push_back(i);
    while (i < text.size() && IsDigit(text[i])) ++i;
    bounds.push_back(i);
  }
  if (bounds.size() < 6) return fallback;
  const std::string first = text.substr(bounds[1], bounds[2] - bounds[1]);
  const std::string second = text.substr(bounds[3], bounds[4] - bounds[3]);
  return !first.empty() && first == second ? first : fallback;
}

std::string DateSeparator() { return SeparatorBetweenNumbers(ShortDateText(SampleTime()), "/"); }
std::string TimeSeparator() { return SeparatorBetweenNumbers(LongTimeText(SampleTime()), ":"); }

std::string AmPmText(bool afternoon) {
  LocalTime t = SampleTime();
  t.hour = afternoon ? 13 : 1;
  const std::string text = StrfTime("%p", t);
  if (!text.empty()) return text;
  return afternoon ? "PM" : "AM";
}

std::string ShortTimeText(const LocalTime& t) {
  // The seconds are where the long time of `t` at two different seconds
  // differs.
  LocalTime a = t, b = t;
  a.second = 11;
  b.second = 22;
  std::string text = LongTimeText(a);
  const std::string other = LongTimeText(b);
  if (text.size() != other.size()) return text;
  std::size_t from = 0;
  while (from < text.size() && text[from] == other[from]) ++from;
  if (from == text.size()) return text;  // a form without seconds
  std::size_t to = text.size();
  while (text[to - 1] == other[to - 1]) --to;
  // A unit written right after the seconds ("55s") goes with them; otherwise
  // the separator before them does ("13:44:55" gives "13:44").
  if (to < text.size() && !IsBlank(text[to]) && !IsDigit(text[to])) {
    while (to < text.size() && !IsBlank(text[to]) && !IsDigit(text[to])) ++to;
  } else {
    std::size_t sep = from;
    while (sep > 0 && !IsDigit(text[sep - 1]) && !IsBlank(text[sep - 1])) --sep;
    if (sep > 0 && IsDigit(text[sep - 1])) from = sep;
  }
  text.erase(from, to - from);
  return text;
}

}  // namespace platform
}  // namespace uled
