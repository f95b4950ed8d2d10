// The stamp in an archive's name: "_yyyymmdd_hhnnss-zzz", the local time at
// which the archive was made, between the file's base name and its extension
// ("app_20240315_142501-123.log"). The write path makes it; retention and the
// log follower read it back, each as strictly as it needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace uled::text {

constexpr std::size_t kArchiveStampSize = 20;

// Appends the stamp of `time` to `out`.
void AppendArchiveStamp(const platform::LocalTime& time, std::string& out);

// The fields of a stamp, as its digits give them.
struct ArchiveStamp {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;

  // Whether the fields could come from a clock: a month 1..12, a day 1..31,
  // an hour below 24, a minute and a second below 60. (The day is not held
  // to its month's length.)
  bool IsClockTime() const;
};

// Whether `text`, the whole of it, has the stamp's shape: "_", 8 digits,
// "_", 6 digits, "-", 3 digits; with `stamp` set from its digits. Any digits
// pass: IsClockTime tells a stamp the library can have made.
bool ReadArchiveStamp(std::string_view text, ArchiveStamp& stamp);

}  // namespace uled::text
