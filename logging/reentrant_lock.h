// The library's one lock: re-entrant, so that list operations that call each
// other (and OnLog handlers that run inside a broadcast) take it again, and
// fair, so that no thread waits long behind others that log in a tight loop.
//
// Threads that find the lock held queue up in the order in which they asked;
// only the first of them watches the lock, the others sleep until they are
// first. The thread that holds the lock has a short turn: within it, it may
// release and take the lock again (a thread that logs in a loop keeps its
// caches warm). At the first release after its turn, the lock passes
// straight to the first waiter. A waiter that has waited longer than a
// bound gets the lock at the next release whatever else happens, so none
// waits for long.
//
// The first waiter spins while the holder runs on another processor, so that
// it takes over without being woken; on the holder's own processor it would
// only keep the holder from running, so there it sleeps (the threads of a
// program often share one processor on a virtual machine).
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
  void LockSlow(std::thread::id me);
  void UnlockSlow();
  // Removes the first waiter and wakes the next one. Queue mutex held.
  void PopHead();
  // Starts a new turn when the lock goes to another thread than before.
  void BeginHold(std::thread::id me);
  bool TurnOver(std::int64_t now) const;

  std::atomic<std::uint32_t> state_{0};
  std::atomic<std::thread::id> owner_{};
  std::uint32_t depth_ = 0;                 // how often the owner has entered; the owner's alone
  std::thread::id lastOwner_{};             // written by each owner in turn
  std::atomic<std::int64_t> turnStart_{0};  // steady clock, ns
  std::atomic<int> ownerProcessor_{-1};     // where the holder ran when its turn began
  std::mutex queueMutex_;                   // guards the queue and the waiters' flags
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::uint32_t waiting_ = 0;  // threads in the queue
};

}  // namespace uled
