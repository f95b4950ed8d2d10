#include "reentrant_lock.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace uled {

namespace {

using Clock = std::chrono::steady_clock;

// How long the first waiter spins before it sleeps: several deliveries of an
// ordinary event, short enough to waste little when the holder takes long (a
// trim, a retried write, a slow handler).
constexpr auto kSpinFor = std::chrono::microseconds(50);
// How long the first waiter may be passed over by running threads before a
// release hands it the lock even though it has to be woken.
constexpr auto kMaxBypass = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

// A thread in the queue. It lives on the waiting thread's stack; once it is
// handed the lock, the hander no longer touches it.
struct ReentrantLock::Waiter {
  std::condition_variable wake;
  std::atomic<bool> granted{false};  // the lock was handed to this thread
  bool spinning = false;             // running and watching `granted`
  bool sleeping = false;             // waiting on `wake`
  Clock::time_point since;           // when it joined the queue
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
  std::uint32_t free = 0;
  if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
    LockSlow();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

void ReentrantLock::unlock() {
  if (--depth_ != 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  std::uint32_t held = kHeld;
  if (!state_.compare_exchange_strong(held, 0, std::memory_order_release, std::memory_order_relaxed))
    UnlockSlow();
}

bool ReentrantLock::TryTake() {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  while ((s & kHeld) == 0)
    if (state_.compare_exchange_weak(s, s | kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  return false;
}

void ReentrantLock::PopHead() {
  --waiting_;
  head_ = head_->next;
  if (head_ == nullptr) {
    tail_ = nullptr;
    state_.fetch_and(~kQueued, std::memory_order_relaxed);
  } else if (head_->sleeping) {
    head_->wake.notify_one();  // first now: time to get ready
  }
}

void ReentrantLock::LockSlow() {
  if (TryTake()) return;
  Waiter w;
  std::unique_lock<std::mutex> guard(queueMutex_);
  w.since = Clock::now();
  if (tail_ != nullptr)
    tail_->next = &w;
  else
    head_ = &w;
  tail_ = &w;
  ++waiting_;
  state_.fetch_or(kQueued, std::memory_order_seq_cst);
  Clock::time_point spinUntil{};  // unset until the thread first spins as head
  for (;;) {
    if (w.granted.load(std::memory_order_acquire)) return;  // handed over and unqueued
    if (head_ == &w) {
      if (TryTake()) {
        PopHead();
        return;
      }
      const Clock::time_point now = Clock::now();
      if (spinUntil == Clock::time_point{}) spinUntil = now + kSpinFor;
      if (now < spinUntil) {
        w.spinning = true;
        guard.unlock();
        for (unsigned i = 1;; ++i) {
          if (w.granted.load(std::memory_order_acquire)) return;  // the hander is done with `w`
          if ((state_.load(std::memory_order_relaxed) & kHeld) == 0) break;
          CpuRelax();
          if (i % 64 == 0 && Clock::now() >= spinUntil) break;
        }
        guard.lock();
        w.spinning = false;
        continue;
      }
    }
    w.sleeping = true;
    w.wake.wait(guard);
    w.sleeping = false;
    spinUntil = Clock::time_point{};  // woken: spin afresh
  }
}

void ReentrantLock::UnlockSlow() {
  std::lock_guard<std::mutex> guard(queueMutex_);
  Waiter* first = head_;
  if (first != nullptr && (first->spinning || Clock::now() - first->since >= kMaxBypass)) {
    // Hand over: the lock stays held, now for the first waiter.
    const bool wasSleeping = first->sleeping;
    PopHead();
    first->granted.store(true, std::memory_order_release);
    // A sleeping waiter needs the queue mutex to return, so it is still
    // there; a spinning one may be gone once it sees `granted`.
    if (wasSleeping) first->wake.notify_one();
    return;
  }
  state_.fetch_and(~kHeld, std::memory_order_release);
  if (first != nullptr && first->sleeping) first->wake.notify_one();
}

}  // namespace uled
