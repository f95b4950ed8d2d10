#include "write/write_retry.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace uled::write {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Immediate retries for this long after the first failure: another writer
// of the file holds its lock for microseconds, so most contention ends here.
constexpr microseconds kSpin{1000};
constexpr milliseconds kFirstSleep{1};
constexpr milliseconds kLongestSleep{50};
// Attempts in a row that failed for a lasting reason before the write gives
// up; the retries are immediate (not even yielding the processor, which on a
// busy machine could cost a time slice each), so this takes well under a
// millisecond.
constexpr int kLastingAttempts = 4;
// Share of the budget that other errors get.
constexpr int kOtherShare = 10;

std::atomic<std::int64_t> g_budget_ns{0};  // 0: the default

}  // namespace

AttemptResult FailedWith(platform::ErrorCode code) noexcept {
  switch (platform::KindOfError(code)) {
    case platform::ErrorKind::Busy: return AttemptResult::Busy;
    case platform::ErrorKind::Lasting: return AttemptResult::Lasting;
    case platform::ErrorKind::Other: break;
  }
  return AttemptResult::Other;
}

nanoseconds WriteRetryBudget() noexcept {
  const std::int64_t ns = g_budget_ns.load(std::memory_order_relaxed);
  return ns > 0 ? nanoseconds(ns) : nanoseconds(kDefaultWriteRetryBudget);
}

void SetWriteRetryBudgetForTesting(nanoseconds budget) noexcept {
  g_budget_ns.store(budget.count() > 0 ? budget.count() : 0, std::memory_order_relaxed);
}

WriteRetry::WriteRetry() noexcept : start_(Clock::now()), budget_(WriteRetryBudget()), sleep_(kFirstSleep) {}

namespace {
thread_local sync::Mutex* t_release_while_sleeping = nullptr;
}  // namespace

// The lock is let go and taken again around the sleep: what it guards is
// not in use between two attempts.
void WriteRetry::Sleep(std::chrono::nanoseconds pause) noexcept ULED_NO_THREAD_SAFETY_ANALYSIS {
  sync::Mutex* lock = t_release_while_sleeping;
  if (lock) lock->unlock();
  std::this_thread::sleep_for(pause);
  if (lock) lock->lock();
}

ReleaseWhileRetrying::ReleaseWhileRetrying(sync::Mutex& lock) noexcept : previous_(t_release_while_sleeping) {
  t_release_while_sleeping = &lock;
}
ReleaseWhileRetrying::~ReleaseWhileRetrying() { t_release_while_sleeping = previous_; }

bool WriteRetry::Again(AttemptResult failure) noexcept {
  if (failure == AttemptResult::Written) return false;
  if (failure == AttemptResult::Lasting) {
    return ++lasting_in_a_row_ < kLastingAttempts;
  }
  lasting_in_a_row_ = 0;
  const nanoseconds budget = failure == AttemptResult::Busy ? budget_ : budget_ / kOtherShare;
  const nanoseconds elapsed = Clock::now() - start_;
  if (elapsed >= budget) return false;
  if (elapsed < kSpin) {
    std::this_thread::yield();
    return true;
  }
  // The last sleep ends with the budget, so that one more attempt is made
  // right at its end.
  Sleep(std::min<nanoseconds>(sleep_, budget - elapsed));
  sleep_ = std::min<nanoseconds>(sleep_ * 2, kLongestSleep);
  return true;
}

}  // namespace uled::write
