// The library's one lock: re-entrant, so that list operations that call each
// other (and OnLog handlers that run inside a broadcast) take it again, and
// fair, so that no thread waits long behind others that log in a tight loop.
//
// Threads that find the lock held queue up in the order in which they asked.
// The first of them spins for a while, ready to run; the others sleep until
// they are first. A release hands the lock straight to the first waiter when
// it is ready, or when it has waited longer than a short bound; otherwise the
// lock is freed, and a thread that is running may take it at once, which
// keeps the lock busy while a waiter is still being woken. So waiters get the
// lock in their order, and none is passed over for longer than that bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace uled {

class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void lock();
  void unlock();

 private:
  friend struct ReentrantLockTestAccess;
  struct Waiter;

  static constexpr std::uint32_t kHeld = 1;    // somebody holds the lock
  static constexpr std::uint32_t kQueued = 2;  // somebody waits in the queue

  bool TryTake();
  void LockSlow();
  void UnlockSlow();
  // Removes the first waiter and readies the next one. Queue mutex held.
  void PopHead();

  std::atomic<std::uint32_t> state_{0};
  std::atomic<std::thread::id> owner_{};
  std::uint32_t depth_ = 0;  // how often the owner has entered; the owner's alone
  std::mutex queueMutex_;    // guards the queue and the waiters' flags
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::uint32_t waiting_ = 0;  // threads in the queue
};

}  // namespace uled
