/*
 * Writes the fixed-width time stamp of an archive name and parses it back. Writing goes through
 * one shared DateTimeFormat; reading checks the shape and fills an ArchiveStamp, whose ranges
 * IsClockTime judges as a separate step.
 */
#include "text/archive_stamp.h"

#include "text/date_time_format.h"

namespace uled::text {

namespace {

// The digits text[from, from + count) as a number; false when one is no digit.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

void AppendArchiveStamp(const platform::LocalTime& time, std::string& out) {
  // Parsed once, at the first call. The widths 1+8+1+6+1+3 must add up to kArchiveStampSize, or
  // ReadArchiveStamp rejects what is written here.
  static const DateTimeFormat format("_yyyymmdd_hhnnss-zzz");
  format.AppendTo(time, out);
}

bool ArchiveStamp::IsClockTime() const {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60;
}

bool ReadArchiveStamp(std::string_view text, ArchiveStamp& stamp) {
  // The size test comes first because Digits and the subscripts check no bounds. On a mismatch
  // `stamp` may already hold the fields read before it.
  return text.size() == kArchiveStampSize && text[0] == '_' && Digits(text, 1, 4, stamp.year) &&
         Digits(text, 5, 2, stamp.month) && Digits(text, 7, 2, stamp.day) && text[9] == '_' &&
         Digits(text, 10, 2, stamp.hour) && Digits(text, 12, 2, stamp.minute) &&
         Digits(text, 14, 2, stamp.second) && text[16] == '-' && Digits(text, 17, 3, stamp.millisecond);
}

}  // namespace uled::text
