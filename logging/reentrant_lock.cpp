#include "reentrant_lock.h"

#include <chrono>

#include "platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace uled {

namespace {

// A holder's turn: long enough for a few deliveries of an event, so that a
// thread that logs in a loop does not hand the lock (and the file's state in
// the processor caches) to another thread after every line; short enough
// that a few threads taking turns keep every wait short. Handing over to a
// waiter that sleeps costs a thread switch and cold caches (some 30 us on a
// virtual machine), so that turn is longer.
constexpr std::int64_t kTurnNs = 30000;
constexpr std::int64_t kSleeperTurnNs = 100000;
// A waiter that has waited this long gets the lock at the next release,
// even when the hand-over leaves the lock idle until it runs.
constexpr std::int64_t kMaxWaitNs = 1000000;
// How long the first waiter spins before it sleeps: a little more than a
// turn.
constexpr std::int64_t kSpinNs = 50000;
// How long the first waiter leaves a lock freed within a turn to the thread
// whose turn it is, before it takes it itself: when it spins, and when it
// sleeps (a release hands it the lock and wakes it, so waking by itself is
// for the rare holder that leaves within its turn and does not come back).
constexpr std::int64_t kGraceNs = 2000;
constexpr std::int64_t kSleeperGraceNs = 200000;
// A spinning waiter notes the time every microsecond or so; one that has not
// for this long has lost its processor, and the end of a turn passes it by
// (until its wait reaches the bound) rather than leave the lock idle.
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
  std::atomic<bool> granted{false};   // the lock was handed to this thread
  bool spinning = false;              // running and watching `granted`
  std::atomic<std::int64_t> seen{0};  // while spinning: when it last looked
  int processor = -1;                 // where it last ran
  bool sleeping = false;              // waiting on `wake`
  std::int64_t since = 0;             // when it joined the queue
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
  ownerProcessor_.store(platform::CurrentProcessor(), std::memory_order_relaxed);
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

void ReentrantLock::PopHead(int ownerProcessor) {
  --waiting_;
  head_ = head_->next;
  if (head_ == nullptr) {
    tail_ = nullptr;
    state_.fetch_and(~kQueued, std::memory_order_relaxed);
  } else if (head_->sleeping && (ownerProcessor < 0 || head_->processor != ownerProcessor)) {
    head_->wake.notify_one();  // first now, beside the holder: time to spin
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
    const bool first = head_ == &w;
    if (first) {
      std::int64_t now = NowNs();
      // A free lock: take it once the turn is over or this thread has
      // waited long; otherwise leave it a moment to the thread whose turn
      // it is (below).
      if ((TurnOver(now) || now - w.since >= kMaxWaitNs) && TryTake()) {
        PopHead(platform::CurrentProcessor());
        break;
      }
      if (spinUntil == 0) spinUntil = now + kSpinNs;
      const int here = platform::CurrentProcessor();
      w.processor = here;
      if (now < spinUntil && (here < 0 || here != ownerProcessor_.load(std::memory_order_relaxed))) {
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
          if (now >= spinUntil ||
              platform::CurrentProcessor() == ownerProcessor_.load(std::memory_order_relaxed))
            break;
        }
        guard.lock();
        w.spinning = false;
        if (w.granted.load(std::memory_order_acquire)) break;
        if (head_ == &w && TryTake()) {  // freed and left alone: take it
          PopHead(platform::CurrentProcessor());
          break;
        }
        if (NowNs() < spinUntil) spinUntil = 1;  // stopped for the holder's sake: sleep now
        continue;
      }
    }
    // A release after the turn hands the first waiter the lock and wakes
    // it. Besides, the first waiter wakes by itself a while after the end of
    // the turn, in case the holder has freed the lock for good (a release
    // within a turn wakes nobody); the others look every bound, in case they
    // have become first without being woken.
    w.sleeping = true;
    w.processor = platform::CurrentProcessor();
    const std::int64_t now = NowNs();
    std::int64_t wakeAt = now + kMaxWaitNs;
    if (first) {
      const std::int64_t turnEnd = turnStart_.load(std::memory_order_relaxed) + kSleeperTurnNs;
      wakeAt = (turnEnd > now ? turnEnd : now) + kSleeperGraceNs;
    }
    w.wake.wait_until(guard, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wakeAt)));
    w.sleeping = false;
    spinUntil = 0;  // awake: spin afresh if there is reason to
    if (head_ == &w && !w.granted.load(std::memory_order_acquire) && TryTake()) {  // free: take it
      PopHead(platform::CurrentProcessor());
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
    const std::int64_t held = now - turnStart_.load(std::memory_order_relaxed);
    const bool turnOver =
        first->spinning ? held >= kTurnNs && now - first->seen.load(std::memory_order_relaxed) < kAliveNs
                        : held >= kSleeperTurnNs;
    if (turnOver || now - first->since >= kMaxWaitNs) {
      // Hand over: the lock stays held, now for the first waiter, which
      // most likely runs where it ran last.
      const bool wasSleeping = first->sleeping;
      ownerProcessor_.store(first->processor, std::memory_order_relaxed);
      PopHead(first->processor);
      first->granted.store(true, std::memory_order_release);
      // A sleeping waiter needs the queue mutex to return, so it is still
      // there; a spinning one may be gone once it sees `granted`.
      if (wasSleeping) first->wake.notify_one();
      return;
    }
  }
  state_.fetch_and(~kHeld, std::memory_order_release);
}

}  // namespace uled
