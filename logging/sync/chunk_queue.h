// A queue of variable-sized records from one producer thread to one consumer
// thread, in chunks of memory, with no lock between the two.
//
//   producer:  char* at = q.Reserve(n); ...fill n bytes...; q.Publish(n);
//   consumer:  while (const char* record = q.Front()) { ...; q.Take(its size); }
//
// Appending a record is a few plain stores and one release store of the
// chunk's end. Chunks start small and double up to kChunkBytes, so that a
// producer that writes now and then holds little memory; the consumer hands
// chunks it has read back to the producer for reuse (up to two are kept;
// more go to a pool that every queue draws on, up to kPoolChunks). A record
// larger than kChunkBytes gets a chunk of its own size. Chunks of
// kChunkBytes and more are pages from the system, which ReleaseSpare and
// ReleasePool give back; the smaller first chunks of a queue come from the
// heap, which hands them out faster to a thread's first lines.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "sync/mutex.h"

namespace uled::sync {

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
      Discard(c);
      c = next;
    }
    for (Chunk* c : free_) Discard(c);
  }
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // ---- the producer
  // Room for a record of `size` bytes (Aligned), valid until Publish.
  char* Reserve(std::size_t size) {
    if (tail_pos_ + size > tail_->capacity) MoveOn(size);
    return tail_->data + tail_pos_;
  }
  // Makes the reserved record of `size` bytes visible to the consumer.
  void Publish(std::size_t size) {
    tail_pos_ += size;
    tail_->end.store(tail_pos_, std::memory_order_release);
  }

  // ---- the consumer
  // The first record published and not yet taken, or null. Valid until the
  // next Take.
  const char* Front() {
    for (;;) {
      if (head_pos_ < head_->end.load(std::memory_order_acquire)) return head_->data + head_pos_;
      Chunk* next = head_->next.load(std::memory_order_acquire);
      if (next == nullptr) return nullptr;
      // The producer stored its last end before it moved on.
      if (head_pos_ < head_->end.load(std::memory_order_acquire)) continue;
      Recycle(head_);
      head_ = next;
      head_pos_ = 0;
    }
  }
  // Takes the record at Front, of `size` bytes (Aligned).
  void Take(std::size_t size) { head_pos_ += size; }

  // Consumer: gives up the chunks kept for reuse, to the shared pool while
  // it has room (an idle queue shrinks to the chunk it is in).
  void ReleaseSpare() {
    std::vector<Chunk*> spare;
    {
      MutexLock lock(free_mutex_);
      spare.swap(free_);
    }
    for (Chunk* c : spare) Discard(c);
  }

  // Around a fork: the pool's mutex is held across it, so that a child
  // never finds it taken by a thread it does not have.
  static void LockPoolForFork() ULED_NO_THREAD_SAFETY_ANALYSIS { ThePool().mutex.lock(); }
  static void UnlockPoolAfterFork() ULED_NO_THREAD_SAFETY_ANALYSIS { ThePool().mutex.unlock(); }

  // Deletes the chunks of the shared pool but `keep`.
  static void ReleasePool(std::size_t keep = 0) {
    std::vector<Chunk*> spare;
    Pool& pool = ThePool();
    {
      MutexLock lock(pool.mutex);
      if (pool.chunks.size() > keep) {
        spare.assign(pool.chunks.begin() + static_cast<std::ptrdiff_t>(keep), pool.chunks.end());
        pool.chunks.resize(keep);
      }
    }
    for (Chunk* c : spare) delete c;
  }

  // Fills the shared pool up to `count` chunks, each page written once, so
  // that a producer that moves on to a chunk of the pool finds its pages
  // there: the page faults of a new chunk are taken here (by the consumer's
  // thread), not by the producer in the middle of a record.
  static void WarmPool(std::size_t count) {
    Pool& pool = ThePool();
    for (;;) {
      {
        MutexLock lock(pool.mutex);
        if (pool.chunks.size() >= count) return;
      }
      Chunk* c = new Chunk(kChunkBytes);
      for (std::size_t at = 0; at < kChunkBytes; at += 4096) c->data[at] = 0;
      if (!ToPool(c)) {
        delete c;
        return;
      }
    }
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
      if (at.pos < c->end.load(std::memory_order_acquire)) return c->data + at.pos;
      const Chunk* next = c->next.load(std::memory_order_acquire);
      if (next == nullptr) return nullptr;
      if (at.pos < c->end.load(std::memory_order_acquire)) continue;
      at.chunk = next;
      at.pos = 0;
    }
  }

 private:
  // A full-sized chunk's bytes come from the system's pages, not the heap:
  // after a burst they go back to the system, whatever the heap's trimming
  // rules.
  struct Chunk {
    explicit Chunk(std::size_t bytes)
        : capacity(bytes),
          data(bytes < kChunkBytes ? new char[bytes] : static_cast<char*>(platform::AllocatePages(bytes))) {
      if (data == nullptr) throw std::bad_alloc();
    }
    ~Chunk() {
      if (capacity < kChunkBytes)
        delete[] data;
      else
        platform::FreePages(data, capacity);
    }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    const std::size_t capacity;
    char* const data;
    std::atomic<std::size_t> end{0};    // bytes of whole records, published by the producer
    std::atomic<Chunk*> next{nullptr};  // set once the producer has moved on, after its last end
  };

  // Chunks of kChunkBytes that queues handed back beyond their own two,
  // for any queue: a burst through the queues of new threads then reuses
  // pages instead of asking the system for every chunk. Taken only when its
  // lock is free at once, so that a lock held at a fork (or a busy moment)
  // costs nothing but a chunk from the system.
  static constexpr std::size_t kPoolChunks = 128;
  struct Pool {
    Mutex mutex;
    std::vector<Chunk*> chunks ULED_GUARDED_BY(mutex);
  };
  static Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: queues may outlive static objects
    return *pool;
  }
  static Chunk* FromPool() {
    Pool& pool = ThePool();
    if (!pool.mutex.try_lock()) return nullptr;
    Chunk* c = nullptr;
    if (!pool.chunks.empty()) {
      c = pool.chunks.back();
      pool.chunks.pop_back();
    }
    pool.mutex.unlock();
    return c;
  }
  static bool ToPool(Chunk* c) {
    Pool& pool = ThePool();
    if (!pool.mutex.try_lock()) return false;
    const bool kept = pool.chunks.size() < kPoolChunks;
    if (kept) pool.chunks.push_back(c);
    pool.mutex.unlock();
    return kept;
  }

  // A chunk no queue keeps: to the pool, or back to the system.
  static void Discard(Chunk* c) {
    if (c->capacity == kChunkBytes && ToPool(c)) return;
    delete c;
  }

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
    const std::size_t size = std::max(need, std::min(kChunkBytes, 2 * tail_->capacity));
    if (c == nullptr && size == kChunkBytes) c = FromPool();
    if (c == nullptr) c = new Chunk(size);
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
    Discard(c);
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

}  // namespace uled::sync
