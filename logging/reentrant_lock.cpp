#include "reentrant_lock.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace uled {

namespace {

// A holder's turn: long enough for a few deliveries of an event, so that a
// thread that logs in a loop does not hand the lock (and the file's state in
// the processor caches) to another processor after every line; short enough
// that a few threads taking turns keep every wait short.
constexpr std::int64_t kTurnNs = 30000;
// A waiter that has waited this long gets the lock at the next release,
// even when it has to be woken first (the lock then stands idle until it
// runs): rarely needed on a machine with processors to spare, where the
// first waiter is ready by the end of a turn, but the bound of every wait
// when the machine is busy.
constexpr std::int64_t kMaxWaitNs = 1000000;
// How long the first waiter spins before it sleeps: a little more than a
// turn. Longer spinning only takes processor time from the holder when the
// machine is busy.
constexpr std::int64_t kSpinNs = 50000;
// How long the first waiter leaves a lock freed within a turn to the thread
// whose turn it is, before it takes it itself.
constexpr std::int64_t kGraceNs = 2000;
// A spinning waiter notes the time every microsecond or so; one that has not
// for this long has lost its processor, and a turn's end passes it by (until
// its wait reaches the bound) rather than leave the lock to stand idle.
constexpr std::int64_t kAliveNs = 20000;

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

// A thread in the queue. It lives on the waiting thread's stack; once it is
// handed the lock, the hander no longer touches it.
struct ReentrantLock::Waiter {
  std::condition_variable wake;
  std::atomic<bool> granted{false};  // the lock was handed to this thread
  bool spinning = false;             // running and watching `granted`
  std::atomic<std::int64_t> seen{0};  // while spinning: when it last looked
  bool sleeping = false;             // waiting on `wake`
  std::int64_t since = 0;            // when it joined the queue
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
  if (state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
    BeginHold(me);
  else
    LockSlow(me);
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

void ReentrantLock::BeginHold(std::thread::id me) {
  if (lastOwner_ == me) return;  // the same thread again: its turn goes on
  lastOwner_ = me;
  turnStart_.store(NowNs(), std::memory_order_relaxed);
}

bool ReentrantLock::TurnOver(std::int64_t now) const {
  return now - turnStart_.load(std::memory_order_relaxed) >= kTurnNs;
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

void ReentrantLock::LockSlow(std::thread::id me) {
  // A free lock goes to whoever asks, also past waiters; they are served at
  // the end of the turn, or once they have waited long.
  if (TryTake()) {
    BeginHold(me);
    return;
  }
  Waiter w;
  std::unique_lock<std::mutex> guard(queueMutex_);
  w.since = NowNs();
  if (tail_ != nullptr)
    tail_->next = &w;
  else
    head_ = &w;
  tail_ = &w;
  ++waiting_;
  state_.fetch_or(kQueued, std::memory_order_seq_cst);
  std::int64_t spinUntil = 0;  // unset until the thread first spins as the first waiter
  for (;;) {
    if (w.granted.load(std::memory_order_acquire)) break;  // handed over and unqueued
    if (head_ == &w) {
      std::int64_t now = NowNs();
      // A free lock: take it once the turn is over or this thread has
      // waited long; otherwise leave it a moment to the thread whose turn
      // it is (below).
      if ((TurnOver(now) || now - w.since >= kMaxWaitNs) && TryTake()) {
        PopHead();
        break;
      }
      if (spinUntil == 0) spinUntil = now + kSpinNs;
      if (now < spinUntil) {
        w.spinning = true;
        w.seen.store(now, std::memory_order_relaxed);
        guard.unlock();
        std::int64_t freeSince = 0;
        for (unsigned i = 1;; ++i) {
          if (w.granted.load(std::memory_order_acquire)) {
            BeginHold(me);  // the hander no longer touches `w`
            return;
          }
          CpuRelax();
          if (i % 32 != 0) continue;
          now = NowNs();
          w.seen.store(now, std::memory_order_relaxed);
          if ((state_.load(std::memory_order_relaxed) & kHeld) == 0) {
            if (freeSince == 0) freeSince = now;
            if (now - freeSince >= kGraceNs || TurnOver(now) || now - w.since >= kMaxWaitNs) break;
          } else {
            freeSince = 0;
          }
          if (now >= spinUntil) break;
        }
        guard.lock();
        w.spinning = false;
        if (w.granted.load(std::memory_order_acquire)) break;
        if (head_ == &w && TryTake()) {  // freed and left alone: take it
          PopHead();
          break;
        }
        continue;
      }
    }
    w.sleeping = true;
    w.wake.wait(guard);
    w.sleeping = false;
    spinUntil = 0;  // woken: spin afresh
    if (head_ == &w && TryTake()) {  // freed while this thread slept
      PopHead();
      break;
    }
  }
  guard.unlock();
  BeginHold(me);
}

void ReentrantLock::UnlockSlow() {
  std::lock_guard<std::mutex> guard(queueMutex_);
  Waiter* first = head_;
  if (first != nullptr) {
    const std::int64_t now = NowNs();
    const bool running = first->spinning && now - first->seen.load(std::memory_order_relaxed) < kAliveNs;
    if ((running && TurnOver(now)) || now - first->since >= kMaxWaitNs) {
      // Hand over: the lock stays held, now for the first waiter.
      const bool wasSleeping = first->sleeping;
      PopHead();
      first->granted.store(true, std::memory_order_release);
      // A sleeping waiter needs the queue mutex to return, so it is still
      // there; a spinning one may be gone once it sees `granted`.
      if (wasSleeping) first->wake.notify_one();
      return;
    }
  }
  state_.fetch_and(~kHeld, std::memory_order_release);
  if (first != nullptr && first->sleeping) first->wake.notify_one();
}

}  // namespace uled
