#include "sync/reentrant_lock.h"

#include <chrono>
#include <new>

#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace uled::sync {
namespace {

// A waiter's word: where it stands, and whether it sleeps on the word.
constexpr std::uint32_t kBehind = 0;   // in the queue behind others
constexpr std::uint32_t kFirst = 1;    // next to get the lock: watches for it
constexpr std::uint32_t kGranted = 2;  // handed the lock
constexpr std::uint32_t kAsleep = 4;   // flag: blocked in WaitOnWord; set and cleared by the waiter alone

// A holder's turn: within it, a thread that releases the lock and asks again
// at once gets it back, so that a thread that logs in a loop writes a few
// lines in a row instead of handing the file's state in the processor caches
// to another processor after every line. The waiters share a budget: the
// more of them, the shorter each turn, so that a waiter's wait for the turns
// of those ahead of it stays about the same.
constexpr std::int64_t kTurnBudgetNs = 45000;
// A waiter that has waited this long gets the lock at the next release, turn
// or no turn.
constexpr std::int64_t kMaxWaitNs = 1000000;
// How long the lock stays free within a turn before the waiter next in line
// takes it: the holder has not come back at once, so it is done for now.
constexpr std::int64_t kGraceNs = 3000;
// How long the next waiter spins before it sleeps: several holds of the
// lock by a thread that writes a file.
constexpr std::int64_t kSpinNs = 200000;
// How often a waiter may see a later one get the lock before it.
constexpr std::uint32_t kMaxPassedOver = 2;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

// A thread in the queue. It lives on the waiting thread's stack, which it
// leaves once its word says kGranted, or once it has taken the lock itself.
struct ReentrantLock::Waiter {
  std::atomic<std::uint32_t> word{kBehind};
  std::atomic<int> processor{-1};  // where it last ran
  std::int64_t since = 0;          // when it asked
  std::uint32_t passed_over = 0;    // how often a later waiter got the lock first
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
};

void ReentrantLock::lock() {
  const std::thread::id me = std::this_thread::get_id();
  // Only this thread ever stores its own id, so reading it back means that
  // this thread holds the lock.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  std::uint32_t s = 0;
  if (!state_.compare_exchange_strong(s, kHeld, std::memory_order_acquire, std::memory_order_relaxed) &&
      !TakeBack(me, s))
    LockSlow(me);
  const int processor = platform::CurrentProcessor();
  if (owner_processor_.load(std::memory_order_relaxed) != processor)  // no write, no cache line taken
    owner_processor_.store(processor, std::memory_order_relaxed);
  if (last_owner_.load(std::memory_order_relaxed) != me) {  // another thread's turn begins
    last_owner_.store(me, std::memory_order_relaxed);
    turn_start_.store(NowNs(), std::memory_order_relaxed);
  }
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

bool ReentrantLock::try_lock() {
  const std::thread::id me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  std::uint32_t s = 0;
  if (!state_.compare_exchange_strong(s, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return false;
  owner_processor_.store(platform::CurrentProcessor(), std::memory_order_relaxed);
  if (last_owner_.load(std::memory_order_relaxed) != me) {
    last_owner_.store(me, std::memory_order_relaxed);
    turn_start_.store(NowNs(), std::memory_order_relaxed);
  }
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void ReentrantLock::unlock() {
  if (--depth_ != 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  std::uint32_t held = kHeld;
  if (!state_.compare_exchange_strong(held, 0, std::memory_order_release, std::memory_order_relaxed))
    UnlockSlow();
}

void ReentrantLock::ForgetWaitersAfterFork() {
  // A waiter may have held the queue's mutex at the fork: make it anew.
  if (queue_mutex_.try_lock())
    queue_mutex_.unlock();
  else
    new (&queue_mutex_) Mutex();
  MutexLock guard(queue_mutex_);  // free now, the child has no other thread
  head_ = first_ = pending_ = tail_ = nullptr;
  waiting_ = 0;
  state_.store(kHeld, std::memory_order_relaxed);
}

bool ReentrantLock::TakeBack(std::thread::id me, std::uint32_t s) {
  // Within its turn the holder frees the lock and takes it back at once,
  // past the waiters. (Once another thread has taken it over, the lock is
  // held until that thread has begun its turn.)
  if (last_owner_.load(std::memory_order_relaxed) != me) return false;
  while ((s & kHeld) == 0)
    if (state_.compare_exchange_weak(s, s | kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  return false;
}

void ReentrantLock::LockSlow(std::thread::id me) {
  Waiter w;
  {
    MutexLock guard(queue_mutex_);
    // Take a free lock when nobody waits, or when it is this thread's turn;
    // otherwise mark that somebody waits. In one step: a holder that
    // releases after this finds the mark and looks at the queue.
    const bool may_take = head_ == nullptr || last_owner_.load(std::memory_order_relaxed) == me;
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & kHeld) == 0 && may_take) {
        if (state_.compare_exchange_weak(s, s | kHeld, std::memory_order_acquire, std::memory_order_relaxed))
          return;
      } else if (state_.compare_exchange_weak(s, s | kQueued, std::memory_order_relaxed,
                                              std::memory_order_relaxed)) {
        break;
      }
    }
    w.processor.store(platform::CurrentProcessor(), std::memory_order_relaxed);
    w.since = NowNs();
    w.prev = tail_;
    Waiter* wake = nullptr;
    if (tail_ != nullptr) {
      tail_->next = &w;
      // This thread is about to sleep: the next holder, if it sleeps, may
      // have its processor to watch for the lock.
      wake = TakePending();
    } else {
      head_ = &w;
      SetFirst(&w);
      w.word.store(kFirst, std::memory_order_relaxed);
    }
    tail_ = &w;
    ++waiting_;
    turn_length_.store(kTurnBudgetNs / waiting_, std::memory_order_relaxed);
    guard.Unlock();
    if (wake != nullptr) platform::WakeWord(wake->word);
  }
  for (;;) {
    std::uint32_t now = w.word.load(std::memory_order_acquire);
    if (now == kGranted) return;
    if (now == kFirst) {
      // Watch for the hand-over, and for a lock left free, while the holder
      // runs on another processor, for a while.
      const std::int64_t start = NowNs();
      std::int64_t free_since = 0;
      int here = platform::CurrentProcessor();
      for (unsigned i = 1;; ++i) {
        now = w.word.load(std::memory_order_acquire);
        if (now != kFirst || here == owner_processor_.load(std::memory_order_relaxed)) break;
        CpuRelax();
        // The lock's state only now and then: each look takes a copy of a
        // line the holder writes at every release.
        if (i % 256 != 0) continue;
        const std::int64_t t = NowNs();
        if ((state_.load(std::memory_order_relaxed) & kHeld) == 0) {
          if (free_since == 0) free_since = t;
          if (t - free_since >= kGraceNs && TakeFree(w)) return;
        } else {
          free_since = 0;
        }
        if (t - start >= kSpinNs) break;
        here = platform::CurrentProcessor();
      }
      if (now == kGranted) return;
      if (now == kFirst && TakeFree(w)) return;
    }
    // Sleep until the word changes: to kFirst (time to watch) or kGranted.
    // The next waiter also wakes by itself after the holder's turn, in case
    // the holder left the lock free within it and has not come back.
    std::int64_t timeout = 0;
    if (now == kFirst) {
      timeout = turn_start_.load(std::memory_order_relaxed) + kTurnBudgetNs + kGraceNs - NowNs();
      if (timeout < kGraceNs) timeout = kMaxWaitNs;
    }
    w.processor.store(platform::CurrentProcessor(), std::memory_order_relaxed);
    if (w.word.compare_exchange_strong(now, now | kAsleep, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      platform::WaitOnWord(w.word, now | kAsleep, timeout);
    // Woken, or the word changed first: look again.
    std::uint32_t asleep = w.word.load(std::memory_order_acquire);
    while ((asleep & kAsleep) != 0 &&
           !w.word.compare_exchange_weak(asleep, asleep & ~kAsleep, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
    }
    if ((asleep & ~kAsleep) == kFirst && TakeFree(w)) return;
  }
}

bool ReentrantLock::TakeFree(Waiter& w) {
  MutexLock guard(queue_mutex_);
  if (first_ != &w) return false;
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  do {
    if ((s & kHeld) != 0) return false;
  } while (!state_.compare_exchange_weak(s, s | kHeld, std::memory_order_acquire, std::memory_order_relaxed));
  Unqueue(w, platform::CurrentProcessor(), NowNs());
  return true;
}

void ReentrantLock::Unqueue(Waiter& w, int holder_processor, std::int64_t now) {
  // Those that asked before `w` have been passed over once more.
  for (Waiter* q = head_; q != &w; q = q->next) ++q->passed_over;
  (w.prev != nullptr ? w.prev->next : head_) = w.next;
  (w.next != nullptr ? w.next->prev : tail_) = w.prev;
  --waiting_;
  if (waiting_ != 0) turn_length_.store(kTurnBudgetNs / waiting_, std::memory_order_relaxed);
  if (head_ == nullptr) state_.fetch_and(~kQueued, std::memory_order_relaxed);
  if (pending_ == &w) TakePending();
  // The next to get the lock watches for it while the new holder works:
  // the longest waiting of those on another processor than the holder, so
  // that it runs beside it, unless the longest waiting of all has been
  // passed over enough or has waited long.
  Waiter* next = head_;
  if (head_ != nullptr && head_->passed_over < kMaxPassedOver && now - head_->since < kMaxWaitNs) {
    for (Waiter* q = head_; q != nullptr; q = q->next)
      if (q->processor.load(std::memory_order_relaxed) != holder_processor) {
        next = q;
        break;
      }
  }
  SetFirst(next);
  if (next == nullptr) return;
  // A sleeping one is left asleep: waking it now would most likely take
  // the releasing thread's processor from under it. The next thread that
  // queues up, about to sleep, wakes it; failing that, the next release.
  std::uint32_t was = next->word.load(std::memory_order_relaxed);
  while (!next->word.compare_exchange_weak(was, kFirst | (was & kAsleep), std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
  }
  if (was & kAsleep) {
    pending_ = next;
    state_.fetch_or(kPending, std::memory_order_relaxed);
  }
}

void ReentrantLock::SetFirst(Waiter* w) {
  first_ = w;
  if (w != nullptr) first_since_.store(w->since, std::memory_order_relaxed);
}

ReentrantLock::Waiter* ReentrantLock::TakePending() {
  Waiter* const w = pending_;
  if (w != nullptr) {
    pending_ = nullptr;
    state_.fetch_and(~kPending, std::memory_order_relaxed);
  }
  return w;
}

bool ReentrantLock::TurnGoesOn(std::int64_t now) const {
  return now - turn_start_.load(std::memory_order_relaxed) < turn_length_.load(std::memory_order_relaxed) &&
         now - first_since_.load(std::memory_order_relaxed) < kMaxWaitNs;
}

void ReentrantLock::UnlockSlow() {
  // Within the turn, free the lock: the next waiter takes it unless this
  // thread comes back at once, so it must be watching. The queue changes
  // meanwhile only by threads joining it (nobody else can hand the lock
  // on), so its mutex is needed only to wake a sleeping next waiter.
  const bool turn_goes_on = TurnGoesOn(NowNs());
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  while (turn_goes_on && (s & kPending) == 0)
    if (state_.compare_exchange_weak(s, s & ~kHeld, std::memory_order_release, std::memory_order_relaxed))
      return;
  MutexLock guard(queue_mutex_);
  Waiter* const granted = first_;
  const std::int64_t now = NowNs();
  if (granted == nullptr || TurnGoesOn(now)) {
    // Nobody waits, or the turn goes on.
    state_.fetch_and(~kHeld, std::memory_order_release);
    Waiter* const wake = TakePending();
    if (wake == nullptr) return;
    guard.Unlock();
    platform::WakeWord(wake->word);
    return;
  }
  // Hand over: the lock stays held, now for the next waiter.
  const int processor = granted->processor.load(std::memory_order_relaxed);
  Unqueue(*granted, processor, now);
  const bool wake_granted = granted->word.exchange(kGranted, std::memory_order_acq_rel) & kAsleep;
  // Only now: a waiter that watches for the hand-over sees the word change
  // before it finds itself on the holder's processor.
  owner_processor_.store(processor, std::memory_order_relaxed);
  guard.Unlock();
  // The wake-up outside the queue's mutex: a woken thread often takes this
  // thread's processor at once, and must not find the mutex held.
  if (wake_granted) platform::WakeWord(granted->word);
}

}  // namespace uled::sync
