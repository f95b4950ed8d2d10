// A deadline for a whole network call, kept on the steady clock: each wait
// of the call gets only what is left of it.
#pragma once

#include <chrono>

namespace uled {
namespace platform {

using DeadlineClock = std::chrono::steady_clock;

inline DeadlineClock::time_point DeadlineIn(int timeout_ms) {
  return DeadlineClock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

// The milliseconds left until `deadline`, rounded up; 0 once it has passed.
inline int MsLeft(DeadlineClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - DeadlineClock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>((left + 999) / 1000);
}

}  // namespace platform
}  // namespace uled
