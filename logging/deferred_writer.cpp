// Deferred writing. Threads that log render their lines, name the file at
// the time of the call and append both to one queue; one writer thread takes
// everything queued at once, sorts it by file and appends each file's lines
// as one batch.
//
//   caller:  filter, render, OnLog, name  ->  queue (bytes + entries)
//   writer:  swap the queue out  ->  batches by file  ->  AppendBatchAttempt,
//            retried; failures to the error handler and the next FlushLog
//
// The queue is bounded by lines handed in and not yet written. A broadcast
// of the definition list waits for room before it takes the list's lock, so
// nobody waits for the writer while holding it; the lines of broadcasts
// already under way may take the queue a little past its capacity.
#include "deferred_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
#include "platform.h"
#include "thread_object.h"
#include "write_retry.h"

namespace uled {

namespace {

constexpr std::size_t kDefaultCapacity = 8192;
constexpr std::chrono::microseconds kLinger{500};

// One queued line; its file name and text live in the queue's bytes. A line
// for the same file as the line before it shares that line's name.
struct Entry {
  std::size_t nameOffset = 0, nameLength = 0;
  std::size_t lineOffset = 0, lineLength = 0;  // CR LF included
  std::int32_t maxSize = -1;
  bool archive = false;
  std::size_t extLength = 0;
  platform::LocalTime time{};
};

// The file name of the line being queued, reused by each thread.
struct TQueuedName {
  std::string text;
};

struct LineQueue {
  std::string bytes;
  std::vector<Entry> entries;
  void Clear() {
    bytes.clear();
    entries.clear();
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

  // False once the writer has stopped.
  bool Enqueue(const TLedger& ledger, const std::string& line, const platform::LocalTime* when, bool waitForRoom) {
    std::string& name = ThreadObject<TQueuedName>().text;
    const platform::LocalTime now = when ? *when : platform::Now();
    // A name without a date is the ledger's path, base and extension; the
    // others are composed from the date.
    const bool dated = ledger.RotateMode() != rmNone && ledger.RotateMode() != rmSize;
    if (dated) ComposeLogFileName(ledger, now, false, name);
    const std::string& path = ledger.FilePath();
    const std::string& base = ledger.FileBase();
    const std::string& ext = ledger.FileExt();
    const std::size_t nameLength = dated ? name.size() : path.size() + base.size() + ext.size();

    std::unique_lock<std::mutex> lock(mutex_);
    if (waitForRoom) WaitForRoom(lock);
    if (stop_) return false;
    Entry e;
    LineQueue& q = incoming_;
    bool same = false;
    if (!q.entries.empty() && q.entries.back().nameLength == nameLength) {
      const std::size_t at = q.entries.back().nameOffset;
      same = dated ? q.bytes.compare(at, nameLength, name) == 0
                   : q.bytes.compare(at, path.size(), path) == 0 &&
                         q.bytes.compare(at + path.size(), base.size(), base) == 0 &&
                         q.bytes.compare(at + path.size() + base.size(), ext.size(), ext) == 0;
    }
    if (same) {
      e.nameOffset = q.entries.back().nameOffset;
    } else {
      e.nameOffset = q.bytes.size();
      if (dated) {
        q.bytes += name;
      } else {
        q.bytes += path;
        q.bytes += base;
        q.bytes += ext;
      }
    }
    e.nameLength = nameLength;
    e.lineOffset = q.bytes.size();
    q.bytes += line;
    q.bytes += "\r\n";
    e.lineLength = line.size() + 2;
    e.maxSize = ledger.MaxSize();
    e.archive = ledger.ArchiveTrimmed;
    e.extLength = ledger.FileExt().size();
    e.time = now;
    q.entries.push_back(e);
    ++queued_;
    UpdateFull();
    const bool wake = writerWaiting_;
    writerWaiting_ = false;
    lock.unlock();
    if (wake) wake_.notify_one();
    return true;
  }

  void WaitForRoom() {
    // Most of the time there is room, and a look at the flag says so
    // without the mutex.
    if (!full_.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForRoom(lock);
  }

  // Waits until the lines queued before the call are written; hands out the
  // first error since the last call when `takeError`.
  std::optional<ELogWriteError> WaitWritten(bool takeError) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The writer itself (an error handler that flushes) would wait for
    // itself.
    if (std::this_thread::get_id() != id_) {
      const std::uint64_t target = queued_;
      if (done_ < target) {
        flushWanted_ = true;  // the writer does not linger
        wake_.notify_one();
      }
      while (done_ < target && !ended_) progress_.wait(lock);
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
      writerWaiting_ = false;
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
    return static_cast<std::size_t>(queued_ - done_);
  }

  Writer* nextAbandoned = nullptr;  // see ForkChild
  // Held while the writer has a log file open. A fork waits for it: a child
  // must not inherit a descriptor that holds the file's lock.
  std::mutex& Io() { return io_; }

 private:
  // Mutex held.
  void UpdateFull() {
    full_.store(queued_ - done_ >= g_capacity.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }

  void WaitForRoom(std::unique_lock<std::mutex>& lock) {
    if (std::this_thread::get_id() == id_) return;  // only the writer makes room
    while (!stop_ && queued_ - done_ >= g_capacity.load(std::memory_order_relaxed)) {
      ++waitingForRoom_;
      progress_.wait(lock);
      --waitingForRoom_;
    }
  }

  void Run() {
    LineQueue work;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // A writer that finds the queue empty stays awake a moment before it
      // asks to be woken: threads that log in a loop then never pay for
      // waking it, and their lines gather into larger batches.
      if (!stop_ && !paused_ && incoming_.entries.empty() && !flushWanted_)
        wake_.wait_for(lock, kLinger, [this] { return stop_ || flushWanted_ || !incoming_.entries.empty(); });
      while (!stop_ && (paused_ || incoming_.entries.empty())) {
        writerWaiting_ = true;
        wake_.wait(lock);
      }
      flushWanted_ = false;
      writerWaiting_ = false;
      if (incoming_.entries.empty()) break;  // stopped, and everything written
      std::swap(work, incoming_);
      lock.unlock();
      WriteAll(work);
      const std::size_t n = work.entries.size();
      work.Clear();
      lock.lock();
      done_ += n;
      UpdateFull();
      progress_.notify_all();
    }
    ended_ = true;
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
  LineQueue incoming_;
  std::uint64_t queued_ = 0;  // lines handed in
  std::uint64_t done_ = 0;    // lines written or given up
  std::atomic<bool> full_{false};  // queued_ - done_ >= capacity, as of the last change
  std::size_t waitingForRoom_ = 0;
  bool writerWaiting_ = false;
  bool flushWanted_ = false;
  bool paused_ = false;
  bool stop_ = false;
  bool ended_ = false;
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
  if (t_broadcastDepth++ == 0 && On()) CurrentWriter(true)->WaitForRoom();
}

BroadcastScope::~BroadcastScope() { --t_broadcastDepth; }

void Drain() noexcept {
  if (Writer* w = CurrentWriter(false)) (void)w->WaitWritten(false);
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
  if (error) throw *error;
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
