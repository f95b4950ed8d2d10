// The library's lock with real threads: re-entrant for its holder, exclusive
// between threads, and handed over in the order in which threads asked, so
// that a thread that releases and asks again at once waits its turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sync/reentrant_lock.h"

namespace uled::sync {

struct ReentrantLockTestAccess {
  // Threads that hold the lock or wait for it.
  static std::uint32_t Asking(ReentrantLock& l) {
    MutexLock guard(l.queue_mutex_);
    return ((l.state_.load() & ReentrantLock::kHeld) != 0 ? 1 : 0) + l.waiting_;
  }
};

}  // namespace uled::sync

using uled::sync::ReentrantLock;
using uled::sync::ReentrantLockTestAccess;

namespace {

void WaitUntilAsking(ReentrantLock& lock, std::uint32_t n) {
  while (ReentrantLockTestAccess::Asking(lock) < n)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace

// The holder enters again and others wait until its last unlock.
TEST(reentrant_lock, holder_reenters_others_wait_for_its_last_unlock) {
  ReentrantLock lock;
  lock.lock();
  lock.lock();
  lock.lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.lock();
    entered = true;
    lock.unlock();
  });
  WaitUntilAsking(lock, 2);
  lock.unlock();
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered) << "the lock was released before the holder's last unlock";
  lock.unlock();
  other.join();
  EXPECT_TRUE(entered);
  // Released for good: this thread takes it again, and so does another.
  lock.lock();
  lock.unlock();
  std::thread again([&] {
    lock.lock();
    lock.unlock();
  });
  again.join();
}

// More threads than processors, some of them pausing outside the lock so
// that turns end early and sleeping waiters take over.
struct Contention {
  int threads;
  int pauseEvery;  // 0: never; else every so many rounds, 50 us outside the lock
};

void PrintTo(const Contention& c, std::ostream* os) {
  *os << c.threads << " threads" << (c.pauseEvery != 0 ? ", pausing" : "");
}

class reentrant_lock_contention : public ::testing::TestWithParam<Contention> {};

// Threads never hold it together.
TEST_P(reentrant_lock_contention, one_at_a_time) {
  const Contention c = GetParam();
  ReentrantLock lock;
  constexpr int kRounds = 20000;
  int inside = 0, most = 0;
  long counter = 0;  // plain: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        lock.lock();
        const bool nested = (i + t) % 3 == 0;
        if (nested) lock.lock();
        ++inside;
        most = std::max(most, inside);
        ++counter;
        --inside;
        if (nested) lock.unlock();
        lock.unlock();
        if (c.pauseEvery != 0 && (i + t) % c.pauseEvery == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter, long{c.threads} * kRounds);
  EXPECT_EQ(most, 1);
}

INSTANTIATE_TEST_SUITE_P(reentrant_lock, reentrant_lock_contention,
                         ::testing::Values(Contention{4, 0}, Contention{8, 0}, Contention{8, 7}),
                         [](const ::testing::TestParamInfo<Contention>& info) {
                           return std::to_string(info.param.threads) +
                                  (info.param.pauseEvery != 0 ? "_pausing" : "_looping");
                         });

// Waiting threads get it in the order they asked before the releaser again.
TEST(reentrant_lock, waiters_get_it_in_order_before_the_releaser_again) {
  ReentrantLock lock;
  std::mutex orderMutex;
  std::vector<int> order;
  auto record = [&](int who) {
    std::lock_guard<std::mutex> g(orderMutex);
    order.push_back(who);
  };
  lock.lock();
  std::vector<std::thread> waiters;
  for (int w = 1; w <= 3; ++w) {
    waiters.emplace_back([&, w] {
      lock.lock();
      record(w);
      lock.unlock();
    });
    WaitUntilAsking(lock, static_cast<std::uint32_t>(w) + 1);  // w asks after w - 1
  }
  // Long enough for every waiter to be owed its turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Release and ask again at once, as a thread that logs in a loop does.
  lock.unlock();
  lock.lock();
  record(0);
  lock.unlock();
  for (std::thread& th : waiters) th.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
}

// A waiter gets a lock that its holder frees within its turn and leaves.
TEST(reentrant_lock, waiter_gets_a_lock_freed_within_the_holders_turn) {
  ReentrantLock lock;
  lock.lock();
  std::promise<void> secondHasIt;
  std::thread first([&] {
    lock.lock();    // handed over below, which starts its turn...
    lock.unlock();  // ...which it ends at once, for good
  });
  WaitUntilAsking(lock, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the first is owed its turn
  std::thread second([&] {
    lock.lock();
    secondHasIt.set_value();
    lock.unlock();
  });
  WaitUntilAsking(lock, 3);  // the second has only just asked
  lock.unlock();
  first.join();
  const bool got = secondHasIt.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(got) << "a freed lock stayed out of reach of the thread waiting for it";
  if (got)
    second.join();
  else
    second.detach();
}
