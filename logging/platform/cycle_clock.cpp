#include "platform/cycle_clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <thread>

#if ULED_CYCLE_TSC
#include <cpuid.h>
#endif

namespace uled {
namespace platform {

namespace detail {
std::atomic<bool> g_stamp_is_counter{false};
}

std::int64_t WallNanos() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// A stamp and the wall clock at the same moment: the wall clock read between
// two stamps, the stamp the middle of the two. A thread preempted between
// the reads would make a pair off by up to half the time it stood still:
// the closest of a few tries is kept, and one within `close_enough` ticks
// ends them. False when the counter went back every time.
bool TightPair(std::uint64_t close_enough, std::uint64_t& stamp, std::int64_t& wall) noexcept {
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (int attempt = 0; attempt < 8 && best > close_enough; ++attempt) {
    const std::uint64_t before = CycleStamp();
    const std::int64_t w = WallNanos();
    const std::uint64_t after = CycleStamp();
    if (after < before || after - before >= best) continue;
    best = after - before;
    stamp = before + (after - before) / 2;
    wall = w;
  }
  return best != std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

bool CycleStampIsCounter() noexcept {
  static const bool counter = [] {
#if ULED_CYCLE_TSC
    // CPUID 0x80000007, EDX bit 8: the counter runs at a constant rate in
    // every power state (invariant TSC).
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
    if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
    const bool invariant = (d & (1u << 8)) != 0;
    detail::g_stamp_is_counter.store(invariant);
    return invariant;
#else
    return false;
#endif
  }();
  (void)CalibratedNsPerTick();
  return counter;
}

double CalibratedNsPerTick() noexcept {
  // The counter against the wall clock over a few milliseconds, once: the
  // rate a converter uses until its own pairs span longer.
  static const double rate = [] {
    if (!detail::g_stamp_is_counter.load(std::memory_order_relaxed)) return 1.0;
    std::uint64_t s0 = 0, s1 = 0;
    std::int64_t w0 = 0, w1 = 0;
    if (!TightPair(0, s0, w0)) return 1.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!TightPair(0, s1, w1)) return 1.0;
    return s1 > s0 && w1 > w0 ? static_cast<double>(w1 - w0) / static_cast<double>(s1 - s0) : 1.0;
  }();
  return rate;
}

void CycleToWall::Sync() noexcept {
  if (!detail::g_stamp_is_counter.load(std::memory_order_relaxed)) return;  // stamps are wall time already
  // Within 20 µs: a pair that close converts stamps well within a millisecond.
  static const std::uint64_t close_enough =
      static_cast<std::uint64_t>(20000.0 / std::max(CalibratedNsPerTick(), 1e-6));
  Pair pair{};
  if (!TightPair(close_enough, pair.stamp, pair.wall)) return;
  if (count_ == 0) {
    first_ = pair;
    ns_per_tick_ = CalibratedNsPerTick();
  }
  pairs_[count_ % kPairs] = pair;
  ++count_;
  // The rate over the converter's whole life, once that is long enough for
  // the pairs' jitter not to matter.
  if (pair.stamp > first_.stamp && pair.wall > first_.wall + 100000000)
    ns_per_tick_ = static_cast<double>(pair.wall - first_.wall) / static_cast<double>(pair.stamp - first_.stamp);
}

std::int64_t CycleToWall::Wall(std::uint64_t stamp) const noexcept {
  if (!detail::g_stamp_is_counter.load(std::memory_order_relaxed) || count_ == 0) return static_cast<std::int64_t>(stamp);
  const std::size_t kept = count_ < kPairs ? count_ : kPairs;
  const std::size_t newest = (count_ - 1) % kPairs;
  auto at = [&](std::size_t back) -> const Pair& { return pairs_[(newest + kPairs - back) % kPairs]; };
  auto by_rate = [&](const Pair& from) {
    const double ticks = stamp >= from.stamp ? static_cast<double>(stamp - from.stamp)
                                             : -static_cast<double>(from.stamp - stamp);
    return from.wall + static_cast<std::int64_t>(ticks * ns_per_tick_);
  };
  if (stamp >= at(0).stamp) return by_rate(at(0));
  // Newest first: the stamps converted are mostly of the last round.
  for (std::size_t back = 1; back < kept; ++back) {
    const Pair& lo = at(back);
    if (stamp < lo.stamp) continue;
    const Pair& hi = at(back - 1);
    const double part = static_cast<double>(stamp - lo.stamp) / static_cast<double>(hi.stamp - lo.stamp);
    return lo.wall + static_cast<std::int64_t>(part * static_cast<double>(hi.wall - lo.wall));
  }
  return by_rate(at(kept - 1));
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(year + (m <= 2 ? 1 : 0));
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void SetFraction(LocalTime& t, std::int64_t wall_ns) noexcept {
  const std::int64_t in_second = wall_ns - FloorDiv(wall_ns, 1000000000) * 1000000000;
  const std::int64_t micro = in_second / 1000;
  t.millisecond = static_cast<int>(micro / 1000);
#ifdef _WIN32
  t.microsecond = 0;  // as Now(): the system's local time has milliseconds only
#else
  t.microsecond = static_cast<int>(micro % 1000);
#endif
}

}  // namespace

LocalTime LocalTimeAtOffset(std::int64_t wall_ns, int utc_offset_minutes) noexcept {
  const std::int64_t local = FloorDiv(wall_ns, 1000000000) + std::int64_t{utc_offset_minutes} * 60;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t in_day = local - days * 86400;
  LocalTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  t.weekday = static_cast<int>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  t.utc_offset = utc_offset_minutes;
  SetFraction(t, wall_ns);
  return t;
}

LocalTime LocalTimeAt(std::int64_t wall_ns) noexcept {
  const std::int64_t second = FloorDiv(wall_ns, 1000000000);
  // Breaking the time down takes the C library's time-zone lock: once a
  // second per thread, as Now() does.
  thread_local std::int64_t cached_second = -1;
  thread_local LocalTime cached;
  if (second != cached_second) {
    cached = LocalTimeOfSecond(static_cast<std::time_t>(second));
    cached_second = second;
  }
  LocalTime t = cached;
  SetFraction(t, wall_ns);
  return t;
}

}  // namespace platform
}  // namespace uled
