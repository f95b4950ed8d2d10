// Deferred writing, as the rest of the library and hosts ask for it: the
// queueing of one line (deferred::Queue), the deferred writer as the
// registry's output of the files, and the public calls (SetDeferredWriting,
// FlushLog, the queue's capacity). Its parts:
//
//   output/thread_queue.h      the records and a thread's queue of them
//   output/writer.h, .cpp      the writer thread: rounds, merge, batches,
//                              writes, captured events rendered into them
//   output/crash_merge.h, .cpp the queues merged and written at a crash
//   output/event_state.h,
//   output/delivery_scope.cpp  the delivery of an event and its state
//   output/capture_submit.cpp  the capture of events (SetDeferredCapture)
#include "output/deferred_writer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <uled/deferred.h>

#include "output/crash_flush.h"
#include "output/crash_merge.h"
#include "output/delivery.h"
#include "output/event_state.h"
#include "output/file_counters.h"
#include "output/registry.h"
#include "output/thread_queue.h"
#include "output/writer.h"
#include "platform/thread_object.h"
#include "sync/chunk_queue.h"
#include "sync/mutex.h"
#include "write/error_handler.h"

namespace uled {
namespace output {

namespace detail {
std::atomic<bool> g_on{false};
}  // namespace detail
using detail::g_on;
using detail::t_event_mode;

namespace {

constexpr std::size_t kDefaultCapacity = 8192;
// A thread's queue holds at most this many bytes of records as well: a burst
// of large lines blocks before it takes hundreds of MB.
constexpr std::size_t kDefaultCapacityBytes = 16 * 1024 * 1024;

}  // namespace

namespace deferred_detail {
std::atomic<std::size_t> g_capacity{kDefaultCapacity};
std::atomic<std::size_t> g_capacity_bytes{kDefaultCapacityBytes};
thread_local const CaptureTarget* t_capture_target = nullptr;
}  // namespace deferred_detail

using namespace deferred_detail;

namespace {

std::atomic<bool> g_shut_down{false};  // the mode stays off for good
std::atomic<void (*)(const std::string&)> g_before_queue{nullptr};
Writer* g_abandoned = nullptr;
Writer* g_fork_writer = nullptr;

}  // namespace

// ---- what the file output and the definition list ask ------------------------------

namespace deferred {


std::size_t QueueCapacity() noexcept { return g_capacity.load(std::memory_order_relaxed); }

bool Queue(const FileSettings& settings, const OutLine& line) {
  if (const CaptureTarget* target = t_capture_target) {
    // A captured event rendered by the writer (or at a crash).
    if (target->writer != nullptr)
      target->writer->AddRendered(settings, line, *target->time);
    else
      AppendRenderedAtCrash(settings, line, *target->time);
    return true;
  }
  if (void (*hook)(const std::string&) = g_before_queue.load(std::memory_order_relaxed)) hook(std::string(line.text));
  // A line outside the delivery of an event (a ledger's own Log) is a
  // delivery of its own: it makes room first, and the shut-down waits for it.
  std::optional<DeliveryScope> own;
  if (t_event.depth == 0) own.emplace();
  if (t_event_mode <= 0) return false;
  Writer* w = CurrentWriter(true);
  ThreadQueue* queue = t_event.delivering;
  if (queue == nullptr) {  // a delivery begun before a fork, in the child
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder == nullptr) return false;
    queue = &w->QueueOf(*holder);
  }
  return w->Enqueue(*queue, settings, line);
}

void SetBeforeQueueHook(void (*hook)(const std::string& line)) { g_before_queue.store(hook); }

void PauseWriter(bool paused) { CurrentWriter(true)->Pause(paused); }

void EmptyChunkPool() { sync::ChunkQueue::ReleasePool(0); }

std::size_t CallersWaitingForRoom() {
  Writer* w = CurrentWriter(false);
  return w ? w->WaitingForRoom() : 0;
}

void WaitQueuedLines() {
  if (Writer* w = CurrentWriter(false)) (void)w->WaitWritten(false);
}

std::size_t QueuedLines() {
  Writer* w = CurrentWriter(false);
  return w ? w->Unwritten() : 0;
}

}  // namespace deferred

namespace {

// The deferred writer as one output of the registry: the files.
class FileSinkImpl final : public Sink {
 public:
  std::optional<ELogWriteError> WaitDelivered() override {
    if (Writer* w = CurrentWriter(false)) (void)w->WaitWritten(false);
    return std::nullopt;
  }

  void ShutDown() noexcept override {
    // After a crash flush the writer stands still for good: nothing to wait for.
    if (crash::Crashing()) return;
    g_shut_down.store(true);
    g_on.store(false);
    if (Writer* w = CurrentWriter(false)) w->Stop();
  }

  // The lines queued at a fork are the parent's to write; the child starts
  // with no writer (its thread did not come along) and makes a new one when
  // it first logs. The parent's writer stays allocated, never touched again.
  // The writer's file work is held off across the fork: a descriptor open at
  // the fork would keep the file locked in the child for as long as the
  // child lives.
  void ForkPrepare() override ULED_NO_THREAD_SAFETY_ANALYSIS {
    TheSettings().mutex.lock();
    g_fork_writer = g_writer.load(std::memory_order_relaxed);
    if (g_fork_writer) g_fork_writer->Io().lock();
    sync::ChunkQueue::LockPoolForFork();
  }

  void ForkParent() override ULED_NO_THREAD_SAFETY_ANALYSIS {
    sync::ChunkQueue::UnlockPoolAfterFork();
    if (g_fork_writer) g_fork_writer->Io().unlock();
    TheSettings().mutex.unlock();
  }

  void ForkChild() override ULED_NO_THREAD_SAFETY_ANALYSIS {
    sync::ChunkQueue::UnlockPoolAfterFork();
    t_event.delivering = nullptr;  // a queue of the parent's writer
    crash::ForgetQueues();
    if (Writer* w = g_writer.load(std::memory_order_relaxed)) {
      w->next_abandoned = g_abandoned;
      g_abandoned = w;
      g_writer.store(nullptr, std::memory_order_release);
    }
    TheSettings().mutex.unlock();
  }

  void Stats(OutputStats& out) override {
    FileStats(out);
    if (Writer* w = CurrentWriter(false)) {
      w->Unwritten(out.QueuedLines, out.QueuedBytes);
      out.CapturedEvents = w->CapturedEvents();
      out.WaitingCallers = w->WaitingForRoom();
    }
  }
};

}  // namespace

namespace deferred {
std::shared_ptr<Sink> FileSink() {
  static const std::shared_ptr<Sink> sink = std::make_shared<FileSinkImpl>();
  return sink;
}
}  // namespace deferred

}  // namespace output

// ---- the public interface ------------------------------------------------------

void SetDeferredWriting(bool On) {
  if (On) {
    // After the library's shut-down the mode stays off: lines are written
    // in the calling thread.
    if (output::g_shut_down.load()) return;
    output::CurrentWriter(true);
    output::crash::Arm(&output::WriteQueuedAtCrash);
    output::detail::g_on.store(true);
  } else {
    output::detail::g_on.store(false);
    output::WaitDelivered();
  }
}

bool DeferredWriting() noexcept { return output::detail::g_on.load(std::memory_order_relaxed); }

void FlushLog() {
  output::Writer* w = output::CurrentWriter(false);
  if (w == nullptr) return;
  // The files' first error since the last FlushLog, else a collector's
  // whose events are not delivered.
  std::optional<ELogWriteError> error = w->WaitWritten(true);
  for (const auto& sink : output::Sinks()) {
    if (sink == output::deferred::FileSink()) continue;
    std::optional<ELogWriteError> e = sink->WaitDelivered();
    if (e && !error) error = std::move(e);
  }
  if (error) throw *error;
}

void SetDeferredQueueCapacity(std::size_t Lines) {
  // Callers waiting for room under the old capacity look again when the
  // writer next makes progress.
  output::g_capacity.store(Lines < 1 ? 1 : Lines);
}

void SetDeferredQueueBytes(std::size_t Bytes) { output::g_capacity_bytes.store(Bytes < 4096 ? 4096 : Bytes); }

void SetDeferredErrorHandler(TDeferredErrorHandler Handler) { SetErrorHandler(std::move(Handler)); }

}  // namespace uled
