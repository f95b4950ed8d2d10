// The writer thread of deferred writing (output/writer.h): its rounds, the
// merge of the threads' queues by time, the batches by file and their
// writes, and the rendering of captured events into those batches.
#include "output/writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output/crash_flush.h"
#include "output/delivery.h"
#include "output/file_counters.h"
#include "platform/crash_signal.h"
#include "platform/cycle_clock.h"
#include "platform/platform.h"
#include "platform/thread_object.h"
#include "sync/chunk_queue.h"
#include "sync/mutex.h"
#include "write/append_batch.h"
#include "write/error_handler.h"
#include "write/file_names.h"

namespace uled {
namespace output {

using detail::t_event_mode;

namespace deferred_detail {

std::atomic<Writer*> g_writer{nullptr};
bool (*g_capture_renderer)(const CapturedEvent&) = nullptr;
void (*g_capture_release)() = nullptr;
std::atomic<bool> g_draining{false};
std::atomic<int> g_ungated{0};  // renders under way without the gate (BeginUngatedRender)
std::atomic<bool> g_captured_any{false};

Settings& TheSettings() {
  static Settings* s = new Settings;
  return *s;
}

namespace {

// After a round that found lines, the writer gathers for this long before
// the next: threads that log in a loop then pay nothing for waking it, and
// their lines make larger batches.
constexpr std::chrono::microseconds kLinger{500};
// An idle writer looks at the queues this often at first, then less often,
// up to kIdleMax. A thread that finds it asleep wakes it at once.
constexpr std::chrono::milliseconds kIdleMin{2};
constexpr std::chrono::milliseconds kIdleMax{50};
// Lines newer than the start of a delivery under way wait for its line, so
// that lines of different threads go out in the order of their times; a
// delivery that lasts longer than this (a thread held up in an OnLog
// handler, say) holds nothing back any more.
constexpr std::chrono::seconds kHoldMax{1};
// A writer that has found no line for this long gives back the memory of
// its largest rounds (sooner, a burst that follows would pay to fault it
// back in).
constexpr std::chrono::seconds kShrinkAfter{1};
// The writer writes out what it has merged whenever it holds this much, so
// that its buffers never grow with a backlog.
constexpr std::size_t kRoundBytes = 1024 * 1024;
// Chunks of the shared pool that an idle writer keeps (1 MiB), so that the
// next burst does not start by asking the system for every page.
constexpr std::size_t kWarmChunks = 16;
// A round that takes this many lines or more finds the writer behind the
// producers: it leaves the pool as it is.
constexpr std::size_t kWarmWhenFewer = 1024;
// The shut-down waits this long at most for deliveries under way.
constexpr std::chrono::seconds kShutDownWait{10};

// The offset from UTC of the writer's latest conversion: a crash converts
// stamps by it (without the C library's time-zone lock).
std::atomic<int> g_last_utc_offset{0};

// Called after each round (SetRoundHook).
std::atomic<bool (*)()> g_round_hook{nullptr};

void AtExit() { ShutDown(); }

// Settings mutex held.
void RegisterExitHook() ULED_REQUIRES(TheSettings().mutex) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The archive stamp's format is a static object of its own: made before
  // the exit handler is registered, it is destroyed after that handler has
  // written the queue.
  std::string warm;
  write::ArchiveNameOf("x.log", 4, platform::LocalTime{}, warm);
  std::atexit(&AtExit);
}

}  // namespace

[[gnu::noinline]] Writer* MakeWriter() {
  sync::MutexLock lock(TheSettings().mutex);
  Writer* w = g_writer.load(std::memory_order_relaxed);
  if (w == nullptr) {
    RegisterExitHook();
    w = new Writer();
    g_writer.store(w, std::memory_order_release);
  }
  return w;
}

Writer::Writer() {
  thread_ = std::thread([this] { Run(); });
  id_ = thread_.get_id();
}

void Writer::WaitRendered() {
  if (std::this_thread::get_id() == id_) return;
  sync::MutexLock lock(mutex_);
  Targets targets;
  for (const auto& q : queues_)
    if (q->Rendered() < q->Captured()) targets.emplace_back(q, q->Captured());
  if (targets.empty()) return;
  auto rendered = [&] {
    for (const auto& t : targets)
      if (t.first->Rendered() < t.second) return false;
    return true;
  };
  g_draining.store(true);
  // Each round until then takes every line: none is held back for a
  // delivery under way (the caller's own may be one).
  while (!rendered() && !ended_.load(std::memory_order_relaxed)) {
    flush_wanted_ = true;
    waited_for_ = true;
    wake_.NotifyOne();
    progress_.Wait(lock);
  }
  g_draining.store(false);
  // The writer may have begun to render a later event without the gate
  // before it saw the change done waiting: the change waits for that one
  // too, as it would for a reader in the gate.
  lock.Unlock();
  while (g_ungated.load() != 0) std::this_thread::yield();
}

void Writer::AddRendered(const FileSettings& settings, const OutLine& line, const platform::LocalTime& time) {
  RenderedName* slot = nullptr;
  for (RenderedName& n : rendered_names_)
    if (n.serial == settings.name_serial && (!write::Dated(*settings.mode) || n.day == DayOf(time))) slot = &n;
  if (slot == nullptr) {
    slot = &rendered_names_[next_rendered_name_++ % kRenderedNames];
    write::ComposeLogFileName(settings.Parts(), time, false, slot->name);
    slot->serial = settings.name_serial;
    slot->day = DayOf(time);
    slot->batch_serial = 0;
  }
  if (slot->batch_serial != batch_serial_) {
    slot->batch_index = BatchFor(slot->name);
    slot->batch_serial = batch_serial_;
  }
  write::Batch& b = batches_[slot->batch_index];
  write::BatchLine out;
  out.offset = b.data.size();
  out.length = line.text.size() + (*settings.lf_line_end ? 1 : 2);
  out.max_size = *settings.max_size;
  out.archive = *settings.archive_trimmed;
  out.keep_archives = *settings.keep_archives;
  out.ext_length = static_cast<std::uint32_t>(settings.ext->size());
  if (out.max_size > 0) out.time = time;
  out.from_handler = false;
  out.rules.mode = *settings.file_mode;
  out.rules.follow_links = *settings.follow_links;
  b.data.append(line.text.data(), line.text.size());
  b.data.append(*settings.lf_line_end ? "\n" : "\r\n");
  b.Add(out);
  round_bytes_ += out.length;
}

std::optional<ELogWriteError> Writer::WaitWritten(bool take_error) {
  sync::MutexLock lock(mutex_);
  // The writer itself (an error handler that flushes) would wait for
  // itself.
  if (std::this_thread::get_id() != id_) {
    Targets targets;
    for (const auto& q : queues_)
      if (q->Written() < q->Queued()) targets.emplace_back(q, q->Queued());
    WaitUntilWritten(lock, targets);
  }
  std::optional<ELogWriteError> error;
  if (take_error) error.swap(first_error_);
  return error;
}

void Writer::Stop() {
  QueueHolder* holder = LiveThreadObject<QueueHolder>();
  {
    sync::MutexLock lock(mutex_);
    if (holder && holder->writer == this) stopper_ = holder->queue.get();
    stop_requested_ = std::chrono::steady_clock::now();
    stop_ = true;
  }
  wake_.NotifyOne();
  if (std::this_thread::get_id() == id_) {
    WriteRestHere();
    return;
  }
  if (thread_.joinable()) thread_.join();
}

void Writer::Pause(bool paused) {
  {
    sync::MutexLock lock(mutex_);
    paused_ = paused;
  }
  wake_.NotifyOne();
}

std::size_t Writer::WaitingForRoom() {
  sync::MutexLock lock(mutex_);
  return waiting_for_room_;
}

std::uint64_t Writer::CapturedEvents() {
  sync::MutexLock lock(mutex_);
  std::uint64_t n = rendered_total_.load(std::memory_order_relaxed);
  for (const auto& q : queues_) n += q->Captured() - q->Rendered();
  return n;
}

void Writer::Unwritten(std::uint64_t& lines, std::uint64_t& bytes) {
  sync::MutexLock lock(mutex_);
  lines = bytes = 0;
  for (const auto& q : queues_) {
    lines += q->Queued() - q->Written();
    bytes += q->PendingBytes();
  }
}

std::size_t Writer::Unwritten() {
  sync::MutexLock lock(mutex_);
  std::uint64_t n = 0;
  for (const auto& q : queues_) n += q->Queued() - q->Written();
  return static_cast<std::size_t>(n);
}

void Writer::WaitUntilWritten(sync::MutexLock& lock, const Targets& targets) {
  auto written = [&] {
    for (const auto& t : targets)
      if (t.first->Written() < t.second) return false;
    return true;
  };
  if (written()) return;
  flush_wanted_ = true;
  waited_for_ = true;
  wake_.NotifyOne();
  while (!written() && !ended_.load(std::memory_order_relaxed)) progress_.Wait(lock);
}

void Writer::Run() {
  MarkLibraryThread();
  platform::NameThisThread("uled-writer");
  // SIGTERM and the like go to the host's threads: a signal flush then
  // never runs on this one, in the middle of a round.
  platform::BlockStopSignals();
  std::vector<std::shared_ptr<ThreadQueue>> queues;
  std::chrono::milliseconds idle = kIdleMin;
  bool found = true;  // the last round found lines
  bool small = true;  // the buffers are back to their small size
  auto last_found = std::chrono::steady_clock::now();
  int quiet_stops = 0;
  std::int64_t last_round_key = 0;
  // A line has been held back for its time longer than kHoldMax: the next
  // round takes every line.
  bool stuck = false;
  sync::MutexLock lock(mutex_);
  for (;;) {
    if (!Woken() && !found) {
      if (!small && std::chrono::steady_clock::now() - last_found >= kShrinkAfter) {
        lock.Unlock();
        Shrink(queues);
        small = true;
        lock.Lock();
      }
      asleep_.store(true);
      const auto until = std::chrono::steady_clock::now() + idle;
      while (!Woken() && asleep_.load() && std::chrono::steady_clock::now() < until)
        wake_.WaitFor(lock, until - std::chrono::steady_clock::now());
      asleep_.store(false);
      idle = std::min(kIdleMax, idle * 2);
    }
    // Lines keep coming for a while once they come: gather them.
    if (!Woken()) {
      const auto until = std::chrono::steady_clock::now() + kLinger;
      while (!Woken() && std::chrono::steady_clock::now() < until)
        wake_.WaitFor(lock, until - std::chrono::steady_clock::now());
    }
    while (paused_ && !stop_) wake_.Wait(lock);
    // Somebody waits for the lines: nothing is held back.
    const bool write_all = stop_ || flush_wanted_ || waiting_for_room_ != 0;
    // A flush or a change waits for what was queued before it: the round
    // ends at what is queued now (threads that go on queueing meanwhile
    // would make it last).
    const bool to_start = waited_for_;
    flush_wanted_ = false;
    waited_for_ = false;
    // The time is read before the queues are listed and their deliveries
    // looked at: a delivery seen begun since the last round began after
    // that round's time.
    const std::int64_t round_key = KeyOf(platform::Now());
    // Captured events stamped before now convert to wall time exactly.
    if (g_captured_any.load(std::memory_order_relaxed)) SyncClock();
    const auto steady = std::chrono::steady_clock::now();
    queues = queues_;
    const bool stopping = stop_;
    const ThreadQueue* stopper = stopper_;
    lock.Unlock();
    // A crash is writing the queues: what was collected is written, and
    // nothing more may be taken from them.
    if (!crash::BeginRound()) crash::Park();

    const std::int64_t previous_round_key = last_round_key;
    // The oldest start of a delivery under way that may still queue lines.
    std::int64_t hold_from = std::numeric_limits<std::int64_t>::max();
    bool delivering = false;  // some delivery holds lines back
    bool under_way = false;   // some delivery is under way, but the stopping thread's
    for (const auto& q : queues) {
      const std::uint32_t d = q->Deliveries();
      if ((d & 1) != 0 && d != q->seen_deliveries) {
        q->delivering_since_key = last_round_key;
        q->delivering_since = steady;
      }
      q->seen_deliveries = d;
      if ((d & 1) == 0 || q.get() == stopper) continue;
      under_way = true;
      if (steady - q->delivering_since > kHoldMax) continue;
      delivering = true;
      hold_from = std::min(hold_from, q->delivering_since_key);
    }
    last_round_key = round_key;

    // Lines newer than the start of a delivery under way stay queued: its
    // line, when it comes, goes before them. Unless somebody waits.
    const std::int64_t delivery_key =
        write_all || !delivering ? std::numeric_limits<std::int64_t>::max() : hold_from;
    // Lines stamped after this round began stay queued too: a delivery that
    // began after its deliveries were looked at was not seen, and its line,
    // stamped after the round began, may come after theirs were taken. Not
    // when somebody waits, nor when the clock went back (lines stamped
    // before would wait for it to catch up): after a round that found it
    // back, or a line held for longer than kHoldMax.
    std::int64_t last_key = delivery_key;
    if (!write_all && !stuck && round_key >= previous_round_key) last_key = std::min(last_key, round_key);

    // Each queue's lines are in the order of their times: merge them.
    cut_short_ = false;
    const std::size_t taken = MergeAndWrite(queues, last_key, to_start);
    bool held = false;
    stuck = false;
    for (const auto& q : queues) {
      if (!q->HeldBack()) continue;
      held = true;
      if (q->held_line != q->Collected()) {
        q->held_line = q->Collected();
        q->held_since = steady;
      } else if (steady - q->held_since > kHoldMax) {
        stuck = true;
      }
    }
    // A round that held lines back comes again soon.
    found = taken != 0 || delivery_key != std::numeric_limits<std::int64_t>::max() || held || cut_short_;
    if (found) {
      idle = kIdleMin;
      small = false;
      last_found = steady;
    }

    // The chunks that producers move on to next are in memory before they
    // need them: the writer touches them while it has time to spare. Not
    // while it is behind (a round of many lines, or somebody waiting): its
    // time then goes to the lines, and producers ahead of it wait for room
    // at any rate.
    if (taken < kWarmWhenFewer && !write_all) sync::ChunkQueue::WarmPool(kWarmChunks);

    // Events that an error handler logged here while the list was taken.
    bool parked = false;
    if (bool (*hook)() = g_round_hook.load(std::memory_order_acquire)) parked = hook();

    lock.Lock();
    MarkWritten(queues);
    // A thread that has ended leaves its queue once it is written; what
    // the queue held is given back at the next shrink.
    const std::size_t queue_count = queues_.size();
    queues_.erase(std::remove_if(queues_.begin(), queues_.end(),
                                 [](const std::shared_ptr<ThreadQueue>& q) {
                                   if (!q->orphan.load(std::memory_order_acquire) || !q->Drained())
                                     return false;
                                   crash::Unregister(q->crash_slot);
                                   return true;
                                 }),
                  queues_.end());
    if (queues_.size() != queue_count) small = false;
    queues.clear();
    progress_.NotifyAll();
    crash::EndRound();
    // Stopped: done once no delivery is under way (or they have been
    // waited for long enough), and two rounds in a row, a moment apart,
    // find nothing, so that a thread that queued while the mode was being
    // switched off is still written.
    if (stopping) {
      const bool waiting = (under_way || parked) && steady - stop_requested_ < kShutDownWait;
      quiet_stops = found || waiting ? 0 : quiet_stops + 1;
      if (quiet_stops >= 2) break;
      if (!found) wake_.WaitFor(lock, std::chrono::milliseconds(1));
    }
  }
  ended_.store(true, std::memory_order_release);
  progress_.NotifyAll();
}

void Writer::Shrink(std::vector<std::shared_ptr<ThreadQueue>>& queues) {
  if (batches_.size() > 1) batches_.resize(1);
  {
    sync::MutexLock lock(mutex_);
    queues = queues_;
  }
  for (const auto& q : queues) q->ReleaseSpare();
  queues.clear();
  sync::ChunkQueue::ReleasePool(kWarmChunks);
  platform::ReleaseFreeMemory();
}

std::size_t Writer::MergeAndWrite(const std::vector<std::shared_ptr<ThreadQueue>>& queues, std::int64_t last_key,
                                  bool to_start) {
  // A heap on the smallest key, then the first queue.
  auto later = [](const MergeEntry& a, const MergeEntry& b) { return a.key != b.key ? a.key > b.key : a.order > b.order; };
  heads_.resize(queues.size());
  heap_.clear();
  queued_at_start_.resize(queues.size());
  for (std::size_t i = 0; i < queues.size(); ++i) {
    queued_at_start_[i] = to_start ? queues[i]->Queued() : std::numeric_limits<std::uint64_t>::max();
    if (queues[i]->Peek(last_key, heads_[i], clock_)) heap_.push_back({heads_[i].key, i});
  }
  std::make_heap(heap_.begin(), heap_.end(), later);
  std::size_t taken = 0;
  StartBatches();
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const std::size_t i = heap_.back().order;
    heap_.pop_back();
    ThreadQueue& q = *queues[i];
    ThreadQueue::Head& head = heads_[i];
    if (q.Collected() >= queued_at_start_[i]) {
      // Queued since the round began: this line and every later one, of
      // any queue, go in the next round, which comes at once.
      cut_short_ = true;
      break;
    }
    if (!head.record.Has(Record::kCaptured)) {
      AddToBatch(q, head);
    } else if (RenderCaptured(head)) {
      q.NoteRendered();
      ++rendered_count_;
    } else {
      // The definitions are held by another thread: the event waits for
      // the next round, and so does every line after it, of any queue, so
      // that the file keeps the order of the times.
      cut_short_ = true;
      break;
    }
    q.Take(head);
    ++taken;
    if (q.Peek(last_key, head, clock_)) {
      heap_.push_back({head.key, i});
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
    if (round_bytes_ >= kRoundBytes) {
      // The writer's buffers stay bounded: what is taken so far goes out,
      // and the queues' lines count as written, before the merge goes on.
      ReleaseRenderGate();
      WriteBatches();
      {
        sync::MutexLock lock(mutex_);
        MarkWritten(queues);
        progress_.NotifyAll();
      }
      crash::EndRound();
      if (!crash::BeginRound()) crash::Park();
      StartBatches();
    }
  }
  ReleaseRenderGate();
  WriteBatches();
  return taken;
}

void Writer::ReleaseRenderGate() {
  if (void (*release)() = g_capture_release) release();
}

void Writer::MarkWritten(const std::vector<std::shared_ptr<ThreadQueue>>& queues) {
  for (const auto& q : queues) q->MarkWritten();
  rendered_total_.store(rendered_count_, std::memory_order_relaxed);
}

void Writer::StartBatches() {
  ++batch_serial_;
  batches_used_ = 0;
  round_bytes_ = 0;
}

std::size_t Writer::BatchFor(const std::string& name) {
  std::size_t i = 0;
  while (i < batches_used_ && batches_[i].file_name != name) ++i;
  if (i == batches_used_) {
    if (batches_used_ == batches_.size()) batches_.emplace_back();
    batches_[i].Clear();
    batches_[i].file_name = name;
    ++batches_used_;
  }
  return i;
}

void Writer::SyncClock() {
  clock_.Sync();
  synced_ = platform::CycleStamp();
  g_last_utc_offset.store(platform::LocalTimeAt(clock_.Wall(synced_)).utc_offset, std::memory_order_relaxed);
}

bool Writer::RenderCaptured(const ThreadQueue::Head& head) {
  bool (*render)(const CapturedEvent&) = g_capture_renderer;
  if (render == nullptr) return true;
  const CapturedParts parts = ReadCaptured(head.record, head.line);
  const CapturedEvent event{parts.head.site, parts.head.where, static_cast<std::uint8_t>(head.record.keep_archives),
                            parts.sobject,   parts.args,       &head.time, true};
  const CaptureTarget target{this, &head.time};
  t_capture_target = &target;
  const signed char mode = t_event_mode;
  t_event_mode = 1;  // the lines go to the writer, whatever the mode is now
  bool done = true;
  try {
    done = render(event);
  } catch (...) {
  }
  t_event_mode = mode;
  t_capture_target = nullptr;
  return done;
}

platform::LocalTime Writer::CapturedTimeAtCrash(std::uint64_t stamp) const noexcept {
  return platform::LocalTimeAtOffset(clock_.Wall(stamp), g_last_utc_offset.load(std::memory_order_relaxed));
}

void Writer::AddToBatch(ThreadQueue& q, const ThreadQueue::Head& head) {
  if (q.batch_serial != batch_serial_) {
    q.batch_index = BatchFor(q.CollectName());
    q.batch_serial = batch_serial_;
  }
  write::Batch& b = batches_[q.batch_index];
  const Record& r = head.record;
  write::BatchLine line;
  line.offset = b.data.size();
  line.length = r.line_length;
  line.max_size = r.max_size;
  line.archive = r.Has(Record::kArchive);
  line.keep_archives = r.keep_archives;
  line.ext_length = r.ext_length;
  if (r.max_size > 0) line.time = Unpack(r.time);  // stamps the archive of a trim
  line.from_handler = r.Has(Record::kFromHandler);
  line.rules.mode = r.file_mode;
  line.rules.follow_links = r.Has(Record::kFollowLinks);
  b.data.append(head.line, r.line_length);
  b.Add(line);
  round_bytes_ += r.line_length;
}

void Writer::WriteBatches(std::size_t first) {
  for (std::size_t i = first; i < batches_used_; ++i) {
    write::Batch& b = batches_[i];
    if (!b.capped) {
      WriteOne(b);
      continue;
    }
    const auto known = known_.find(b.file_name);
    const KnownFile state = known == known_.end() ? KnownFile() : known->second;
    b.known_size = state.size;
    b.last_stamp = state.last_stamp;
    b.archive_backoff = state.archive_backoff;
    WriteOne(b);
    if (known_.size() >= 256) known_.clear();
    known_[b.file_name] = {b.known_size, b.last_stamp, b.archive_backoff};
  }
  // Keep the buffers of a few files for the next round, not of every file
  // ever written.
  if (batches_.size() > 16) batches_.resize(16);
  batches_used_ = 0;
}

void Writer::WriteOne(write::Batch& batch) {
  batch.end_fragment = true;
  platform::ErrorCode error = 0;
  int attempts = 0;
  {
    sync::MutexLock io(io_);
    // A fork need not wait out the sleeps between attempts: no file is
    // open then.
    const write::ReleaseWhileRetrying release(io_);
    // While the file is written, a crash flush may take the round over
    // (when the file makes the writer wait: a lock held by another
    // process, a FIFO nobody reads): it then writes this batch from the
    // line after the last one written (as published before each attempt),
    // and the batches after it, and the writer stops before its next
    // attempt.
    crash_batch_ = static_cast<std::size_t>(&batch - batches_.data());
    crash_done_.store(batch.done, std::memory_order_relaxed);
    if (!crash::EnterFile()) crash::Park();
    const bool written = write::WriteBatch(batch, error, attempts, [this](write::Batch& b) {
      if (crash::RoundTaken()) crash::Park();
      crash_done_.store(b.done, std::memory_order_relaxed);
    });
    if (!crash::LeaveFile()) crash::Park();
    if (batch.done != 0) {
      const write::BatchLine& last = batch.lines[batch.done - 1];
      CountFileLinesWritten(batch.done, last.offset + last.length);
    }
    if (written) return;
  }
  // Lines that the error handler logged and that fail as well go to the
  // default handler: calling the handler for them would only make more.
  std::size_t from_handler = 0;
  for (std::size_t i = batch.done; i < batch.lines.size(); ++i) from_handler += batch.lines[i].from_handler;
  Report(ELogWriteError(batch.file_name, error != 0 ? platform::ErrorText(error) : std::string()),
         batch.lines.size() - batch.done - from_handler, from_handler);
}

void Writer::WriteRestHere() {
  if (drained_) return;
  drained_ = true;
  (void)crash::BeginRound();  // in a round already, unless called between two
  if (crash_batch_ < batches_used_) WriteBatches(crash_batch_ + 1);
  std::vector<std::shared_ptr<ThreadQueue>> queues;
  for (int quiet = 0; quiet < 2;) {
    {
      sync::MutexLock lock(mutex_);
      queues = queues_;
    }
    const std::size_t taken = MergeAndWrite(queues, std::numeric_limits<std::int64_t>::max(), false);
    sync::MutexLock lock(mutex_);
    MarkWritten(queues);
    progress_.NotifyAll();
    quiet = taken == 0 ? quiet + 1 : 0;
    if (quiet == 1) progress_.WaitFor(lock, std::chrono::milliseconds(1));
  }
  ended_.store(true, std::memory_order_release);
  progress_.NotifyAll();
}

void Writer::WriteRoundAtCrash() const noexcept {
  const std::size_t first = crash_batch_;
  for (std::size_t i = first; i < batches_used_; ++i) {
    const write::Batch& b = batches_[i];
    for (std::size_t k = i == first ? crash_done_.load(std::memory_order_relaxed) : 0; k < b.lines.size();
         ++k)
      crash::AppendAtCrash(b.file_name.data(), b.file_name.size(), b.data.data() + b.lines[k].offset,
                           b.lines[k].length, b.rules.follow_links, b.rules.mode);
  }
}

void Writer::Report(const ELogWriteError& error, std::size_t lines_lost, std::size_t handler_lines_lost) {
  {
    sync::MutexLock lock(mutex_);
    if (!first_error_) first_error_ = error;
  }
  if (lines_lost + handler_lines_lost != 0) CountFileLinesLost(lines_lost + handler_lines_lost, error);
  if (lines_lost != 0) write::ReportWriteError(error, lines_lost);
  if (handler_lines_lost != 0) write::ReportHandlerLinesLost(error, handler_lines_lost);
}

}  // namespace deferred_detail

using namespace deferred_detail;

void SetRoundHook(bool (*hook)()) { g_round_hook.store(hook, std::memory_order_release); }

void SetCaptureRenderer(bool (*render)(const CapturedEvent& event), void (*release)()) {
  g_capture_release = release;
  g_capture_renderer = render;
}

void WaitCapturedRendered() noexcept {
  if (!g_captured_any.load(std::memory_order_relaxed) || t_library_thread) return;
  try {
    if (Writer* w = CurrentWriter(false)) w->WaitRendered();
  } catch (...) {
  }
}

bool BeginUngatedRender() noexcept {
  // Counted first, then the flag looked at: either the change that clears
  // the flag sees this render, or this render sees the flag cleared.
  g_ungated.fetch_add(1);
  if (g_draining.load()) return true;
  g_ungated.fetch_sub(1);
  return false;
}

void EndUngatedRender() noexcept { g_ungated.fetch_sub(1); }

}  // namespace output
}  // namespace uled
