// Deferred writing. Threads that log render their lines, name the file at
// the time of the call and append both to a queue of their own; one writer
// thread takes what every thread has queued, puts the threads' lines in the
// order of their times (each thread's own order kept), sorts them by file
// and appends each file's lines as one batch.
//
//   caller:  filter, render, OnLog, name  ->  its own queue (records in chunks)
//   writer:  collect every queue  ->  merge by time  ->  batches by file  ->
//            AppendBatchAttempt, retried; failures to the error handler and
//            the next FlushLog
//
// A thread's queue has one producer (the thread) and one consumer (the
// writer): appending a line is a few plain stores and one release store,
// with no lock and no cache line that another logging thread writes.
//
// Each thread's queue is bounded by lines handed in and not yet written. A
// broadcast of the definition list waits for room before it takes the
// list's lock, so nobody waits for the writer while holding it; the lines of
// a broadcast already under way may take the queue a little past its
// capacity.
#include "deferred_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <uled/ledger.h>
#include <uled/log_def_list.h>
#include "ledger_batch.h"
#include "ledger_names.h"
#include "output/syslog/syslog_output.h"
#include "platform.h"
#include "thread_object.h"
#include "write_retry.h"

namespace uled {

namespace {

constexpr std::size_t kDefaultCapacity = 8192;
// After a round that found lines, the writer gathers for this long before
// the next: threads that log in a loop then pay nothing for waking it, and
// their lines make larger batches.
constexpr std::chrono::microseconds kLinger{500};
// An idle writer looks at the queues this often at first, then less often,
// up to kIdleMax. A thread that finds it asleep wakes it at once.
constexpr std::chrono::milliseconds kIdleMin{2};
constexpr std::chrono::milliseconds kIdleMax{50};
// A thread's queue starts small and doubles its chunks up to kChunkBytes, so
// that a thread that logs now and then holds little memory.
constexpr std::size_t kFirstChunkBytes = 4 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;

// One queued line in the writer's round; its file name and text live in the
// round's bytes. A line for the same file as the line before it shares that
// line's name.
struct Entry {
  std::size_t nameOffset = 0, nameLength = 0;
  std::size_t lineOffset = 0, lineLength = 0;  // CR LF included
  std::int32_t maxSize = -1;
  bool archive = false;
  std::size_t extLength = 0;
  std::int64_t key = 0;  // the order of the lines of different threads: their times
  platform::LocalTime time{};
};

struct LineQueue {
  std::string bytes;
  std::vector<Entry> entries;
  void Clear() {
    bytes.clear();
    entries.clear();
  }
};

// ---- a thread's queue ------------------------------------------------------------

// A line in a thread's queue: this header, then the file name (none when it
// is the name of the thread's line before), then the line with its CR LF.
struct Record {
  std::uint32_t nameLength;  // 0: the name of the line before
  std::uint32_t lineLength;  // CR LF included
  std::int32_t maxSize;
  std::uint16_t extLength;
  bool archive;
  std::uint64_t time;  // packed: see Pack
};

// A local time in 64 bits, to keep the queue's records small.
std::uint64_t Pack(const platform::LocalTime& t) {
  auto field = [](int v, int bits) { return static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << bits) - 1); };
  return field(t.year, 16) << 48 | field(t.month, 4) << 44 | field(t.day, 5) << 39 | field(t.hour, 5) << 34 |
         field(t.minute, 6) << 28 | field(t.second, 6) << 22 | field(t.millisecond, 10) << 12 |
         field(t.weekday, 3) << 9;
}
platform::LocalTime Unpack(std::uint64_t p) {
  auto field = [p](int shift, int bits) { return static_cast<int>(p >> shift & ((std::uint64_t{1} << bits) - 1)); };
  platform::LocalTime t;
  t.year = field(48, 16);
  t.month = field(44, 4);
  t.day = field(39, 5);
  t.hour = field(34, 5);
  t.minute = field(28, 6);
  t.second = field(22, 6);
  t.millisecond = field(12, 10);
  t.weekday = field(9, 3);
  return t;
}
// The packed time orders lines as the times do; the low bits are free.

constexpr std::size_t Aligned(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

struct Chunk {
  explicit Chunk(std::size_t bytes) : capacity(bytes), data(new char[bytes]) {}
  const std::size_t capacity;
  const std::unique_ptr<char[]> data;
  std::atomic<std::size_t> end{0};    // bytes of whole records, published by the producer
  std::atomic<Chunk*> next{nullptr};  // set once the producer has moved on, after its last end
};

// The lines that one thread has queued. The thread appends; the writer
// collects. Each side keeps its own position.
class ThreadQueue {
 public:
  ThreadQueue() : head_(new Chunk(kFirstChunkBytes)), tail_(head_) {}
  ~ThreadQueue() {
    for (Chunk* c = head_; c != nullptr;) {
      Chunk* next = c->next.load(std::memory_order_relaxed);
      delete c;
      c = next;
    }
    for (Chunk* c : free_) delete c;
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // ---- the producer: the thread that owns the queue
  void Append(const std::string& name, const std::string& line, const Record& meta) {
    const bool sameName = name == lastName_;
    const std::size_t nameBytes = sameName ? 0 : name.size();
    const std::size_t need = Aligned(sizeof(Record) + nameBytes + line.size() + 2);
    if (tailPos_ + need > tail_->capacity) MoveOn(need);
    char* at = tail_->data.get() + tailPos_;
    Record r = meta;
    r.nameLength = static_cast<std::uint32_t>(nameBytes);
    r.lineLength = static_cast<std::uint32_t>(line.size() + 2);
    std::memcpy(at, &r, sizeof r);
    char* text = at + sizeof(Record);
    if (nameBytes != 0) std::memcpy(text, name.data(), nameBytes);
    std::memcpy(text + nameBytes, line.data(), line.size());
    text[nameBytes + line.size()] = '\r';
    text[nameBytes + line.size() + 1] = '\n';
    tailPos_ += need;
    tail_->end.store(tailPos_, std::memory_order_release);
    if (!sameName) lastName_ = name;
    queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Lines handed in and not yet written, as the producer sees them.
  std::uint64_t Pending() const {
    return queued_.load(std::memory_order_relaxed) - written_.load(std::memory_order_acquire);
  }

  // ---- the consumer: the writer
  // Copies the records published so far to `out`, and returns how many.
  std::size_t Collect(LineQueue& out) {
    std::size_t n = 0;
    for (;;) {
      const std::size_t end = head_->end.load(std::memory_order_acquire);
      while (headPos_ < end) {
        const char* at = head_->data.get() + headPos_;
        Record r;
        std::memcpy(&r, at, sizeof r);
        const char* text = at + sizeof(Record);
        Entry e;
        if (r.nameLength != 0) collectName_.assign(text, r.nameLength);
        const std::vector<Entry>& entries = out.entries;
        if (!entries.empty() && entries.back().nameLength == collectName_.size() &&
            out.bytes.compare(entries.back().nameOffset, collectName_.size(), collectName_) == 0) {
          e.nameOffset = entries.back().nameOffset;
        } else {
          e.nameOffset = out.bytes.size();
          out.bytes += collectName_;
        }
        e.nameLength = collectName_.size();
        e.lineOffset = out.bytes.size();
        e.lineLength = r.lineLength;
        out.bytes.append(text + r.nameLength, r.lineLength);
        e.maxSize = r.maxSize;
        e.archive = r.archive;
        e.extLength = r.extLength;
        // A clock set back keeps the thread's order.
        e.key = lastKey_ = std::max(lastKey_, static_cast<std::int64_t>(r.time >> 1));
        e.time = Unpack(r.time);
        out.entries.push_back(e);
        headPos_ += Aligned(sizeof(Record) + r.nameLength + r.lineLength);
        ++n;
      }
      Chunk* next = head_->next.load(std::memory_order_acquire);
      if (next == nullptr) break;
      // The producer stored its last end before it moved on.
      if (headPos_ < head_->end.load(std::memory_order_acquire)) continue;
      Recycle(head_);
      head_ = next;
      headPos_ = 0;
    }
    collected_ += n;
    return n;
  }
  // After the writer has written what it collected.
  void MarkWritten() { written_.store(collected_, std::memory_order_release); }
  std::uint64_t Queued() const { return queued_.load(std::memory_order_acquire); }
  std::uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  bool Drained() const { return written_.load(std::memory_order_acquire) == queued_.load(std::memory_order_acquire); }

  std::atomic<bool> orphan{false};  // its thread has ended

 private:
  // Producer: the record needs `need` bytes that the current chunk lacks.
  void MoveOn(std::size_t need) {
    Chunk* c = nullptr;
    {
      std::lock_guard<std::mutex> lock(freeMutex_);
      if (!free_.empty() && need <= kChunkBytes) {
        c = free_.back();
        free_.pop_back();
      }
    }
    if (c == nullptr) c = new Chunk(std::max(need, std::min(kChunkBytes, 2 * tail_->capacity)));
    c->end.store(0, std::memory_order_relaxed);
    c->next.store(nullptr, std::memory_order_relaxed);
    tail_->next.store(c, std::memory_order_release);
    tail_ = c;
    tailPos_ = 0;
  }
  // Consumer: a chunk read to its end; kept for reuse when it has the
  // usual size, and two are not kept already.
  void Recycle(Chunk* c) {
    if (c->capacity == kChunkBytes) {
      std::lock_guard<std::mutex> lock(freeMutex_);
      if (free_.size() < 2) {
        free_.push_back(c);
        return;
      }
    }
    delete c;
  }

  // The consumer's side.
  Chunk* head_;
  std::size_t headPos_ = 0;
  std::string collectName_;
  std::int64_t lastKey_ = 0;
  std::uint64_t collected_ = 0;
  alignas(64) std::atomic<std::uint64_t> written_{0};
  // The producer's side.
  alignas(64) Chunk* tail_;
  std::size_t tailPos_ = 0;
  std::string lastName_;
  std::atomic<std::uint64_t> queued_{0};
  // Chunks that the writer has read, for the producer to reuse.
  alignas(64) std::mutex freeMutex_;
  std::vector<Chunk*> free_;
};

class Writer;

// The calling thread's queue, made when it first logs for a writer.
struct TQueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  const Writer* writer = nullptr;
  std::string name;  // the file name of the line being queued
  ~TQueueHolder() {
    if (queue) queue->orphan.store(true, std::memory_order_release);
  }
};

// Settings that outlive the writers: never destroyed, so that the writer
// may use them while the process's static objects go away.
struct Control {
  std::mutex mutex;  // creating and abandoning writers, the handler
  TDeferredErrorHandler handler;
  std::mutex reportedMutex;
  std::set<std::string> reported;  // file and reason already on stderr
};
Control& TheControl() {
  static Control* c = new Control;
  return *c;
}

std::atomic<bool> g_on{false};
std::atomic<std::size_t> g_capacity{kDefaultCapacity};
thread_local int t_broadcastDepth = 0;

void DefaultHandler(const ELogWriteError& error, std::size_t linesLost) {
  Control& c = TheControl();
  {
    std::lock_guard<std::mutex> lock(c.reportedMutex);
    if (!c.reported.insert(error.FileName() + '\n' + error.Reason()).second) return;
  }
  std::fprintf(stderr, "uLed: %s (%zu line%s lost)\n", error.Details().c_str(), linesLost,
               linesLost == 1 ? "" : "s");
  std::fflush(stderr);
}

class Writer {
 public:
  Writer() {
    thread_ = std::thread([this] { Run(); });
    id_ = thread_.get_id();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // False once the writer has ended.
  bool Enqueue(const TLedger& ledger, const std::string& line, const platform::LocalTime* when, bool waitForRoom) {
    if (ended_.load(std::memory_order_acquire)) return false;
    TQueueHolder& holder = ThreadObject<TQueueHolder>();
    ThreadQueue& queue = QueueOf(holder);
    if (waitForRoom) WaitForRoom(queue);
    const platform::LocalTime now = when ? *when : platform::Now();
    std::string& name = holder.name;
    // A name without a date is the ledger's path, base and extension; the
    // others are composed from the date.
    if (ledger.RotateMode() != rmNone && ledger.RotateMode() != rmSize) {
      ComposeLogFileName(ledger, now, false, name);
    } else {
      name = ledger.FilePath();
      name += ledger.FileBase();
      name += ledger.FileExt();
    }
    Record r{};
    r.maxSize = ledger.MaxSize();
    r.extLength = static_cast<std::uint16_t>(ledger.FileExt().size());
    r.time = Pack(now);
    r.archive = ledger.ArchiveTrimmed;
    queue.Append(name, line, r);
    // An idle writer sleeps long; the first line wakes it. (A wake-up
    // missed here only waits for the writer's next look.)
    if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false)) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_one();
    }
    return true;
  }

  // Waits while the calling thread's queue is full.
  void WaitForRoom() {
    TQueueHolder& holder = ThreadObject<TQueueHolder>();
    WaitForRoom(QueueOf(holder));
  }

  // Waits until the lines that the calling thread queued are written.
  void WaitForOwnLines() {
    if (std::this_thread::get_id() == id_) return;
    TQueueHolder& holder = ThreadObject<TQueueHolder>();
    if (holder.writer != this || !holder.queue || holder.queue->Pending() == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilWritten(lock, {{holder.queue, holder.queue->Queued()}});
  }

  // Waits until the lines queued before the call are written; hands out the
  // first error since the last call when `takeError`.
  std::optional<ELogWriteError> WaitWritten(bool takeError) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The writer itself (an error handler that flushes) would wait for
    // itself.
    if (std::this_thread::get_id() != id_) {
      TTargets targets;
      for (const auto& q : queues_)
        if (q->Written() < q->Queued()) targets.emplace_back(q, q->Queued());
      WaitUntilWritten(lock, targets);
    }
    std::optional<ELogWriteError> error;
    if (takeError) error.swap(firstError_);
    return error;
  }

  // Writes what is queued, then ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (std::this_thread::get_id() != id_ && thread_.joinable()) thread_.join();
  }

  void Pause(bool paused) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paused_ = paused;
    }
    wake_.notify_one();
  }
  std::size_t WaitingForRoom() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingForRoom_;
  }
  std::size_t Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t n = 0;
    for (const auto& q : queues_) n += q->Queued() - q->Written();
    return static_cast<std::size_t>(n);
  }

  Writer* nextAbandoned = nullptr;  // see ForkChild
  // Held while the writer has a log file open. A fork waits for it: a child
  // must not inherit a descriptor that holds the file's lock.
  std::mutex& Io() { return io_; }

 private:
  // Queues, and how many of their lines must be written.
  using TTargets = std::vector<std::pair<std::shared_ptr<ThreadQueue>, std::uint64_t>>;

  // Mutex held. Waits until each queue has written its target (or the
  // writer has ended); the writer does not linger meanwhile.
  void WaitUntilWritten(std::unique_lock<std::mutex>& lock, const TTargets& targets) {
    auto written = [&] {
      for (const auto& t : targets)
        if (t.first->Written() < t.second) return false;
      return true;
    };
    if (written()) return;
    flushWanted_ = true;
    wake_.notify_one();
    while (!written() && !ended_.load(std::memory_order_relaxed)) progress_.wait(lock);
  }

  // The calling thread's queue for this writer, made and registered at its
  // first line (and again in a forked child, whose writer is new).
  ThreadQueue& QueueOf(TQueueHolder& holder) {
    if (holder.writer != this) {
      if (holder.queue) holder.queue->orphan.store(true, std::memory_order_release);
      holder.queue = std::make_shared<ThreadQueue>();
      holder.writer = this;
      std::lock_guard<std::mutex> lock(mutex_);
      queues_.push_back(holder.queue);
    }
    return *holder.queue;
  }

  void WaitForRoom(ThreadQueue& queue) {
    if (std::this_thread::get_id() == id_) return;  // only the writer makes room
    if (queue.Pending() < g_capacity.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && queue.Pending() >= g_capacity.load(std::memory_order_relaxed)) {
      flushWanted_ = true;
      wake_.notify_one();
      ++waitingForRoom_;
      progress_.wait(lock);
      --waitingForRoom_;
    }
  }

  void Run() {
    LineQueue work;
    std::vector<std::shared_ptr<ThreadQueue>> queues;
    std::vector<std::size_t> runs;  // where each queue's lines begin in work
    std::chrono::milliseconds idle = kIdleMin;
    bool found = true;  // the last round found lines
    int quietStops = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!stop_ && !flushWanted_ && !found) {
        asleep_.store(true);
        wake_.wait_for(lock, idle, [this] { return stop_ || flushWanted_ || !asleep_.load(); });
        asleep_.store(false);
        idle = std::min(kIdleMax, idle * 2);
      }
      // Lines keep coming for a while once they come: gather them.
      if (!stop_ && !flushWanted_) wake_.wait_for(lock, kLinger, [this] { return stop_ || flushWanted_; });
      while (paused_ && !stop_) wake_.wait(lock);
      flushWanted_ = false;
      queues = queues_;
      lock.unlock();

      // Each queue's lines are in the order of their times: merge them.
      work.Clear();
      runs.clear();
      for (const auto& q : queues) {
        runs.push_back(work.entries.size());
        q->Collect(work);
      }
      runs.push_back(work.entries.size());
      auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
      for (std::size_t width = 1; width + 1 < runs.size(); width *= 2)
        for (std::size_t i = 0; i + width + 1 < runs.size(); i += 2 * width) {
          const std::size_t last = std::min(i + 2 * width, runs.size() - 1);
          std::inplace_merge(work.entries.begin() + static_cast<std::ptrdiff_t>(runs[i]),
                             work.entries.begin() + static_cast<std::ptrdiff_t>(runs[i + width]),
                             work.entries.begin() + static_cast<std::ptrdiff_t>(runs[last]), byKey);
        }
      found = !work.entries.empty();
      if (found) {
        idle = kIdleMin;
        WriteAll(work);
      }

      lock.lock();
      for (const auto& q : queues) q->MarkWritten();
      // A thread that has ended leaves its queue once it is written.
      queues_.erase(std::remove_if(queues_.begin(), queues_.end(),
                                   [](const std::shared_ptr<ThreadQueue>& q) {
                                     return q->orphan.load(std::memory_order_acquire) && q->Drained();
                                   }),
                    queues_.end());
      queues.clear();
      progress_.notify_all();
      // Stopped: done once two rounds in a row, a moment apart, find
      // nothing, so that a thread that queued while the mode was being
      // switched off is still written.
      if (stop_) {
        quietStops = found ? 0 : quietStops + 1;
        if (quietStops >= 2) break;
        if (!found) wake_.wait_for(lock, std::chrono::milliseconds(1));
      }
    }
    ended_.store(true, std::memory_order_release);
    progress_.notify_all();
  }

  // Sorts the lines by file, keeping their order within each file, and
  // writes each file's lines as one batch.
  void WriteAll(const LineQueue& work) {
    std::size_t used = 0;
    std::size_t last = 0;
    for (const Entry& e : work.entries) {
      const char* name = work.bytes.data() + e.nameOffset;
      auto matches = [&](const TBatch& b) {
        return b.fileName.size() == e.nameLength && std::memcmp(b.fileName.data(), name, e.nameLength) == 0;
      };
      std::size_t i = last < used && matches(batches_[last]) ? last : used;
      for (std::size_t k = 0; i == used && k < used; ++k)
        if (matches(batches_[k])) i = k;
      if (i == used) {
        if (used == batches_.size()) batches_.emplace_back();
        batches_[used].Clear();
        batches_[used].fileName.assign(name, e.nameLength);
        ++used;
      }
      last = i;
      TBatch& b = batches_[i];
      TBatchLine line;
      line.offset = b.data.size();
      line.length = e.lineLength;
      line.maxSize = e.maxSize;
      line.archive = e.archive;
      line.extLength = e.extLength;
      line.time = e.time;
      b.data.append(work.bytes, e.lineOffset, e.lineLength);
      if (e.maxSize > 0) b.capped = true;
      b.lines.push_back(line);
    }
    for (std::size_t i = 0; i < used; ++i) {
      TBatch& b = batches_[i];
      if (!b.capped) {
        WriteBatch(b);
        continue;
      }
      const auto known = known_.find(b.fileName);
      const TKnownFile state = known == known_.end() ? TKnownFile() : known->second;
      b.knownSize = state.size;
      b.lastStamp = state.lastStamp;
      b.archiveBackoff = state.archiveBackoff;
      WriteBatch(b);
      if (known_.size() >= 256) known_.clear();
      known_[b.fileName] = {b.knownSize, b.lastStamp, b.archiveBackoff};
    }
    // Keep the buffers of a few files for the next round, not of every file
    // ever written.
    if (batches_.size() > 16) batches_.resize(16);
  }

  // The attempts of a write, for a whole batch, under the retry policy of a
  // write in the calling thread: each attempt goes on where the one before
  // stopped.
  void WriteBatch(TBatch& batch) {
    int error = 0;
    {
      const std::lock_guard<std::mutex> io(io_);
      if (RetryWrite([&] { return AppendBatchAttempt(batch, error) ? TAttemptResult::Written : FailedWith(error); }))
        return;
    }
    Report(ELogWriteError(batch.fileName, error != 0 ? platform::ErrorText(error) : std::string()),
           batch.lines.size() - batch.done);
  }

  void Report(const ELogWriteError& error, std::size_t linesLost) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!firstError_) firstError_ = error;
    }
    TDeferredErrorHandler handler;
    {
      std::lock_guard<std::mutex> lock(TheControl().mutex);
      handler = TheControl().handler;
    }
    try {
      if (handler)
        handler(error, linesLost);
      else
        DefaultHandler(error, linesLost);
    } catch (...) {
    }
  }

  std::mutex io_;
  std::mutex mutex_;  // guards everything below but the thread's own
  std::condition_variable wake_;      // the writer waits for lines
  std::condition_variable progress_;  // callers wait for room and flushes
  std::vector<std::shared_ptr<ThreadQueue>> queues_;
  std::size_t waitingForRoom_ = 0;
  bool flushWanted_ = false;
  bool paused_ = false;
  bool stop_ = false;
  std::atomic<bool> asleep_{false};  // the writer waits long, for a line to wake it
  std::atomic<bool> ended_{false};
  std::optional<ELogWriteError> firstError_;

  // The writer thread's own: the batches of a round, and the sizes at which
  // it left the capped files it wrote, with their latest archive stamps.
  std::vector<TBatch> batches_;
  // What a capped file's batches hand on to the next one (see TBatch).
  struct TKnownFile {
    std::int64_t size = -1;
    platform::LocalTime lastStamp{};
    TArchiveBackoff archiveBackoff;
  };
  std::map<std::string, TKnownFile> known_;
  std::thread thread_;
  std::thread::id id_;
};

std::atomic<Writer*> g_writer{nullptr};
Writer* g_abandoned = nullptr;

// ---- the process's life ------------------------------------------------------

void AtExit() { deferred::ShutDown(); }

// The lines queued at a fork are the parent's to write; the child starts
// with no writer (its thread did not come along) and makes a new one when it
// first logs. The parent's writer stays allocated, never touched again.
// The definition list's lock is taken across the fork, so that the child
// does not find it held by a thread that it does not have.
// So is the writer's file work (writes in the calling thread happen under
// the list's lock): a descriptor open at the fork would keep the file locked
// in the child for as long as the child lives.
TLogDefList* g_forkList = nullptr;
Writer* g_forkWriter = nullptr;

void ForkPrepare() {
  g_forkList = LogDefs;
  if (g_forkList) g_forkList->Lock();
  TheControl().mutex.lock();
  g_forkWriter = g_writer.load(std::memory_order_relaxed);
  if (g_forkWriter) g_forkWriter->Io().lock();
}
void ForkParent() {
  if (g_forkWriter) g_forkWriter->Io().unlock();
  TheControl().mutex.unlock();
  if (g_forkList) g_forkList->Unlock();
}
void ForkChild() {
  if (Writer* w = g_writer.load(std::memory_order_relaxed)) {
    w->nextAbandoned = g_abandoned;
    g_abandoned = w;
    g_writer.store(nullptr, std::memory_order_release);
  }
  TheControl().mutex.unlock();
  if (g_forkList) {
    g_forkList->ForgetWaitersAfterFork();
    g_forkList->Unlock();
  }
}

// Control mutex held.
void RegisterProcessHooks() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The archive stamp's format is a static object of its own: made before
  // the exit handler is registered, it is destroyed after that handler has
  // written the queue.
  std::string warm;
  ArchiveNameOf("x.log", 4, platform::LocalTime{}, warm);
  platform::AtFork(&ForkPrepare, &ForkParent, &ForkChild);
  std::atexit(&AtExit);
}

Writer* CurrentWriter(bool create) {
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w != nullptr || !create) return w;
  std::lock_guard<std::mutex> lock(TheControl().mutex);
  w = g_writer.load(std::memory_order_relaxed);
  if (w == nullptr) {
    RegisterProcessHooks();
    w = new Writer();
    g_writer.store(w, std::memory_order_release);
  }
  return w;
}

}  // namespace

// ---- hooks of the library ------------------------------------------------------

namespace deferred {

bool On() noexcept { return g_on.load(std::memory_order_relaxed); }

bool Queue(const TLedger& ledger, const std::string& line, const platform::LocalTime* when) {
  return CurrentWriter(true)->Enqueue(ledger, line, when, t_broadcastDepth == 0);
}

BroadcastScope::BroadcastScope() {
  if (t_broadcastDepth++ != 0) return;
  if (On()) {
    CurrentWriter(true)->WaitForRoom();
  } else if (Writer* w = CurrentWriter(false)) {
    // The mode was switched off while this thread still had lines queued:
    // they go first, so that its lines stay in order.
    w->WaitForOwnLines();
  }
}

BroadcastScope::~BroadcastScope() { --t_broadcastDepth; }

void Drain() noexcept {
  if (Writer* w = CurrentWriter(false)) (void)w->WaitWritten(false);
  syslog::SyslogOutput::WaitAll(false);
}

std::size_t QueueCapacity() noexcept { return g_capacity.load(std::memory_order_relaxed); }

void ReportError(const ELogWriteError& error, std::size_t linesLost) noexcept {
  TDeferredErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(TheControl().mutex);
    handler = TheControl().handler;
  }
  try {
    if (handler)
      handler(error, linesLost);
    else
      DefaultHandler(error, linesLost);
  } catch (...) {
  }
}

void ShutDown() noexcept {
  g_on.store(false);
  if (Writer* w = CurrentWriter(false)) w->Stop();
}

}  // namespace deferred

// ---- the public interface ------------------------------------------------------

void SetDeferredWriting(bool On) {
  if (On) {
    CurrentWriter(true);
    g_on.store(true);
  } else {
    g_on.store(false);
    deferred::Drain();
  }
}

bool DeferredWriting() noexcept { return deferred::On(); }

void FlushLog() {
  Writer* w = CurrentWriter(false);
  if (w == nullptr) return;
  std::optional<ELogWriteError> error = w->WaitWritten(true);
  if (error) {
    syslog::SyslogOutput::WaitAll(false);
    throw *error;
  }
  syslog::SyslogOutput::WaitAll(true);  // lines sent to collectors: delivered, or their error
}

void SetDeferredQueueCapacity(std::size_t Lines) {
  g_capacity.store(Lines < 1 ? 1 : Lines);
  // Callers waiting for room under the old capacity look again when the
  // writer next makes progress.
}

void SetDeferredErrorHandler(TDeferredErrorHandler Handler) {
  std::lock_guard<std::mutex> lock(TheControl().mutex);
  TheControl().handler = std::move(Handler);
}

void DeferredTestAccess::PauseWriter(bool Paused) { CurrentWriter(true)->Pause(Paused); }

std::size_t DeferredTestAccess::CallersWaitingForRoom() {
  Writer* w = CurrentWriter(false);
  return w ? w->WaitingForRoom() : 0;
}

std::size_t DeferredTestAccess::QueuedLines() {
  Writer* w = CurrentWriter(false);
  return w ? w->Queued() : 0;
}

}  // namespace uled
