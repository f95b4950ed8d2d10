// The retry policy of a write: after a failed attempt, what to do next
// depends on why it failed.
//
//   Busy    (another opener holds the file: a refused lock, a sharing
//           violation) - waited out: immediate retries for about a
//           millisecond, then sleeps that double from 1 ms up to 50 ms, until
//           the write budget (10 s by default) has passed since the first
//           failure;
//   Lasting (permission denied, read-only file system, a directory or a
//           non-directory in the way, a name too long, no space left, a
//           symbolic link refused, a missing directory that cannot be made
//           or that is a symbolic link to nothing) - a few
//           immediate retries (four attempts in all), then give up: the caller hears of it within
//           milliseconds instead of after a budget spent in vain;
//   Other   (input/output errors, names that vanish meanwhile, no descriptor
//           free, unknown codes) - retried on the same schedule as Busy, but
//           only for a tenth of the budget (1 s by default): long enough for
//           a passing fault to clear, short enough not to stall every
//           logging thread for long on one that stays.
//
// The attempt that succeeds at once pays for none of this: the policy reads
// no clock and makes no system call before the first failure.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/platform.h"
#include "sync/mutex.h"

namespace uled::write {

// What became of one attempt.
enum class AttemptResult : std::uint8_t { Written, Busy, Lasting, Other };

// The result of an attempt that failed with the system error `code`.
AttemptResult FailedWith(platform::ErrorCode code) noexcept;

// How long contention is waited out before a write gives up.
constexpr std::chrono::milliseconds kDefaultWriteRetryBudget{10000};

// The budget in force: the default unless a test has set another.
std::chrono::nanoseconds WriteRetryBudget() noexcept;
// Test seam: a budget of `budget` from now on; zero or less restores the
// default. Keeps fault tests fast without touching the default.
void SetWriteRetryBudgetForTesting(std::chrono::nanoseconds budget) noexcept;

// While one of these lives, the calling thread lets go of `lock` (which it
// holds) for each sleep between two attempts, and takes it again after: the
// deferred writer's file lock, which a fork waits for, is then not held
// through the waits.
class ReleaseWhileRetrying {
 public:
  explicit ReleaseWhileRetrying(sync::Mutex& lock) noexcept;
  ~ReleaseWhileRetrying();
  ReleaseWhileRetrying(const ReleaseWhileRetrying&) = delete;
  ReleaseWhileRetrying& operator=(const ReleaseWhileRetrying&) = delete;

 private:
  sync::Mutex* previous_;
};

// The schedule after a first failed attempt. Construct it after that
// failure; it measures the budget from then.
class WriteRetry {
 public:
  WriteRetry() noexcept;
  // Called after each failed attempt with its result: waits as that result
  // calls for and returns true when another attempt is due, false when the
  // write is to give up.
  bool Again(AttemptResult failure) noexcept;

 private:
  static void Sleep(std::chrono::nanoseconds pause) noexcept;
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_;
  std::chrono::nanoseconds budget_;
  std::chrono::nanoseconds sleep_;
  int lasting_in_a_row_ = 0;
};

// Runs `attempt` (a callable returning AttemptResult) until it reports
// Written or the policy gives up. True when the line was written.
template <typename Attempt>
bool RetryWrite(Attempt&& attempt) {
  AttemptResult result = attempt();
  if (result == AttemptResult::Written) return true;
  WriteRetry retry;
  while (retry.Again(result)) {
    result = attempt();
    if (result == AttemptResult::Written) return true;
  }
  return false;
}

}  // namespace uled::write
