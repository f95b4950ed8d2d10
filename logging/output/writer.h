// The writer thread of deferred writing. Threads that log render their
// lines, name the file at the time of the call and append both to a queue
// of their own (output/thread_queue.h); one writer thread takes what every
// thread has queued, puts the threads' lines in the order of their times
// (each thread's own order kept), sorts them by file and appends each
// file's lines as one batch.
//
//   caller:  filter, render, OnLog, name  ->  its own queue (records in chunks)
//   writer:  collect every queue  ->  merge by time  ->  batches by file  ->
//            AppendBatchAttempt, retried; failures to the error handler and
//            the next FlushLog
//
// Each thread's queue is bounded by lines handed in and not yet written. A
// delivery of an event waits for room before it takes the definition
// list's lock, so nobody waits for the writer while holding it; the lines of
// a delivery already under way may take the queue a little past its
// capacity.
//
// What callers do on the path of every line (Enqueue, QueueOf, WaitForRoom,
// CurrentWriter) is inline here; the writer's rounds are in
// output/writer.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <uled/capture.h>
#include <uled/errors.h>
#include <uled/fields.h>

#include "output/crash_flush.h"
#include "output/delivery.h"
#include "output/event_state.h"
#include "output/file_output.h"
#include "output/output.h"
#include "output/thread_queue.h"
#include "platform/cycle_clock.h"
#include "platform/platform.h"
#include "platform/thread_object.h"
#include "sync/mutex.h"
#include "write/append_batch.h"
#include "write/error_handler.h"
#include "write/file_names.h"

namespace uled {
namespace output {
namespace deferred_detail {

class Writer;

// The calling thread's queue, made when it first logs for a writer.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  const Writer* writer = nullptr;
  ~QueueHolder() {
    if (queue) queue->orphan.store(true, std::memory_order_release);
  }
};

// Settings that outlive the writers: never destroyed, so that the writer
// may use them while the process's static objects go away.
struct Settings {
  sync::Mutex mutex;  // creating and abandoning writers
};
Settings& TheSettings();

// The capacity of each thread's queue, in lines and in bytes of records
// (SetDeferredQueueCapacity, SetDeferredQueueBytes).
extern std::atomic<std::size_t> g_capacity;
extern std::atomic<std::size_t> g_capacity_bytes;

// Where the lines of a captured event go while it is rendered: the writer's
// round, or (at a crash) straight to the files. Set on the thread that
// renders, for that event only.
struct CaptureTarget {
  Writer* writer = nullptr;  // null at a crash
  const platform::LocalTime* time = nullptr;  // the event's
};
extern thread_local const CaptureTarget* t_capture_target;

// The definitions' renderer of captured events (SetCaptureRenderer).
extern bool (*g_capture_renderer)(const CapturedEvent&);
extern std::atomic<bool> g_draining;  // a change of the definitions waits for the writer (WaitCapturedRendered)
extern std::atomic<bool> g_captured_any;  // some event was ever captured

class Writer {
 public:
  Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues the line in `queue`, the calling thread's queue for this writer.
  // False once the writer has ended: the caller then writes the line itself.
  bool Enqueue(ThreadQueue& queue, const FileSettings& settings, const OutLine& line) {
    if (ended_.load(std::memory_order_acquire)) return false;
    platform::LocalTime clock;
    const platform::LocalTime* now = line.event.time;
    if (now == nullptr) {
      clock = platform::Now();
      now = &clock;
    }
    const std::string* name = nullptr;  // the file of the thread's line before
    if (!queue.SameFileAs(settings, *now)) {
      write::ComposeLogFileName(settings.Parts(), *now, false, queue.name);
      queue.NoteFile(settings, *now);
      name = &queue.name;
    }
    Record r;
    r.time = Pack(*now);
    r.max_size = *settings.max_size;
    r.keep_archives = *settings.keep_archives;
    r.ext_length = static_cast<std::uint16_t>(settings.ext->size());
    r.file_mode = static_cast<std::int16_t>(*settings.file_mode);
    r.flags = (*settings.archive_trimmed ? Record::kArchive : 0) |
              (write::InHandler() ? Record::kFromHandler : 0) |
              (*settings.follow_links ? Record::kFollowLinks : 0);
    queue.Append(name, line.text, r, *settings.lf_line_end);
    // An idle writer sleeps long; the first line wakes it. (A wake-up
    // missed here only waits for the writer's next look.)
    if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false)) {
      sync::MutexLock lock(mutex_);
      wake_.NotifyOne();
    }
    return true;
  }

  // Queues a captured event in `queue`, the calling thread's. False once
  // the writer has ended.
  bool EnqueueCaptured(ThreadQueue& queue, const uled::detail::CaptureSite& site, const SourceLocation* where,
                       TLogLevel level, std::string_view sobject, std::size_t size,
                       uled::detail::CapturePut put, const void* arguments) {
    if (ended_.load(std::memory_order_acquire)) return false;
    Record r;
    r.flags = Record::kCaptured;
    if (platform::ClockSetForTesting()) {
      r.time = Pack(platform::Now());
      r.flags |= Record::kPackedTime;
    } else {
      r.time = platform::CycleStamp();
    }
    r.max_size = static_cast<std::int32_t>(sobject.size());
    r.keep_archives = level;
    r.ext_length = 0;
    r.file_mode = -1;
    queue.AppendCaptured(r, CapturedHead{&site, where}, sobject, size, put, arguments);
    if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false)) {
      sync::MutexLock lock(mutex_);
      wake_.NotifyOne();
    }
    return true;
  }

  // Waits until every event captured so far is rendered (see
  // WaitCapturedRendered).
  void WaitRendered();

  // A line of a captured event, rendered on this thread in a round: into
  // the batch of its file, named by the event's time.
  void AddRendered(const FileSettings& settings, const OutLine& line, const platform::LocalTime& time);

  // Waits until the lines that the calling thread queued are written.
  void WaitForOwnLines() {
    if (std::this_thread::get_id() == id_) return;
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder == nullptr) {  // the thread is ending: its queue is gone, its lines may not be written yet
      (void)WaitWritten(false);
      return;
    }
    if (holder->writer != this || !holder->queue || holder->queue->Pending() == 0) return;
    sync::MutexLock lock(mutex_);
    WaitUntilWritten(lock, {{holder->queue, holder->queue->Queued()}});
  }

  // Waits until the lines queued before the call are written; hands out the
  // first error since the last call when `take_error`.
  std::optional<ELogWriteError> WaitWritten(bool take_error);

  // Waits for the deliveries under way (but the caller's own), writes what
  // is queued, then ends the thread.
  void Stop();

  void Pause(bool paused);
  std::size_t WaitingForRoom();
  // Events captured, ever.
  std::uint64_t CapturedEvents();
  // Lines and bytes queued by every thread and not yet written.
  void Unwritten(std::uint64_t& lines, std::uint64_t& bytes);
  std::size_t Unwritten();

 private:
  // Queues, and how many of their lines must be written.
  using Targets = std::vector<std::pair<std::shared_ptr<ThreadQueue>, std::uint64_t>>;

  // Waits until each queue has written its target (or the writer has
  // ended); the writer does not linger meanwhile.
  void WaitUntilWritten(sync::MutexLock& lock, const Targets& targets) ULED_REQUIRES(mutex_);

 public:
  Writer* next_abandoned = nullptr;  // see ForkChild
  // Held while the writer has a log file open. A fork waits for it: a child
  // must not inherit a descriptor that holds the file's lock.
  sync::Mutex& Io() { return io_; }

  // The calling thread's queue for this writer, made and registered at its
  // first line (and again in a forked child, whose writer is new).
  ThreadQueue& QueueOf(QueueHolder& holder) {
    if (holder.writer != this) {
      if (holder.queue) holder.queue->orphan.store(true, std::memory_order_release);
      holder.queue = std::make_shared<ThreadQueue>();
      holder.queue->crash_slot = crash::Register(holder.queue.get());
      holder.writer = this;
      sync::MutexLock lock(mutex_);
      holder.queue->serial = ++queue_serial_;
      queues_.push_back(holder.queue);
    }
    return *holder.queue;
  }

  // Waits while the calling thread's queue is full.
  void WaitForRoom(ThreadQueue& queue) {
    if (!Full(queue)) return;
    if (t_library_thread) return;  // the writer would wait for itself: its lines go past the bound
    sync::MutexLock lock(mutex_);
    while (!stop_ && !ended_.load(std::memory_order_relaxed) && Full(queue)) {
      flush_wanted_ = true;
      wake_.NotifyOne();
      ++waiting_for_room_;
      progress_.Wait(lock);
      --waiting_for_room_;
    }
  }

 private:
  static bool Full(const ThreadQueue& queue) {
    return queue.Pending() >= g_capacity.load(std::memory_order_relaxed) ||
           queue.PendingBytes() >= g_capacity_bytes.load(std::memory_order_relaxed);
  }

  // Whether the writer is to start a round now.
  bool Woken() const ULED_REQUIRES(mutex_) { return stop_ || flush_wanted_; }

  void Run();

  // An idle writer gives back what the queues' spare chunks hold (a few
  // chunks stay in the pool, for the next burst to start warm) and what the
  // heap keeps free. Of its own buffers, bounded by kRoundBytes, it keeps
  // one file's batch.
  void Shrink(std::vector<std::shared_ptr<ThreadQueue>>& queues);

  // Takes the lines of `queues` up to `last_key` in the order of their keys
  // (lines of the same key in the order of the queues), into one batch per
  // file, and writes the batches whenever they hold kRoundBytes, and at the
  // end; with `to_start`, only lines queued when it began. Returns how many
  // lines it took.
  std::size_t MergeAndWrite(const std::vector<std::shared_ptr<ThreadQueue>>& queues, std::int64_t last_key,
                            bool to_start);

  // The lines collected from `queues` are written (and the captured events
  // rendered): callers waiting for room or a flush may go on.
  void MarkWritten(const std::vector<std::shared_ptr<ThreadQueue>>& queues) ULED_REQUIRES(mutex_);

  void StartBatches();

  // The round's batch of the file `name`, made when it has none yet.
  std::size_t BatchFor(const std::string& name);

  // Takes a pair of the stamp's clock and the wall clock for the round.
  void SyncClock();

  // Renders the captured event at `head` through the definitions into the
  // round's batches; false when it cannot be now. The definitions' gate may
  // stay entered from one event to the next: ReleaseRenderGate leaves it,
  // before anything that may take long (writing, the round's end).
  bool RenderCaptured(const ThreadQueue::Head& head);
  void ReleaseRenderGate();

 public:
  // At a crash: the time of a captured event's stamp, without a lock.
  platform::LocalTime CapturedTimeAtCrash(std::uint64_t stamp) const noexcept;

 private:
  // Appends the line at the head of `q` to the batch of its file.
  void AddToBatch(ThreadQueue& q, const ThreadQueue::Head& head);

  // Writes each file's batch (from the `first`).
  void WriteBatches(std::size_t first = 0);

  // The attempts of a write, for a whole batch, under the retry policy of a
  // write in the calling thread: each attempt goes on where the one before
  // stopped.
  void WriteOne(write::Batch& batch);

  // exit() on this thread (an error handler that ends the process): the
  // shut-down of the exit handler cannot wait for this thread, so it writes
  // here what is left, by the usual rules: the rest of the round under way
  // (the batches after the one whose error was reported), then every queue,
  // until two rounds a moment apart find nothing. A failure meanwhile goes
  // to the default handler (the host's is the one that is exiting).
  void WriteRestHere();

 public:
  // At a crash that took the round over (crash::EnterFile): appends the
  // lines of the round that the writer has not written.
  void WriteRoundAtCrash() const noexcept;

 private:
  void Report(const ELogWriteError& error, std::size_t lines_lost, std::size_t handler_lines_lost);

  sync::Mutex io_;
  sync::Mutex mutex_;
  sync::CondVar wake_;      // the writer waits for lines
  sync::CondVar progress_;  // callers wait for room and flushes
  std::vector<std::shared_ptr<ThreadQueue>> queues_ ULED_GUARDED_BY(mutex_);  // in the order they were made
  std::uint64_t queue_serial_ ULED_GUARDED_BY(mutex_) = 0;
  std::size_t waiting_for_room_ ULED_GUARDED_BY(mutex_) = 0;
  bool flush_wanted_ ULED_GUARDED_BY(mutex_) = false;
  bool waited_for_ ULED_GUARDED_BY(mutex_) = false;  // by a flush or a change, not for room
  bool paused_ ULED_GUARDED_BY(mutex_) = false;
  bool stop_ ULED_GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point stop_requested_ ULED_GUARDED_BY(mutex_){};
  const ThreadQueue* stopper_ ULED_GUARDED_BY(mutex_) = nullptr;  // the queue of the thread that stops it
  std::atomic<bool> asleep_{false};  // the writer waits long, for a line to wake it
  std::atomic<std::uint64_t> rendered_total_{0};  // captured events rendered, ever, as of the last MarkWritten
  std::atomic<bool> ended_{false};
  std::optional<ELogWriteError> first_error_ ULED_GUARDED_BY(mutex_);

  // The writer thread's own: the batches of a round (the first
  // batches_used_, of batch_serial_), the merge's heads, and
  // what a capped file's batches hand on to the next one (see Batch).
  std::vector<write::Batch> batches_;
  std::size_t batches_used_ = 0;
  // The batch being written, and its lines written before the attempt under
  // way: what a crash that takes the round over writes from.
  std::size_t crash_batch_ = 0;
  std::atomic<std::size_t> crash_done_{0};
  bool drained_ = false;  // WriteRestHere has run
  std::uint64_t batch_serial_ = 0;
  std::size_t round_bytes_ = 0;
  std::vector<ThreadQueue::Head> heads_;
  std::vector<std::uint64_t> queued_at_start_;  // each queue's Queued() as the merge began
  bool cut_short_ = false;  // the merge left lines queued that the next round takes
  std::uint64_t rendered_count_ = 0;  // captured events rendered, ever
  // Captured events: the clock's conversion (synced each round), the stamp
  // of the latest sync, and the files their lines went to last.
  platform::CycleToWall clock_;
  std::uint64_t synced_ = 0;
  struct RenderedName {
    std::uint64_t serial = 0;
    int day = 0;
    std::string name;
    std::uint64_t batch_serial = 0;
    std::size_t batch_index = 0;
  };
  static constexpr std::size_t kRenderedNames = 8;
  RenderedName rendered_names_[kRenderedNames];
  std::size_t next_rendered_name_ = 0;
  struct MergeEntry {
    std::int64_t key;
    std::size_t order;  // in the round's queues
  };
  std::vector<MergeEntry> heap_;

  struct KnownFile {
    std::int64_t size = -1;
    platform::LocalTime last_stamp{};
    write::ArchiveBackoff archive_backoff;
  };
  std::map<std::string, KnownFile> known_;
  std::thread thread_;
  std::thread::id id_;
};

// The writer of the process, made by the first line.
extern std::atomic<Writer*> g_writer;

// The first line makes the writer; out of line, so that finding it stays a
// load.
Writer* MakeWriter();

inline Writer* CurrentWriter(bool create) {
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w != nullptr || !create) return w;
  return MakeWriter();
}

}  // namespace deferred_detail
}  // namespace output
}  // namespace uled
