// The parts of the platform layer that are plain logic over its other calls
// or over the C runtime, the same on every system.
#include <atomic>
#include <chrono>
#include <ctime>
#include <string_view>

#include "platform/platform.h"

namespace uled {
namespace platform {

std::string ExecutableBaseName(const std::string& path) {
  // Without a delimiter find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the
  // name. "/opt/tool" has its last delimiter at 4, so the name starts at 5.
  std::string name = path.substr(path.find_last_of(kPathDelim) + 1);
  const std::string_view suffix = kExecutableSuffix;
  // A name that is nothing but the suffix, such as ".exe", is kept, so stripping never yields an
  // empty name.
  if (suffix.empty() || name.size() <= suffix.size()) return name;
  const std::size_t start = name.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return name;  // the suffix is in lower case
  }
  name.resize(start);
  return name;
}

std::string ExecutableDirectory() {
  const std::string exe = ExecutablePath();
  // CurrentDir ends without a delimiter except at a root; there AbsolutePath collapses the doubled
  // one, and it keeps the trailing one.
  if (exe.empty()) return AbsolutePath(CurrentDir() + kPathDelim);
  const std::string full = AbsolutePath(exe);
  return full.substr(0, full.find_last_of(kPathDelim) + 1);
}

// The locale's time texts: the C runtime's strftime in its LC_TIME locale.
LocalTime LocalTimeFromParts(const std::tm& parts, int utc_offset) noexcept {
  LocalTime t;
  // std::tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3. StrfTime undoes
  // both.
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.weekday = parts.tm_wday;
  t.utc_offset = utc_offset;
  return t;
}

std::string StrfTime(const char* format, const LocalTime& t) {
  std::tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_wday = t.weekday;
  parts.tm_isdst = -1;
  char buf[256];
  // strftime returns 0 when the text and its terminator exceed the buffer, whose contents are then
  // unspecified; building from n gives an empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, n);
}

const char* OwnErrorText(ErrorCode code) noexcept {
  switch (code) {
    case kSymbolicLink: return "Is a symbolic link, which is not followed (FollowLinks=1 follows it)";
    case kUntrustedLink:
      return "Is a symbolic link owned by a user other than root or this process's: not followed";
    case kNotRegularFile: return "Is not a regular file: it is never trimmed, truncated, archived or removed";
    case kDanglingDirectory: return "Its directory is a symbolic link to nothing (an unmounted volume?)";
    case kNoDirectory: return "Its directory does not exist and cannot be created";
    case kDanglingLink: return "Is a symbolic link to a directory that does not exist";
    default: return nullptr;
  }
}

namespace {
std::atomic<SteadyClockFunction> g_test_steady_clock{nullptr};
}  // namespace

std::int64_t SteadyNanos() noexcept {
  // Loaded once, so the pointer tested is the one called even if the setter changes it in between.
  if (const SteadyClockFunction clock = g_test_steady_clock.load(std::memory_order_acquire)) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetSteadyClockForTesting(SteadyClockFunction clock) noexcept {
  // Pairs with the acquire load in SteadyNanos: what the test wrote before setting the clock is
  // visible to the clock function.
  g_test_steady_clock.store(clock, std::memory_order_release);
}

// In the C locale 9 March 2024, 14:05:07 gives "03/09/24" here and "14:05:07" from LongTimeText.
std::string ShortDateText(const LocalTime& t) { return StrfTime("%x", t); }
std::string LongTimeText(const LocalTime& t) { return StrfTime("%X", t); }

}  // namespace platform
}  // namespace uled
