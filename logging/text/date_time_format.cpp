/*
 * Turns a date and time pattern into a list of tokens once, then renders times from that list. The
 * constructor scans the pattern and, through Add, records whether the result may be cached and
 * whether it shows fractions of a second. AppendTo and Format render in full, moving the time to
 * UTC first when the pattern asks for it. Refresh renders everything but the milliseconds into a
 * cache that stays good for one second, and notes where they belong.
 */
#include "text/date_time_format.h"

#include "text/ascii.h"
#include "text/digits.h"

namespace uled::text {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when `format` holds `word` at `at`, in any letter case.
bool MatchesAt(const std::string& format, std::size_t at, const char* word) {
  // `word` must be in lower case, since only the pattern's side is folded. A pattern that ends
  // inside the word does not match.
  for (std::size_t k = 0; word[k] != '\0'; ++k)
    if (at + k >= format.size() || LowerAscii(format[at + k]) != word[k]) return false;
  return true;
}

// An hour from 1 to 12: 0 and 12 are both 12.
int TwelveHour(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so that a leap day is the last day of its year: January and
  // February belong to the year before.
  y -= m <= 2;
  // An era is 400 years, 146097 days. The -399 makes the division round down for negative years:
  // -1 falls in era -1, not 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // Day of the year from 1 March, where (153 * month + 2) / 5 sums the month lengths before it. 1
  // January is month 10: 1532 / 5 = 306.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count for 1970-01-01: era 4 gives 584388, and year 369 of the era with day 306
  // gives 135080, together 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}
void CivilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For 1970-01-01, `doe` is 135080: 135080 - 92 +
  // 3 - 0 = 134991, and that divided by 365 is year 369 of the era.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February go back to the next calendar year, as in 369 +
  // 1600 + 1 = 1970.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// `t` moved by its offset to UTC: the date, hour, minute and weekday change;
// seconds and their fractions stay.
platform::LocalTime ToUtc(const platform::LocalTime& t) {
  if (t.utc_offset == 0) return t;
  long minutes = DaysFromCivil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute - t.utc_offset;
  // Rounds down, so that the minutes left are 0..1439 before 1970 too: -30 gives day -1 and minute
  // 1410, which is 23:30. Plain division would give day 0 and a negative time.
  long days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  minutes -= days * 1440;
  platform::LocalTime u = t;
  CivilFromDays(days, u.year, u.month, u.day);
  u.hour = static_cast<int>(minutes / 60);
  u.minute = static_cast<int>(minutes % 60);
  // `days % 7` may be as low as -6; adding 11 (4 for Thursday plus a week) keeps the sum positive.
  // Day -1 gives 10 % 7 = 3, a Wednesday.
  u.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  u.utc_offset = 0;
  return u;
}

}  // namespace

DateTimeFormat::DateTimeFormat(const std::string& format) {
  if (format.empty()) {
    Add(Kind::DefaultDateTime);
    return;
  }
  // Whether the last letter token was an hour, which makes a following "mm" minutes. Separators,
  // quoted text and other non-letters leave it alone, so "hh:mm" has minutes but "hh:mm mm" ends
  // with the month.
  bool after_hour = false;
  bool twelve_hour = false;
  std::size_t i = 0;
  const std::size_t n = format.size();
  while (i < n) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = format.find(c, i + 1);
      // A quote that is never closed takes the rest of the pattern as literal text.
      const std::size_t end = close == std::string::npos ? n : close;
      AddLiteral(format.substr(i + 1, end - i - 1));
      i = close == std::string::npos ? n : close + 1;
      continue;
    }
    if (c == '/' || c == ':') {
      Add(c == '/' ? Kind::DateSeparator : Kind::TimeSeparator);
      ++i;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      AddLiteral(std::string(1, c));
      ++i;
      continue;
    }
    if ((c == 'u' || c == 'U') && MatchesAt(format, i, "utc")) {
      utc_ = true;
      // Refresh renders the time it is given without ToUtc and so would show local time: a UTC
      // pattern has to go through AppendTo.
      cacheable_ = false;
      i += 3;
      after_hour = false;
      continue;
    }
    if (c == 'a' || c == 'A') {
      // A 12-hour marker, or a literal letter.
      if (MatchesAt(format, i, "ampm")) {
        Add(Kind::AmPmText);
        i += 4;
        twelve_hour = true;
      } else if (MatchesAt(format, i, "am/pm")) {
        // Each half in the case written: "am" and "pm", "Am" and "Pm", ...
        Add(Kind::AmPmLetters, format.substr(i, 2) + format.substr(i + 3, 2));
        i += 5;
        twelve_hour = true;
      } else if (MatchesAt(format, i, "a/p")) {
        Add(Kind::AmPmLetters, std::string{c, format[i + 2]});
        i += 3;
        twelve_hour = true;
      } else {
        // Only this one letter is consumed, so in "aampm" the marker after the first letter is
        // still found.
        AddLiteral(std::string(1, c));
        ++i;
      }
      after_hour = false;
      continue;
    }
    // A run is of one letter in one case: "yyYY" is two tokens of two.
    std::size_t run = 1;
    while (i + run < n && format[i + run] == c) ++run;
    const char letter = LowerAscii(c);
    switch (letter) {
      case 'd':
        Add(run == 1   ? Kind::Day
            : run == 2 ? Kind::Day2
            : run == 3 ? Kind::DayShortName
            : run == 4 ? Kind::DayLongName
            : run == 5 ? Kind::ShortDate
                       : Kind::LongDate);
        break;
      case 'm':
        if (after_hour)
          Add(run == 1 ? Kind::Minute : Kind::Minute2);
        else
          Add(run == 1   ? Kind::Month
              : run == 2 ? Kind::Month2
              : run == 3 ? Kind::MonthShortName
                         : Kind::MonthLongName);
        break;
      case 'y': Add(run <= 2 ? Kind::Year2 : Kind::Year4); break;
      case 'h': Add(run == 1 ? Kind::Hour : Kind::Hour2); break;
      case 'n': Add(run == 1 ? Kind::Minute : Kind::Minute2); break;
      case 's': Add(run == 1 ? Kind::Second : Kind::Second2); break;
      case 'z': Add(run == 1 ? Kind::Milli : Kind::Milli3); break;
      // The token's text carries the number of digits, 1 to 6, as one character; longer runs count
      // as 6.
      case 'f': Add(Kind::Fraction, std::string(1, static_cast<char>('0' + (run < 6 ? run : 6)))); break;
      case 'o': Add(run == 1 ? Kind::Offset : Kind::OffsetColon); break;
      case 'c':
      case 't':
        // Whole forms, in lower case only.
        if (c == 'c')
          Add(Kind::DefaultDateTime);
        else if (c == 't')
          Add(run == 1 ? Kind::ShortTime : Kind::LongTime);
        else
          AddLiteral(format.substr(i, run));
        break;
      default: AddLiteral(format.substr(i, run)); break;
    }
    after_hour = letter == 'h';
    i += run;
  }
  // Done after the scan because the marker mostly comes after the hour it changes: in "h:nn am/pm"
  // the hour is already stored as Kind::Hour. It applies to every hour in the pattern.
  if (twelve_hour)
    for (Token& tok : tokens_) {
      if (tok.kind == Kind::Hour) tok.kind = Kind::Hour12;
      if (tok.kind == Kind::Hour2) tok.kind = Kind::Hour12Two;
    }
}

void DateTimeFormat::AddLiteral(const std::string& text) {
  if (text.empty()) return;
  // Neighbouring literals are merged, so plain text scanned a character at a time still makes one
  // token.
  if (!tokens_.empty() && tokens_.back().kind == Kind::Literal)
    tokens_.back().text += text;
  else
    tokens_.push_back(Token{Kind::Literal, text});
}

void DateTimeFormat::Add(Kind kind, std::string text) {
  if (kind == Kind::Milli || kind == Kind::Milli3 || kind == Kind::Fraction) uses_milliseconds_ = true;
  // Refresh keeps its text for a whole second, while microseconds change within it, and its key
  // leaves out the UTC offset. Milli and Milli3 stay cacheable because Refresh leaves them out of
  // the text.
  if (kind == Kind::Fraction || kind == Kind::Offset || kind == Kind::OffsetColon) cacheable_ = false;
  tokens_.push_back(Token{kind, std::move(text)});
}

void DateTimeFormat::AppendToken(const Token& tok, const platform::LocalTime& t, Separators& seps,
                                 std::string& out) {
  switch (tok.kind) {
    case Kind::Literal: out += tok.text; break;
    case Kind::Day: AppendNumber(out, t.day); break;
    case Kind::Day2: AppendDigits(out, t.day, 2); break;
    case Kind::DayShortName: out += platform::ShortDayName(t.weekday); break;
    case Kind::DayLongName: out += platform::LongDayName(t.weekday); break;
    case Kind::ShortDate: out += platform::ShortDateText(t); break;
    case Kind::LongDate:
      out += platform::LongDayName(t.weekday);
      out += ", ";
      out += platform::LongMonthName(t.month);
      out += ' ';
      AppendNumber(out, t.day);
      out += ", ";
      AppendDigits(out, t.year, 4);
      break;
    case Kind::Month: AppendNumber(out, t.month); break;
    case Kind::Month2: AppendDigits(out, t.month, 2); break;
    case Kind::MonthShortName: out += platform::ShortMonthName(t.month); break;
    case Kind::MonthLongName: out += platform::LongMonthName(t.month); break;
    case Kind::Year2: AppendDigits(out, t.year % 100, 2); break;
    case Kind::Year4: AppendDigits(out, t.year, 4); break;
    case Kind::Hour: AppendNumber(out, t.hour); break;
    case Kind::Hour2: AppendDigits(out, t.hour, 2); break;
    case Kind::Hour12: AppendNumber(out, TwelveHour(t.hour)); break;
    case Kind::Hour12Two: AppendDigits(out, TwelveHour(t.hour), 2); break;
    case Kind::AmPmText: out += platform::AmPmText(t.hour >= 12); break;
    case Kind::AmPmLetters: {
      // The text is the morning half followed by the afternoon half, of equal length: "am/pm" is
      // stored as "ampm" (half 2), "a/p" as "ap" (half 1).
      const std::size_t half = tok.text.size() / 2;
      out.append(tok.text, t.hour >= 12 ? half : 0, half);
      break;
    }
    case Kind::Minute: AppendNumber(out, t.minute); break;
    case Kind::Minute2: AppendDigits(out, t.minute, 2); break;
    case Kind::Second: AppendNumber(out, t.second); break;
    case Kind::Second2: AppendDigits(out, t.second, 2); break;
    case Kind::Milli: AppendNumber(out, t.millisecond); break;
    case Kind::Milli3: AppendDigits(out, t.millisecond, 3); break;
    case Kind::Fraction: {
      int digits = tok.text[0] - '0';
      int value = t.millisecond * 1000 + t.microsecond;  // six digits
      // Cuts off, never rounds up: with 123 ms, 456 us and 4 digits, 123456 becomes 1234.
      for (int k = digits; k < 6; ++k) value /= 10;
      AppendDigits(out, value, digits);
      break;
    }
    case Kind::Offset:
    case Kind::OffsetColon: {
      // The sign is written apart, so that hours and minutes divide as positive numbers: -330
      // gives "-0530", or "-05:30" with the colon.
      const int offset = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
      out += t.utc_offset < 0 ? '-' : '+';
      AppendDigits(out, offset / 60, 2);
      if (tok.kind == Kind::OffsetColon) out += ':';
      AppendDigits(out, offset % 60, 2);
      break;
    }
    case Kind::ShortTime: out += platform::ShortTimeText(t); break;
    case Kind::LongTime: out += platform::LongTimeText(t); break;
    case Kind::DateSeparator:
      // Asked of the platform at the first use and kept in `seps`, so one rendering asks once
      // however many separators the pattern has. The next rendering starts with a new `seps` and
      // asks again.
      if (!seps.have_date) {
        seps.date = platform::DateSeparator();
        seps.have_date = true;
      }
      out += seps.date;
      break;
    case Kind::TimeSeparator:
      if (!seps.have_time) {
        seps.time = platform::TimeSeparator();
        seps.have_time = true;
      }
      out += seps.time;
      break;
    case Kind::DefaultDateTime:
      out += platform::ShortDateText(t);
      // At midnight exactly, down to the second, the date stands alone; milliseconds do not count.
      if (t.hour != 0 || t.minute != 0 || t.second != 0) {
        out += ' ';
        out += platform::LongTimeText(t);
      }
      break;
  }
}

void DateTimeFormat::AppendTo(const platform::LocalTime& t, std::string& out) const {
  Separators seps;
  const platform::LocalTime shown = utc_ ? ToUtc(t) : t;
  for (const Token& tok : tokens_) AppendToken(tok, shown, seps, out);
}

void DateTimeFormat::Refresh(const platform::LocalTime& t, SecondCache& cache) const {
  // The key is the local time down to the second. `millisecond` is left out on purpose: a change
  // in it alone must not cause a new rendering.
  if (cache.valid && t.second == cache.second && t.minute == cache.minute && t.hour == cache.hour &&
      t.day == cache.day && t.month == cache.month && t.year == cache.year && t.weekday == cache.weekday)
    return;
  cache.text.clear();
  cache.millis.clear();
  Separators seps;
  for (const Token& tok : tokens_) {
    // Records the offset in `cache.text` where the digits go, and their width: 3 for padded, 0 for
    // Milli. The offsets do not count millisecond digits put in at earlier places, so whoever
    // fills in several must allow for the shift.
    if (tok.kind == Kind::Milli || tok.kind == Kind::Milli3)
      cache.millis.emplace_back(cache.text.size(), tok.kind == Kind::Milli3 ? 3 : 0);
    else
      AppendToken(tok, t, seps, cache.text);
  }
  cache.year = t.year;
  cache.month = t.month;
  cache.day = t.day;
  cache.hour = t.hour;
  cache.minute = t.minute;
  cache.second = t.second;
  cache.weekday = t.weekday;
  cache.valid = true;
}

std::string DateTimeFormat::Format(const platform::LocalTime& t) const {
  std::string out;
  AppendTo(t, out);
  return out;
}

}  // namespace uled::text
