// The wall clock and the process id on Windows.
#include "platform/wall_clock.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace uled {
namespace platform {

// Time zone conversion runs at most once per new second on each thread, so a changed zone or
// offset shows from the next second on.
WallClock WallClockNow() noexcept {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // The local date and offset of the current second, per thread.
  thread_local unsigned long long cached_second = ~0ull;
  thread_local SYSTEMTIME local{};
  thread_local int offset_minutes = 0;
  const unsigned long long second = ticks / 10000000ull;
  // The initial all-ones value exceeds any quotient of this division, so a thread's first call
  // converts.
  if (second != cached_second) {
    FILETIME whole;
    // SYSTEMTIME holds only milliseconds; dropping the fraction first keeps the subtraction below
    // exact.
    const unsigned long long whole_ticks = second * 10000000ull;
    whole.dwLowDateTime = static_cast<DWORD>(whole_ticks);
    whole.dwHighDateTime = static_cast<DWORD>(whole_ticks >> 32);
    SYSTEMTIME utc;
    FileTimeToSystemTime(&whole, &utc);
    // If the conversion fails, UTC stands in and the offset comes out as 0.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME local_file;
    SystemTimeToFileTime(&local, &local_file);
    const unsigned long long local_ticks =
        (static_cast<unsigned long long>(local_file.dwHighDateTime) << 32) | local_file.dwLowDateTime;
    // Signed, since zones west of UTC give a negative difference: five hours behind is
    // -180000000000 ticks of 100 ns, or -300 minutes.
    offset_minutes = static_cast<int>(
        (static_cast<long long>(local_ticks) - static_cast<long long>(whole_ticks)) / 600000000ll);
    cached_second = second;
  }
  WallClock w;
  w.year = local.wYear;
  w.month = local.wMonth;
  w.day = local.wDay;
  w.hour = local.wHour;
  w.minute = local.wMinute;
  w.second = local.wSecond;
  // A remainder of 1234567 ticks gives 123456; the result stays within 0 to 999999.
  w.microsecond = static_cast<int>((ticks % 10000000ull) / 10);
  w.utc_offset_minutes = offset_minutes;
  return w;
}

long ProcessId() noexcept { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace platform
}  // namespace uled
