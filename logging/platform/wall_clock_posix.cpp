// The wall clock and the process id on POSIX systems.
#include "platform/wall_clock.h"

#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace uled {
namespace platform {

WallClock WallClockNow() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The broken-down time of the current second, per thread.
  thread_local time_t cached_secs = -1;
  thread_local tm local{};
  const time_t secs = ts.tv_sec;
  if (secs != cached_secs) {
    BreakDownLocalTime(secs, local);
    cached_secs = secs;
  }
  WallClock w;
  w.year = local.tm_year + 1900;
  w.month = local.tm_mon + 1;
  w.day = local.tm_mday;
  w.hour = local.tm_hour;
  w.minute = local.tm_min;
  w.second = local.tm_sec;
  w.microsecond = static_cast<int>(ts.tv_nsec / 1000);
  w.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return w;
}

long ProcessId() noexcept { return static_cast<long>(getpid()); }

}  // namespace platform
}  // namespace uled
