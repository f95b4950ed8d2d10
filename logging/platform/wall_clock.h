// The wall clock and the process id that the collector outputs' message
// headers carry.
#pragma once

namespace uled {
namespace platform {

// The current local date and time with microseconds and the local offset
// from UTC in minutes (east positive).
struct WallClock {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int utc_offset_minutes = 0;
};
WallClock WallClockNow() noexcept;

// The process id.
long ProcessId() noexcept;

}  // namespace platform
}  // namespace uled
