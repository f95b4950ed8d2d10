// A cheap clock for stamping events where they happen, and its conversion
// to wall time somewhere else.
//
//   stamp:    CycleStamp()            a few nanoseconds, no system call
//   convert:  CycleToWall::Sync()     pairs of (stamp, wall time), taken now and then
//             CycleToWall::Wall(s)    a stamp as nanoseconds since 1970
//
// The stamp is the processor's time-stamp counter where it ticks at one rate
// whatever the cores do (invariant: x86-64 with the CPUID bit), and the wall
// clock's nanoseconds elsewhere, where the conversion is the identity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && !defined(_WIN32)
#include <x86intrin.h>
#define ULED_CYCLE_TSC 1
#else
#define ULED_CYCLE_TSC 0
#endif

#include "platform/platform.h"

namespace uled {
namespace platform {

// Nanoseconds since 1970 on the system's wall clock.
std::int64_t WallNanos() noexcept;

// Whether stamps are time-stamp counter readings (decided at the first call,
// which also calibrates the counter's rate: it takes a few milliseconds).
bool CycleStampIsCounter() noexcept;
// Nanoseconds per tick of the stamps, measured once against the wall clock.
double CalibratedNsPerTick() noexcept;
namespace detail {
extern std::atomic<bool> g_stamp_is_counter;  // set once, before stamps matter (CycleStampIsCounter)
}

inline std::uint64_t CycleStamp() noexcept {
#if ULED_CYCLE_TSC
  if (detail::g_stamp_is_counter.load(std::memory_order_relaxed)) return __rdtsc();
#endif
  return static_cast<std::uint64_t>(WallNanos());
}

// Turns stamps into wall time. One thread syncs and converts; another may
// read it while that thread stands still (a crash). Stamps between two
// syncs are placed on the line between them, so the counter's rate and the
// wall clock's own adjustments both come out right; stamps before the oldest
// pair kept, or after the newest, go by the rate measured over the whole
// life of the converter.
class CycleToWall {
 public:
  // Takes a pair now. Stamps taken before the call convert exactly (to the
  // wall clock's adjustments) from here on.
  void Sync() noexcept;
  // A stamp as wall-clock nanoseconds since 1970.
  std::int64_t Wall(std::uint64_t stamp) const noexcept;

 private:
  struct Pair {
    std::uint64_t stamp;
    std::int64_t wall;
  };
  static constexpr std::size_t kPairs = 256;  // the last syncs: a backlog of that many rounds converts exactly
  Pair pairs_[kPairs]{};
  std::size_t count_ = 0;  // pairs taken, ever
  Pair first_{};
  double ns_per_tick_ = 1.0;  // calibrated at the first pair
};

// The local time of `wall_ns` (nanoseconds since 1970), with milliseconds
// and microseconds. Cheap for times in the same second as the calling
// thread's last call.
LocalTime LocalTimeAt(std::int64_t wall_ns) noexcept;
// The same, without the C library's time-zone lookup: by the offset from
// UTC of `zone`, a local time of the same zone near `wall_ns`. For a
// signal handler (no lock, no allocation).
LocalTime LocalTimeAtOffset(std::int64_t wall_ns, int utc_offset_minutes) noexcept;

}  // namespace platform
}  // namespace uled
