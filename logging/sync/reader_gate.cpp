#include "sync/reader_gate.h"

#include <thread>

#include "platform/thread_object.h"

namespace uled::sync {

namespace {

// Which counts are owned by a thread, one bit each.
std::atomic<std::uint64_t>& Claimed() {
  static std::atomic<std::uint64_t> claimed{0};
  return claimed;
}

int ClaimStripe(int owned) {
  std::uint64_t bits = Claimed().load(std::memory_order_relaxed);
  for (;;) {
    if (bits == ~std::uint64_t{0}) return owned;
    int i = 0;
    while (bits & (std::uint64_t{1} << i)) ++i;
    if (Claimed().compare_exchange_weak(bits, bits | (std::uint64_t{1} << i))) return i;
  }
}

// A thread's own count, given back when the thread ends, and its entries.
struct ThreadClaim {
  int index = -1;
  std::uint32_t depth = 0;
  ~ThreadClaim() {
    if (index >= 0 && index < 64) Claimed().fetch_and(~(std::uint64_t{1} << index));
  }
};

// Null once the thread has begun to end and its claim is gone: a line it
// logs then (from a host's thread_local destructor) goes under the lock.
ThreadClaim* MyClaim(int owned) {
  ThreadClaim* claim = LiveThreadObject<ThreadClaim>();
  if (claim != nullptr && claim->index < 0) claim->index = ClaimStripe(owned);
  return claim;
}

}  // namespace

std::uint32_t ReaderGate::Depth() {
  const ThreadClaim* claim = LiveThreadObject<ThreadClaim>();
  return claim ? claim->depth : 0;
}

bool ReaderGate::Enter() {
  ThreadClaim* const claim_or_null = MyClaim(kOwned);
  if (claim_or_null == nullptr) return false;
  ThreadClaim& claim = *claim_or_null;
  const int mine = claim.index;
  int used = used_.load();
  while (used <= mine && !used_.compare_exchange_weak(used, mine + 1)) {
  }
  std::atomic<std::uint32_t>& n = stripes_[mine].n;
  // The exchange is a full barrier: the count is seen before the look.
  if (mine < kOwned)
    n.exchange(n.load(std::memory_order_relaxed) + 1);
  else
    n.fetch_add(1);
  if (!closed_.load()) {
    ++claim.depth;
    return true;
  }
  LeaveStripe(n, mine);
  return false;
}

void ReaderGate::Leave() {
  ThreadClaim& claim = ThreadObject<ThreadClaim>();
  --claim.depth;
  LeaveStripe(stripes_[claim.index].n, claim.index);
}

void ReaderGate::LeaveStripe(std::atomic<std::uint32_t>& n, int stripe) {
  if (stripe < kOwned)
    n.store(n.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  else
    n.fetch_sub(1, std::memory_order_release);
}

void ReaderGate::Close() {
  closed_.store(true);
  const int used = used_.load();
  // Only a thread that has entered has a count of its own.
  const ThreadClaim* claim = LiveThreadObject<ThreadClaim>();
  const int mine = claim && claim->depth > 0 ? claim->index : -1;
  for (int i = 0; i < used && i <= kOwned; ++i) {
    const std::uint32_t own = i == mine ? claim->depth : 0;
    for (int spins = 0; stripes_[i].n.load() > own; ++spins)
      if (spins > 64) std::this_thread::yield();
  }
}

void ReaderGate::Open() { closed_.store(false, std::memory_order_release); }

void ReaderGate::ResetAfterFork() {
  const ThreadClaim* claim = LiveThreadObject<ThreadClaim>();
  const int mine = claim ? claim->index : -1;
  for (int i = 0; i <= kOwned; ++i) stripes_[i].n.store(i == mine ? claim->depth : 0, std::memory_order_relaxed);
  Claimed().store(mine >= 0 && mine < kOwned ? std::uint64_t{1} << mine : 0, std::memory_order_relaxed);
}

}  // namespace uled::sync
