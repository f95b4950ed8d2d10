// The gate of the threads that read side by side, and the thread that
// closes it to change what they read: no reader is inside while the gate
// is closed, and the closer never waits for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sync/reader_gate.h"

using uled::sync::ReaderGate;

TEST(reader_gate, no_reader_is_inside_while_it_is_closed) {
  uled::sync::ReaderGate gate;
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0};
  std::atomic<bool> closed_with_reader{false};
  std::atomic<long> entered{0}, refused{0};
  // The changer's state, written only while the gate is closed; readers
  // check that it never changes under them.
  std::atomic<int> value{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (!gate.Enter()) {
          ++refused;
          std::this_thread::yield();
          continue;
        }
        ++inside;
        const int before = value.load();
        for (int i = 0; i < 50; ++i)
          if (value.load() != before) closed_with_reader = true;
        --inside;
        gate.Leave();
        ++entered;
      }
    });
  for (int round = 0; round < 500; ++round) {
    gate.Close();
    if (inside.load() != 0) closed_with_reader = true;
    value.fetch_add(1);
    gate.Open();
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(closed_with_reader.load());
  EXPECT_GT(entered.load(), 0);
}

TEST(reader_gate, a_reader_that_closes_does_not_wait_for_itself) {
  uled::sync::ReaderGate gate;
  ASSERT_TRUE(gate.Enter());
  EXPECT_EQ(uled::sync::ReaderGate::Depth(), 1u);
  gate.Close();  // would spin for ever if it counted the caller's own entry
  std::atomic<bool> refused{false};
  std::thread([&] { refused = !gate.Enter(); }).join();
  EXPECT_TRUE(refused.load());
  gate.Open();
  gate.Leave();
  EXPECT_EQ(uled::sync::ReaderGate::Depth(), 0u);
}

TEST(reader_gate, the_closer_waits_for_a_reader_inside) {
  uled::sync::ReaderGate gate;
  std::atomic<bool> inside{false}, leave{false};
  std::thread reader([&] {
    ASSERT_TRUE(gate.Enter());
    inside = true;
    while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.Leave();
  });
  while (!inside.load()) std::this_thread::yield();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.Close();
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());
  leave = true;
  closer.join();
  reader.join();
  EXPECT_TRUE(closed.load());
  gate.Open();
}

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

// A count left by a thread that the child of a fork does not have must not
// hold up the child's Close.
TEST(reader_gate, fork_child_closes_whatever_other_threads_counted) {
  uled::sync::ReaderGate gate;
  std::atomic<bool> inside{false}, leave{false};
  std::thread reader([&] {
    ASSERT_TRUE(gate.Enter());
    inside = true;
    while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.Leave();
  });
  while (!inside.load()) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    gate.ResetAfterFork();
    gate.Close();
    _exit(0);
  }
  int status = -1;
  pid_t got = 0;
  for (int i = 0; i < 500 && (got = waitpid(child, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (got == 0) kill(child, SIGKILL), waitpid(child, &status, 0);
  leave = true;
  reader.join();
  EXPECT_EQ(got, child) << "the child hung in Close";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif
