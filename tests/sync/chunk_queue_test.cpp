// The per-thread queue of the deferred writer: one producer and one consumer
// on real threads, records of every size across chunk boundaries, and the
// chunks the consumer hands back for reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sync/chunk_queue.h"

using uled::sync::ChunkQueue;

namespace {

// A record: its length, then `length` bytes of a pattern made from its
// sequence number.
std::size_t Fill(char* at, std::uint32_t seq, std::uint32_t length) {
  std::memcpy(at, &seq, 4);
  std::memcpy(at + 4, &length, 4);
  for (std::uint32_t i = 0; i < length; ++i) at[8 + i] = static_cast<char>('a' + (seq + i) % 26);
  return uled::sync::ChunkQueue::Aligned(8 + length);
}

void Put(uled::sync::ChunkQueue& q, std::uint32_t seq, std::uint32_t length) {
  q.Publish(Fill(q.Reserve(uled::sync::ChunkQueue::Aligned(8 + length)), seq, length));
}

// Reads every record published so far, checking each against its sequence.
std::size_t Take(uled::sync::ChunkQueue& q, std::uint32_t& next, bool& intact) {
  std::size_t n = 0;
  while (const char* at = q.Front()) {
    std::uint32_t seq = 0, length = 0;
    std::memcpy(&seq, at, 4);
    std::memcpy(&length, at + 4, 4);
    if (seq != next) intact = false;
    for (std::uint32_t i = 0; i < length && intact; ++i)
      if (at[8 + i] != static_cast<char>('a' + (seq + i) % 26)) intact = false;
    ++next;
    q.Take(uled::sync::ChunkQueue::Aligned(8 + length));
    ++n;
  }
  return n;
}

std::uint32_t LengthOf(std::uint32_t seq) {
  // Mostly short records, now and then one larger than a whole chunk.
  if (seq % 997 == 0) return static_cast<std::uint32_t>(uled::sync::ChunkQueue::kChunkBytes + seq % 5000);
  return seq * 7919 % 300;
}

}  // namespace

TEST(chunk_queue, records_arrive_once_in_order_and_whole) {
  uled::sync::ChunkQueue q;
  constexpr std::uint32_t kRecords = 200000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::uint32_t seq = 0; seq < kRecords; ++seq) Put(q, seq, LengthOf(seq));
    done = true;
  });
  std::uint32_t next = 0;
  bool intact = true;
  while (!done.load() || next < kRecords) {
    if (Take(q, next, intact) == 0) std::this_thread::yield();
    if (!intact) break;
  }
  producer.join();
  EXPECT_TRUE(intact) << "at record " << next;
  EXPECT_EQ(next, kRecords);
  EXPECT_EQ(Take(q, next, intact), 0u);
}

TEST(chunk_queue, nothing_is_read_before_it_is_published) {
  uled::sync::ChunkQueue q;
  const std::size_t size = Fill(q.Reserve(uled::sync::ChunkQueue::Aligned(8 + 20)), 0, 20);
  std::uint32_t next = 0;
  bool intact = true;
  EXPECT_EQ(Take(q, next, intact), 0u);
  q.Publish(size);
  EXPECT_EQ(Take(q, next, intact), 1u);
  EXPECT_TRUE(intact);
}

TEST(chunk_queue, chunks_read_are_reused_by_the_producer) {
  uled::sync::ChunkQueue q;
  std::uint32_t seq = 0, next = 0;
  bool intact = true;
  // Fill several full-size chunks, read them, and do it again: the second
  // round runs on chunks the consumer handed back (its records land at the
  // addresses of the first round's).
  std::vector<const char*> first, second;
  for (int round = 0; round < 2; ++round) {
    std::vector<const char*>& seen = round == 0 ? first : second;
    for (int i = 0; i < 400; ++i) {
      char* at = q.Reserve(uled::sync::ChunkQueue::Aligned(8 + 1000));
      seen.push_back(at);
      q.Publish(Fill(at, seq, 1000));
      ++seq;
    }
    Take(q, next, intact);
  }
  EXPECT_TRUE(intact);
  EXPECT_EQ(next, seq);
  std::size_t reused = 0;
  for (const char* p : second)
    for (const char* f : first)
      if (p == f) {
        ++reused;
        break;
      }
  EXPECT_GT(reused, 0u);
}
