/*
 * Finds files whose names fit a ledger's pattern and removes those beyond the newest few. Both
 * removing functions split a full name into directory, base and extension, list the directory and
 * let SelectForRemoval choose, which itself touches no file. Age is judged by the stamp in the
 * name, not by file times. PeriodKey and StartsPeriod work together to tell one caller that a new
 * period has begun.
 */
#include "write/retention.h"

#include <algorithm>

#include "platform/platform.h"
#include "text/archive_stamp.h"

namespace uled::write {

namespace {

bool Digits(const std::string& s, std::size_t from, std::size_t count, int& value) {
  // Checked first, so that the loop stays inside the string. When the result is false, `value` may
  // hold a partial number.
  if (from + count > s.size()) return false;
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// yyyymm at `at`, with a month from 1 to 12.
bool YearMonth(const std::string& s, std::size_t at) {
  int year = 0, month = 0;
  return Digits(s, at, 4, year) && Digits(s, at + 4, 2, month) && month >= 1 && month <= 12;
}

// yyyymmdd at `at`.
bool Date(const std::string& s, std::size_t at) {
  int day = 0;
  return YearMonth(s, at) && Digits(s, at + 6, 2, day) && day >= 1 && day <= 31;
}

// Whether `stamp` (the part of a name between base and extension) is one
// that the pattern makes.
bool StampMatches(const std::string& stamp, TRotateMode mode, bool archives) {
  if (archives) {
    text::ArchiveStamp fields;
    return text::ReadArchiveStamp(stamp, fields) && fields.IsClockTime();
  }
  int n = 0;
  switch (mode) {
    case rmDaily: return stamp.size() == 8 && Date(stamp, 0);
    // The week digit follows the six digits of yyyymm; 5 is the highest, as (31 + 6) / 7 is 5.
    case rmWeekly: return stamp.size() == 7 && YearMonth(stamp, 0) && Digits(stamp, 6, 1, n) && n >= 1 && n <= 5;
    case rmMonthly: return stamp.size() == 6 && YearMonth(stamp, 0);
    default: return false;
  }
}

void RemoveSelected(const std::string& dir, const std::vector<std::string>& names) {
  // A name of the pattern that is a link, a directory or a device is not
  // the library's file: it stays.
  for (const std::string& name : names) platform::RemoveRegularFile(dir + name);
}

}  // namespace

std::vector<std::string> SelectForRemoval(const std::vector<std::string>& names, const std::string& base,
                                          const std::string& ext, TRotateMode mode, bool archives,
                                          const std::string& current, int keep) {
  std::vector<std::string> removed;
  if (keep <= 0) return removed;
  std::vector<std::string> made;  // by the pattern, current left out
  for (const std::string& name : names) {
    // The length check keeps base and extension from overlapping in a short name, which would make
    // the unsigned length passed to substr below wrap around.
    if (name == current || name.size() < base.size() + ext.size()) continue;
    if (name.compare(0, base.size(), base) != 0 || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    if (StampMatches(name.substr(base.size(), name.size() - base.size() - ext.size()), mode, archives))
      made.push_back(name);
  }
  // Same base and extension: the names order as their stamps do.
  std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) { return a > b; });
  // `current` takes one of the places: with `keep` 3 and five other names, the two newest stay and
  // three are removed.
  const std::size_t kept_others = static_cast<std::size_t>(keep - 1);
  if (made.size() > kept_others) removed.assign(made.begin() + static_cast<std::ptrdiff_t>(kept_others), made.end());
  return removed;
}

void RemoveOldDatedFiles(const FileNameParts& parts, int keep, const std::string& current_file) {
  // With an empty base, a file named by just a date and the extension would fit the pattern, so
  // nothing is removed.
  if (keep <= 0 || parts.base.empty()) return;
  // `current_file` must begin with `parts.path`; the rest is compared with bare directory entries.
  const std::string current = current_file.substr(parts.path.size());
  RemoveSelected(parts.path, SelectForRemoval(platform::ListDirectory(parts.path), parts.base, parts.ext, parts.mode,
                                              false, current, keep));
}

bool StartsPeriod(std::atomic<int>& latest, int period) {
  int seen = latest.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so a thread that lost the race sees the new period and
  // returns false. An earlier period, as after the clock was set back, returns false too.
  while (period > seen)
    if (latest.compare_exchange_weak(seen, period, std::memory_order_relaxed)) return true;
  return false;
}

void RemoveOldArchives(const std::string& file_name, std::size_t ext_length, const std::string& newest, int keep) {
  if (keep <= 0) return;
  const std::size_t slash = file_name.find_last_of(platform::kPathDelim);
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string dir = file_name.substr(0, name_start);
  const std::string base = file_name.substr(name_start, file_name.size() - ext_length - name_start);
  const std::string ext = file_name.substr(file_name.size() - ext_length);
  // The min keeps substr from throwing when `newest` is shorter than the directory, for instance
  // empty.
  const std::string current = newest.substr(std::min(newest.size(), dir.size()));
  // Without a directory part, "." is listed but the files are removed by bare name. The rmSize is
  // not looked at, since archives are matched by their stamp.
  RemoveSelected(dir, SelectForRemoval(platform::ListDirectory(dir.empty() ? std::string(".") : dir), base, ext,
                                       rmSize, true, current, keep));
}

// 15 March 2024 gives 20240315, 2024033 or 202403. The numbers grow with time only within one
// mode, so a counter given to StartsPeriod must not mix modes: after a daily key, a monthly one
// would never count as later.
int PeriodKey(TRotateMode mode, const platform::LocalTime& now) {
  switch (mode) {
    case rmDaily: return now.year * 10000 + now.month * 100 + now.day;
    case rmWeekly: return now.year * 1000 + now.month * 10 + (now.day + 6) / 7;
    case rmMonthly: return now.year * 100 + now.month;
    default: return 0;
  }
}

}  // namespace uled::write
