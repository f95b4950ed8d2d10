/*
 * Decides when archiving is tried again after failures, by time or by file growth, whichever comes
 * first.
 */
#include "write/archive_backoff.h"

#include <algorithm>
#include <chrono>

namespace uled::write {

namespace {

constexpr std::int64_t kFirstDelayNs = 1000000000;
constexpr std::int64_t kLongestDelayNs = 30 * kFirstDelayNs;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ArchiveBackoff::Due(std::int64_t size) const { return delay == 0 || size >= retry_size || SteadyNs() >= retry_at; }

void ArchiveBackoff::Failed(std::int64_t size, std::int32_t max_size) {
  // Successive failures wait 1, 2, 4, 8, 16, then 30 s, since doubling 16 passes the cap.
  delay = delay == 0 ? kFirstDelayNs : std::min(2 * delay, kLongestDelayNs);
  retry_at = SteadyNs() + delay;
  // With a cap of 1000 bytes, 100 more end the wait early.
  retry_size = size + max_size / 10;
}

}  // namespace uled::write
