// A gate for threads that read shared state side by side, and for the one
// thread that closes it to change that state.
//
//   reader:  if (gate.Enter()) { ...read...; gate.Leave(); } else { ...take the lock... }
//   changer: lock; gate.Close();  ...change...;  gate.Open(); unlock
//
// Each reading thread counts itself on a cache line of its own, so that
// readers do not slow each other down. A reader counts itself in, then looks
// whether the gate is closed; the closer, having said so, waits until every
// count is zero. Either the reader sees the gate closed and leaves at once,
// or the closer sees the reader and waits for it.
//
// A thread owns its count (up to 64 threads at a time; any more share one
// more count), so that leaving is a plain store: what the reader has just
// written need not reach its cache before it goes on. A thread that reads
// and then closes the gate does not wait for itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "sync/thread_annotations.h"

namespace uled::sync {

class ReaderGate {
 public:
  ReaderGate() = default;
  ReaderGate(const ReaderGate&) = delete;
  ReaderGate& operator=(const ReaderGate&) = delete;

  // Counts the calling thread in; false (and not counted) while the gate is
  // closed.
  bool Enter();
  // Counts the calling thread out again after an Enter that returned true.
  void Leave();

  // Closes the gate and waits until every thread in has left, but for the
  // calling thread's own entries. The caller holds the changers' lock.
  void Close();
  void Open();
  bool Closed() const { return closed_.load(std::memory_order_relaxed); }

  // In the child of a fork: the other threads did not come along, so their
  // counts and their claims on counts go; the forking thread keeps its own.
  void ResetAfterFork();

  // Entries of the calling thread (of any gate) that it has not left yet.
  static std::uint32_t Depth();

 private:
  static constexpr int kOwned = 64;
  struct alignas(64) Stripe {
    std::atomic<std::uint32_t> n{0};
  };
  static void LeaveStripe(std::atomic<std::uint32_t>& n, int stripe);

  Stripe stripes_[kOwned + 1];   // the last is shared
  std::atomic<int> used_{0};      // the stripes that were ever entered
  std::atomic<bool> closed_{false};
};

}  // namespace uled::sync
