// The date-time format language of the line pattern's time field and of the
// date parts of file names. A format is compiled once into tokens; rendering
// only walks the tokens.
//
//   d dd ddd dddd   day, two-digit day, short and long weekday name
//   ddddd dddddd    the locale's short date, a long date
//   m mm mmm mmmm   month, two-digit month, short and long month name
//                   (an m-run right after an hour token means minutes)
//   yy yyyy         two- and four-digit year
//   h hh  n nn  s ss   hour, minute, second; z zzz milliseconds
//   ampm            the locale's text for before or after noon
//   AM/PM  A/P      AM or PM, A or P, each letter in the case written
//   c               the locale's short date and long time, as the empty format
//   t  tt           the locale's short and long time
//   /  :            the locale's date and time separators
//   'text' "text"   copied without the quotes
//   f .. ffffff     the first 1 to 6 digits of the fraction of the second
//                   (fff milliseconds, ffffff microseconds)
//   o  oo           the offset from UTC, +hhmm and +hh:mm (-0500, +05:30)
//   utc             renders nothing: the whole format shows UTC instead of
//                   local time (and o gives +0000)
//
// Letters are case-insensitive, except c and t, which are tokens in lower
// case only (so the T of "yyyy-mm-ddThh:nn:ss" is copied); a token is a run of
// one letter in one case. A 12-hour marker (AM/PM, A/P or ampm, matched in
// any letter case) turns every hour token of the format, before it or after
// it, into an hour from 1 to 12; an a that starts no marker is copied.
// An empty format gives the locale's short date, a blank and its long time
// (the time left out at midnight).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace uled::text {

class DateTimeFormat {
 public:
  // The text of one second, for a caller that renders the same format many
  // times a second: everything but the milliseconds is rendered once per
  // second, and the milliseconds go into their places on every call.
  struct SecondCache {
    bool valid = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    std::string text;  // the second's text without milliseconds
    // Where in `text` milliseconds go: the position, and 3 for three digits
    // or 0 for no leading zeros.
    std::vector<std::pair<std::size_t, int>> millis;
  };

  DateTimeFormat() = default;
  explicit DateTimeFormat(const std::string& format);

  void AppendTo(const platform::LocalTime& t, std::string& out) const;
  std::string Format(const platform::LocalTime& t) const;
  // Renders the text of `t`'s second into `cache` unless it holds it.
  void Refresh(const platform::LocalTime& t, SecondCache& cache) const;
  // Writes the cached text with `millisecond` in its places, to any `out`
  // with append(const char*, size_t) and push_back(char).
  template <class Out>
  static void WriteCached(const SecondCache& cache, int millisecond, Out& out) {
    const char* text = cache.text.data();
    std::size_t from = 0;
    for (const auto& slot : cache.millis) {
      out.append(text + from, slot.first - from);
      // Three digits, or the number without leading zeros.
      unsigned v = millisecond < 0 ? 0u : static_cast<unsigned>(millisecond);
      char digits[10];
      std::size_t n = 0;
      if (slot.second == 3 && v < 1000) {
        digits[7] = static_cast<char>('0' + v / 100);
        digits[8] = static_cast<char>('0' + v / 10 % 10);
        digits[9] = static_cast<char>('0' + v % 10);
        n = 3;
      } else {
        for (int i = 0; i < (slot.second == 3 ? 3 : 10) && (slot.second == 3 || i == 0 || v != 0); ++i) {
          digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
          v /= 10;
        }
      }
      out.append(digits + sizeof digits - n, n);
      from = slot.first;
    }
    out.append(text + from, cache.text.size() - from);
  }

  // True when the rendered text depends on the milliseconds.
  bool UsesMilliseconds() const { return uses_milliseconds_; }
  // False when the text cannot come from a SecondCache (it shows digits
  // finer than milliseconds, UTC or the offset): render it with AppendTo.
  bool Cacheable() const { return cacheable_; }

 private:
  enum class Kind : std::uint8_t {
    Literal,
    Day,
    Day2,
    DayShortName,
    DayLongName,
    ShortDate,
    LongDate,
    Month,
    Month2,
    MonthShortName,
    MonthLongName,
    Year2,
    Year4,
    Hour,
    Hour2,
    Hour12,
    Hour12Two,
    AmPmText,     // the locale's text
    AmPmLetters,  // the first half of text before noon, the second half after
    Minute,
    Minute2,
    Second,
    Second2,
    Milli,
    Milli3,
    Fraction,     // text: the number of digits, 1..6
    Offset,       // +hhmm
    OffsetColon,  // +hh:mm
    ShortTime,
    LongTime,
    DateSeparator,
    TimeSeparator,
    DefaultDateTime,
  };
  struct Token {
    Kind kind;
    std::string text;  // Literal and AmPmLetters only
  };
  // The locale's separators, read once per rendering when a token needs them.
  struct Separators {
    std::string date, time;
    bool have_date = false, have_time = false;
  };
  void AddLiteral(const std::string& text);
  void Add(Kind kind, std::string text = std::string());
  static void AppendToken(const Token& tok, const platform::LocalTime& t, Separators& seps, std::string& out);

  std::vector<Token> tokens_;
  bool uses_milliseconds_ = false;
  bool cacheable_ = true;
  bool utc_ = false;
};

}  // namespace uled::text
