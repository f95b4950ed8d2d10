// The library's one lock: re-entrant, so that list operations that call each
// other (and OnLog handlers that run inside a broadcast) take it again, and
// fair, so that no thread waits long behind others that log in a tight loop.
//
// Threads that find the lock held queue up. One of them is next: it watches
// for the lock, spinning while the holder runs on another processor (on the
// holder's own it would only keep the holder from running, so there it
// sleeps); the others sleep. The holder has a short turn, within which it
// may release the lock and take it back at once: a thread that logs in a
// loop writes a few lines in a row, and the file's state in the caches
// moves between processors once per turn, not once per line. The waiters
// share a budget of turn time, so that a waiter's wait for the turns of
// those ahead of it stays short however many there are. At the first
// release after the turn the lock passes straight to the next waiter, never
// free in between; within the turn a lock left free goes to the next
// waiter after a moment.
//
// The next waiter is the longest waiting of those on another processor than
// the new holder, so that it can watch beside it; a waiter passed over twice,
// or one that has waited long, is next whatever its processor. A sleeping
// next waiter is woken by the next thread that queues up, about to sleep and
// leave its processor free (waking it from the releasing thread would most
// likely take that thread's processor from under it), or failing that by
// the next release.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sync/mutex.h"
#include "sync/thread_annotations.h"

namespace uled::sync {

class ULED_CAPABILITY("mutex") ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void lock() ULED_ACQUIRE();
  void unlock() ULED_RELEASE();
  // Takes the lock when it is free (or held by the calling thread) without
  // waiting for it, queue or no queue.
  bool try_lock() ULED_TRY_ACQUIRE(true);

  // In the child of a fork, called by the forking thread, which took the lock
  // before the fork: the threads that waited for it did not come along, so
  // the lock forgets them and stays held by the caller alone.
  void ForgetWaitersAfterFork();

  // How often the calling thread, which holds the lock, has entered it.
  std::uint32_t Depth() const noexcept { return depth_; }

 private:
  friend struct ReentrantLockTestAccess;
  struct Waiter;

  static constexpr std::uint32_t kHeld = 1;     // somebody holds the lock
  static constexpr std::uint32_t kQueued = 2;   // somebody waits in the queue
  static constexpr std::uint32_t kPending = 4;  // the next waiter sleeps and has not been woken

  // The holder within its turn takes back the lock it freed; `s` the state
  // seen.
  bool TakeBack(std::thread::id me, std::uint32_t s);
  void LockSlow(std::thread::id me);
  void UnlockSlow();
  // Whether the holder's turn lasts at `now`: it is shorter than the waiters'
  // share of the budget and the next waiter has not waited long.
  bool TurnGoesOn(std::int64_t now) const;
  // The next waiter takes a lock left free. Queue mutex not held.
  bool TakeFree(Waiter& w);
  // Takes `w` out of the queue as it gets the lock, and picks the next
  // waiter. Queue mutex held; `now` on the steady clock, ns.
  void Unqueue(Waiter& w, int holder_processor, std::int64_t now) ULED_REQUIRES(queue_mutex_);
  // Queue mutex held for both.
  void SetFirst(Waiter* w) ULED_REQUIRES(queue_mutex_);
  Waiter* TakePending() ULED_REQUIRES(queue_mutex_);  // the pending waiter, no longer pending; or null

  // Kept on separate cache lines: the next waiter watches `state_` and
  // `owner_processor_` while the holder works, and must not slow the holder
  // down by taking the lines it writes on every entry.
  static constexpr std::size_t kLine = 64;

  alignas(kLine) std::atomic<std::uint32_t> state_{0};

  // The holder's own.
  alignas(kLine) std::atomic<std::thread::id> owner_{};
  std::uint32_t depth_ = 0;                   // how often the owner has entered
  std::atomic<std::thread::id> last_owner_{};  // whose turn it is
  std::atomic<std::int64_t> turn_start_{0};    // steady clock, ns
  // Kept by the queue's owners for the holder's release within a turn:
  std::atomic<std::int64_t> turn_length_{0};  // a turn with so many waiters, ns
  std::atomic<std::int64_t> first_since_{0};  // when the next waiter asked

  alignas(kLine) std::atomic<int> owner_processor_{-1};  // where the holder runs

  alignas(kLine) Mutex queue_mutex_;  // guards the rest
  Waiter* head_ ULED_GUARDED_BY(queue_mutex_) = nullptr;
  Waiter* first_ ULED_GUARDED_BY(queue_mutex_) = nullptr;    // the waiter that gets the lock next
  Waiter* pending_ ULED_GUARDED_BY(queue_mutex_) = nullptr;  // first_, asleep, not yet woken to watch
  Waiter* tail_ ULED_GUARDED_BY(queue_mutex_) = nullptr;
  std::uint32_t waiting_ ULED_GUARDED_BY(queue_mutex_) = 0;  // threads in the queue
};

}  // namespace uled::sync
