/*
 * Puts together the names of log files and archives from their parts and one given time; both
 * functions stamp archives through the same helper, so the two ways of naming agree.
 */
#include "write/file_names.h"

#include "text/archive_stamp.h"
#include "text/date_time_format.h"

namespace uled::write {

namespace {

const text::DateTimeFormat& DayFormat() {
  // Built once, on first use, and shared by later calls.
  static const text::DateTimeFormat f("yyyymmdd");
  return f;
}
const text::DateTimeFormat& MonthFormat() {
  static const text::DateTimeFormat f("yyyymm");
  return f;
}

}  // namespace

void ComposeLogFileName(const FileNameParts& parts, const platform::LocalTime& now, bool archive, std::string& out) {
  out.assign(parts.path);
  out += parts.base;
  switch (parts.mode) {
    case rmDaily: DayFormat().AppendTo(now, out); break;
    case rmWeekly:
      MonthFormat().AppendTo(now, out);
      // Weeks are counted from the 1st, not from a weekday: days 1 to 7 give 1, day 8 gives 2,
      // days 29 to 31 give 5.
      out += static_cast<char>('0' + (now.day + 6) / 7);
      break;
    case rmMonthly: MonthFormat().AppendTo(now, out); break;
    case rmNone:
    case rmSize: break;
  }
  if (archive) text::AppendArchiveStamp(now, out);
  out += parts.ext;
}

void ArchiveNameOf(const std::string& file_name, std::size_t ext_length, const platform::LocalTime& now,
                   std::string& out) {
  // `ext_length` must not exceed the name's length, as the subtraction is unsigned.
  out.assign(file_name, 0, file_name.size() - ext_length);
  text::AppendArchiveStamp(now, out);
  out.append(file_name, file_name.size() - ext_length, ext_length);
}

}  // namespace uled::write
