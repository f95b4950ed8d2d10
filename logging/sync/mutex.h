// std::mutex with its contract stated for the thread-safety analysis, and
// the guard and condition variable that go with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sync/thread_annotations.h"

namespace uled::sync {

class ULED_CAPABILITY("mutex") Mutex {
 public:
  void lock() ULED_ACQUIRE() { mutex_.lock(); }
  void unlock() ULED_RELEASE() { mutex_.unlock(); }
  bool try_lock() ULED_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope; may let it go for a while (Unlock, Lock).
class ULED_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ULED_ACQUIRE(m) : lock_(m.native()) {}
  ~MutexLock() ULED_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void Unlock() ULED_RELEASE() { lock_.unlock(); }
  void Lock() ULED_ACQUIRE() { lock_.lock(); }
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A condition variable waited on under a MutexLock.
class CondVar {
 public:
  void Wait(MutexLock& lock) { cv_.wait(lock.native()); }
  template <class Rep, class Period, class Pred>
  bool WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d, Pred pred) {
    return cv_.wait_for(lock.native(), d, pred);
  }
  template <class Rep, class Period>
  void WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d) {
    cv_.wait_for(lock.native(), d);
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace uled::sync
