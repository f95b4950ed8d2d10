// The library's one lock: re-entrant, so that list operations that call each
// other (and OnLog handlers that run inside a broadcast) take it again.
#pragma once

#include <mutex>

namespace uled {

class ReentrantLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace uled
