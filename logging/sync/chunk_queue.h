// A queue of variable-sized records from one producer thread to one consumer
// thread, in chunks of memory, with no lock between the two.
//
//   producer:  char* at = q.Reserve(n); ...fill n bytes...; q.Publish(n);
//   consumer:  q.Consume([](const char* record) { ...; return its size; });
//
// Appending a record is a few plain stores and one release store of the
// chunk's end. Chunks start small and double up to kChunkBytes, so that a
// producer that writes now and then holds little memory; the consumer hands
// chunks it has read back to the producer for reuse (up to two are kept).
// A record larger than kChunkBytes gets a chunk of its own size.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "sync/mutex.h"

namespace uled {

class ChunkQueue {
 public:
  static constexpr std::size_t kFirstChunkBytes = 4 * 1024;
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  // Records begin on 8-byte boundaries.
  static constexpr std::size_t Aligned(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

  ChunkQueue() : head_(new Chunk(kFirstChunkBytes)), tail_(head_) {}
  ~ChunkQueue() {
    for (Chunk* c = head_; c != nullptr;) {
      Chunk* next = c->next.load(std::memory_order_relaxed);
      delete c;
      c = next;
    }
    for (Chunk* c : free_) delete c;
  }
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // ---- the producer
  // Room for a record of `size` bytes (Aligned), valid until Publish.
  char* Reserve(std::size_t size) {
    if (tail_pos_ + size > tail_->capacity) MoveOn(size);
    return tail_->data.get() + tail_pos_;
  }
  // Makes the reserved record of `size` bytes visible to the consumer.
  void Publish(std::size_t size) {
    tail_pos_ += size;
    tail_->end.store(tail_pos_, std::memory_order_release);
  }

  // ---- the consumer
  // Calls `read(const char* record)` for every record published so far, in
  // order; `read` returns the record's size (Aligned). Returns how many.
  template <class Read>
  std::size_t Consume(Read&& read) {
    std::size_t n = 0;
    for (;;) {
      const std::size_t end = head_->end.load(std::memory_order_acquire);
      while (head_pos_ < end) {
        head_pos_ += read(static_cast<const char*>(head_->data.get() + head_pos_));
        ++n;
      }
      Chunk* next = head_->next.load(std::memory_order_acquire);
      if (next == nullptr) break;
      // The producer stored its last end before it moved on.
      if (head_pos_ < head_->end.load(std::memory_order_acquire)) continue;
      Recycle(head_);
      head_ = next;
      head_pos_ = 0;
    }
    return n;
  }

  // ---- a reader that leaves the queue as it is, for a process about to end:
  // while the consumer stands still, it walks the records the consumer has
  // not read yet, with no lock and no allocation.
  struct Cursor {
    const void* chunk;
    std::size_t pos;
  };
  Cursor Unread() const { return {head_, head_pos_}; }
  // The record at `at`, or null when no more is published. The caller moves
  // `at.pos` past the record.
  const char* Peek(Cursor& at) const {
    for (;;) {
      const Chunk* c = static_cast<const Chunk*>(at.chunk);
      if (at.pos < c->end.load(std::memory_order_acquire)) return c->data.get() + at.pos;
      const Chunk* next = c->next.load(std::memory_order_acquire);
      if (next == nullptr) return nullptr;
      if (at.pos < c->end.load(std::memory_order_acquire)) continue;
      at.chunk = next;
      at.pos = 0;
    }
  }

 private:
  struct Chunk {
    explicit Chunk(std::size_t bytes) : capacity(bytes), data(new char[bytes]) {}
    const std::size_t capacity;
    const std::unique_ptr<char[]> data;
    std::atomic<std::size_t> end{0};    // bytes of whole records, published by the producer
    std::atomic<Chunk*> next{nullptr};  // set once the producer has moved on, after its last end
  };

  // Producer: the record needs `need` bytes that the current chunk lacks.
  void MoveOn(std::size_t need) {
    Chunk* c = nullptr;
    if (need <= kChunkBytes) {
      MutexLock lock(free_mutex_);
      if (!free_.empty()) {
        c = free_.back();
        free_.pop_back();
      }
    }
    if (c == nullptr) c = new Chunk(std::max(need, std::min(kChunkBytes, 2 * tail_->capacity)));
    c->end.store(0, std::memory_order_relaxed);
    c->next.store(nullptr, std::memory_order_relaxed);
    tail_->next.store(c, std::memory_order_release);
    tail_ = c;
    tail_pos_ = 0;
  }
  // Consumer: a chunk read to its end; kept for reuse when it has the usual
  // size and two are not kept already.
  void Recycle(Chunk* c) {
    if (c->capacity == kChunkBytes) {
      MutexLock lock(free_mutex_);
      if (free_.size() < 2) {
        free_.push_back(c);
        return;
      }
    }
    delete c;
  }

  // The consumer's side.
  Chunk* head_;
  std::size_t head_pos_ = 0;
  // The producer's side, on a cache line of its own.
  alignas(64) Chunk* tail_;
  std::size_t tail_pos_ = 0;
  // Chunks that the consumer has read, for the producer to reuse.
  alignas(64) Mutex free_mutex_;
  std::vector<Chunk*> free_ ULED_GUARDED_BY(free_mutex_);
};

}  // namespace uled
