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
// delivery of an event waits for room before it takes the definition
// list's lock, so nobody waits for the writer while holding it; the lines of
// a delivery already under way may take the queue a little past its
// capacity.
#include "output/deferred_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <uled/capture.h>
#include <uled/deferred.h>

#include "output/crash_flush.h"
#include "output/delivery.h"
#include "output/event_extras.h"
#include "output/file_counters.h"
#include "output/registry.h"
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

namespace detail {
std::atomic<bool> g_on{false};
std::atomic<bool> g_capture{false};
thread_local signed char t_event_mode = -1;
}  // namespace detail
using detail::g_on;
using detail::t_event_mode;

namespace {

constexpr std::size_t kDefaultCapacity = 8192;
// A thread's queue holds at most this many bytes of records as well: a burst
// of large lines blocks before it takes hundreds of MB.
constexpr std::size_t kDefaultCapacityBytes = 16 * 1024 * 1024;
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
// The shut-down waits this long at most for deliveries under way.
constexpr std::chrono::seconds kShutDownWait{10};

class ThreadQueue;

// ---- a thread's queue ------------------------------------------------------------

// A line in a thread's queue: this header, then the file name (none when it
// is the name of the thread's line before), then the line with its line
// end. The file's rules travel with each line (a host may change them
// between two lines); 32 bytes, no padding, written in one go.
struct Record {
  std::uint32_t name_length;  // 0: the name of the line before
  std::uint32_t line_length;  // line end included
  std::uint64_t time;         // packed: see Pack
  std::int32_t max_size;
  std::int32_t keep_archives;
  std::uint16_t ext_length;
  std::int16_t file_mode;  // FileMode, -1 for none
  std::uint32_t flags;     // kArchive, kFromHandler, kFollowLinks, kCaptured
  static constexpr std::uint32_t kArchive = 1;      // ArchiveTrimmed
  static constexpr std::uint32_t kFromHandler = 2;  // logged by the error handler
  static constexpr std::uint32_t kFollowLinks = 4;  // FollowLinks
  // A captured event, not a line: `time` is its stamp (CycleStamp),
  // `max_size` the length of its source object, `keep_archives` its level;
  // the line's place holds the CaptureSite, the SourceLocation (or null),
  // the source object and the arguments, `line_length` bytes in all.
  static constexpr std::uint32_t kCaptured = 8;
  // With kCaptured: `time` is packed (see Pack), not a stamp: a clock set
  // by a test.
  static constexpr std::uint32_t kPackedTime = 16;
  bool Has(std::uint32_t flag) const { return (flags & flag) != 0; }
};
static_assert(sizeof(Record) == 32, "a record header has no padding");

// The fixed start of a captured event's bytes.
struct CapturedHead {
  const uled::detail::CaptureSite* site;
  const SourceLocation* where;
};
static_assert(sizeof(CapturedHead) % 8 == 0, "the source object follows aligned");

// A captured event's parts, read where they lie in a queue.
struct CapturedParts {
  CapturedHead head;
  std::string_view sobject;
  const char* args;
};
CapturedParts ReadCaptured(const Record& r, const char* bytes) {
  CapturedParts p;
  std::memcpy(&p.head, bytes, sizeof p.head);
  p.sobject = std::string_view(bytes + sizeof(CapturedHead), static_cast<std::size_t>(r.max_size));
  p.args = bytes + sizeof(CapturedHead) + r.max_size;
  return p;
}

// The offset from UTC of the writer's latest conversion: a crash converts
// stamps by it (without the C library's time-zone lock).
std::atomic<int> g_last_utc_offset{0};

// A local time in 64 bits, to keep the queue's records small. The packed
// time orders lines as the times do; the low bits are free.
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

// The key of a time, as the writer orders lines by it.
std::int64_t KeyOf(const platform::LocalTime& t) { return static_cast<std::int64_t>(Pack(t) >> 1); }

// A calendar day as one number: the names of dated files change at most
// from one day to the next.
int DayOf(const platform::LocalTime& t) { return (t.year * 16 + t.month) * 32 + t.day; }

// The lines that one thread has queued: records in a chunk queue, and the
// counts of lines handed in and written. The thread appends; the writer
// collects.
class ThreadQueue {
 public:
  // ---- the producer: the thread that owns the queue
  // Whether a line of `settings` at `now` goes to the file of the line
  // before, as far as can be told without composing its name.
  bool SameFileAs(const FileSettings& settings, const platform::LocalTime& now) const {
    return settings.name_serial == last_name_serial_ && (!Dated(*settings.mode) || DayOf(now) == last_name_day_);
  }
  void NoteFile(const FileSettings& settings, const platform::LocalTime& now) {
    last_name_serial_ = settings.name_serial;
    last_name_day_ = DayOf(now);
  }
  // Appends a line for the file `name`, or for the file of the line before
  // when `name` is null. `r` comes without its lengths.
  void Append(const std::string* name, std::string_view line, Record r, bool lf_line_end) {
    const bool same_name = name == nullptr || *name == last_name_;
    const std::size_t name_bytes = same_name ? 0 : name->size();
    const std::size_t end_bytes = lf_line_end ? 1 : 2;
    const std::size_t need = ChunkQueue::Aligned(sizeof(Record) + name_bytes + line.size() + end_bytes);
    char* at = records_.Reserve(need);
    r.name_length = static_cast<std::uint32_t>(name_bytes);
    r.line_length = static_cast<std::uint32_t>(line.size() + end_bytes);
    std::memcpy(at, &r, sizeof r);
    char* text = at + sizeof(Record);
    if (name_bytes != 0) std::memcpy(text, name->data(), name_bytes);
    text += name_bytes;
    std::memcpy(text, line.data(), line.size());
    text += line.size();
    if (!lf_line_end) *text++ = '\r';
    *text = '\n';
    records_.Publish(need);
    if (!same_name) last_name_ = *name;
    queued_bytes_.store(queued_bytes_.load(std::memory_order_relaxed) + need, std::memory_order_relaxed);
    queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Appends a captured event: `size` bytes of arguments, stored by `put`.
  void AppendCaptured(Record r, const CapturedHead& head, std::string_view sobject, std::size_t size,
                      uled::detail::CapturePut put, const void* arguments) {
    const std::size_t payload = sizeof head + sobject.size() + size;
    const std::size_t need = ChunkQueue::Aligned(sizeof(Record) + payload);
    char* at = records_.Reserve(need);
    r.name_length = 0;
    r.line_length = static_cast<std::uint32_t>(payload);
    std::memcpy(at, &r, sizeof r);
    std::memcpy(at + sizeof r, &head, sizeof head);
    char* text = at + sizeof r + sizeof head;
    std::memcpy(text, sobject.data(), sobject.size());
    put(text + sobject.size(), arguments);
    records_.Publish(need);
    captured_.store(captured_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    queued_bytes_.store(queued_bytes_.load(std::memory_order_relaxed) + need, std::memory_order_relaxed);
    queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Around the delivery of an event that may queue lines: the writer holds
  // back later lines of other threads until this one's are in, and the
  // shut-down waits for it. Odd while a delivery is under way; a plain
  // store each, on the producer's cache line.
  void BeginDelivery() {
    deliveries_.store(deliveries_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void EndDelivery() {
    deliveries_.store(deliveries_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Lines handed in and not yet written, as the producer sees them.
  std::uint64_t Pending() const {
    return queued_.load(std::memory_order_relaxed) - written_.load(std::memory_order_acquire);
  }
  // Bytes of the records handed in and not yet written, as the producer
  // sees them.
  std::uint64_t PendingBytes() const {
    return queued_bytes_.load(std::memory_order_relaxed) - written_bytes_.load(std::memory_order_acquire);
  }

  // ---- the consumer: the writer
  // The line at the head of the queue, as the writer merges it.
  struct Head {
    Record record;
    const char* line;  // CR LF included; a captured event's bytes
    std::int64_t key;  // the order among the lines of all threads
    platform::LocalTime time;  // a captured event's
  };
  // The first line published and not taken yet, unless its key is past
  // `last_key` (that one and those after it stay queued): false when there
  // is none. The line's file name is then CollectName(). Valid until Take.
  // Captured events get their time from `clock`; one stamped after its
  // latest sync stays queued for the next round.
  bool Peek(std::int64_t last_key, Head& head, const platform::CycleToWall& clock, std::uint64_t synced) {
    const char* at = records_.Front();
    if (at == nullptr) return false;
    std::memcpy(&head.record, at, sizeof head.record);
    std::int64_t key = static_cast<std::int64_t>(head.record.time >> 1);
    if (head.record.Has(Record::kPackedTime)) {
      head.time = Unpack(head.record.time);
    } else if (head.record.Has(Record::kCaptured)) {
      if (head.record.time > synced) return false;
      head.time = platform::LocalTimeAt(clock.Wall(head.record.time));
      key = KeyOf(head.time);
    }
    // A clock set back keeps the thread's order.
    head.key = std::max(last_key_, key);
    if (head.key > last_key) return false;
    const char* text = at + sizeof(Record);
    if (head.record.name_length != 0) {
      collect_name_.assign(text, head.record.name_length);
      batch_serial = 0;  // a new file: its batch is looked up again
    }
    head.line = text + head.record.name_length;
    return true;
  }
  // Takes the line that Peek gave.
  void Take(const Head& head) {
    const std::size_t size = ChunkQueue::Aligned(sizeof(Record) + head.record.name_length + head.record.line_length);
    records_.Take(size);
    last_key_ = head.key;
    ++collected_;
    collected_bytes_ += size;
  }
  const std::string& CollectName() const { return collect_name_; }

  // After the writer has written what it collected.
  void MarkWritten() {
    written_bytes_.store(collected_bytes_, std::memory_order_release);
    written_.store(collected_, std::memory_order_release);
  }
  // Captured events queued, and rendered by the writer.
  std::uint64_t Captured() const { return captured_.load(std::memory_order_acquire); }
  std::uint64_t Rendered() const { return rendered_.load(std::memory_order_acquire); }
  void NoteRendered() { rendered_.store(rendered_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  std::uint32_t Deliveries() const { return deliveries_.load(std::memory_order_acquire); }
  void ReleaseSpare() { records_.ReleaseSpare(); }
  std::uint64_t Queued() const { return queued_.load(std::memory_order_acquire); }
  std::uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  bool Drained() const { return Written() == Queued(); }

  // ---- at a crash, with the writer standing still: the lines it has not
  // collected, read in place (see WriteQueuedAtCrash).
  struct Unread {
    ChunkQueue::Cursor at;
    std::uint64_t left;  // lines queued before the crash and not collected
    const char* name;    // the file name of the line before
    std::size_t name_length;
  };
  Unread StartUnread() const {
    return {records_.Unread(), queued_.load(std::memory_order_acquire) - collected_, collect_name_.data(),
            collect_name_.size()};
  }
  // The next unread record into `r` and `line`; false when there is none.
  bool NextUnread(Unread& u, Record& r, const char*& line) const {
    if (u.left == 0) return false;
    const char* at = records_.Peek(u.at);
    if (at == nullptr) return false;
    std::memcpy(&r, at, sizeof r);
    const char* text = at + sizeof(Record);
    if (r.name_length != 0) {
      u.name = text;
      u.name_length = r.name_length;
    }
    line = text + r.name_length;
    u.at.pos += ChunkQueue::Aligned(sizeof(Record) + r.name_length + r.line_length);
    --u.left;
    return true;
  }

  std::atomic<bool> orphan{false};  // its thread has ended
  std::string name;                 // the producer's: the file name of the line being queued

  // The writer's own: the deliveries count it saw last, and since when (the
  // time of the round before, as a line's key, and on the steady clock) the
  // delivery it shows has been under way.
  std::uint32_t seen_deliveries = 0;
  std::int64_t delivering_since_key = 0;
  std::chrono::steady_clock::time_point delivering_since{};
  int crash_slot = -1;  // its place in the crash flush's table
  // The order in which queues were made: lines of the same key go in this
  // order (slots of the crash table are reused, and do not tell it).
  std::uint64_t serial = 0;
  // The batch that the lines of CollectName() go to, while the writer's
  // batch serial is batch_serial.
  std::size_t batch_index = 0;
  std::uint64_t batch_serial = 0;

 private:
  ChunkQueue records_;
  // The consumer's side.
  std::string collect_name_;
  std::int64_t last_key_ = 0;
  std::uint64_t collected_ = 0;
  std::uint64_t collected_bytes_ = 0;
  alignas(64) std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> written_bytes_{0};
  std::atomic<std::uint64_t> rendered_{0};
  // The producer's side.
  alignas(64) std::string last_name_;
  std::uint64_t last_name_serial_ = 0;  // the FileSettings::name_serial of last_name_
  int last_name_day_ = 0;  // DayOf the time of last_name_
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> queued_bytes_{0};
  std::atomic<std::uint32_t> deliveries_{0};
  std::atomic<std::uint64_t> captured_{0};
};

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
  Mutex mutex;  // creating and abandoning writers
};
Settings& TheSettings() {
  static Settings* s = new Settings;
  return *s;
}

std::atomic<bool> g_shut_down{false};  // the mode stays off for good
std::atomic<std::size_t> g_capacity{kDefaultCapacity};
std::atomic<std::size_t> g_capacity_bytes{kDefaultCapacityBytes};
std::atomic<bool (*)()> g_round_hook{nullptr};
std::atomic<void (*)(const std::string&)> g_before_queue{nullptr};
thread_local bool t_library_thread = false;

// The event that the calling thread delivers: the mode, read once when the
// outermost delivery begins, and the queue whose delivery count it raised.
// Trivially destructible: a line logged while the thread ends finds it.
struct EventState {
  int depth = 0;
  ThreadQueue* delivering = nullptr;
  // What the outputs left for the end of the event (Defer), owned here.
  static constexpr int kMaxAfter = 16;
  AfterDelivery* after[kMaxAfter];
  int after_count = 0;
};
thread_local EventState t_event;

// Where the lines of a captured event go while it is rendered: the writer's
// round, or (at a crash) straight to the files. Set on the thread that
// renders, for that event only.
struct CaptureTarget {
  Writer* writer = nullptr;  // null at a crash
  const platform::LocalTime* time = nullptr;  // the event's
};
thread_local const CaptureTarget* t_capture_target = nullptr;

bool (*g_capture_renderer)(const CapturedEvent&) = nullptr;
std::atomic<bool> g_draining{false};  // a change of the definitions waits for the writer (WaitCapturedRendered)
std::atomic<bool> g_captured_any{false};  // some event was ever captured


class Writer {
 public:
  Writer() {
    thread_ = std::thread([this] { Run(); });
    id_ = thread_.get_id();
  }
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
      ComposeLogFileName(settings.Parts(), *now, false, queue.name);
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
              (reporting::InHandler() ? Record::kFromHandler : 0) |
              (*settings.follow_links ? Record::kFollowLinks : 0);
    queue.Append(name, line.text, r, *settings.lf_line_end);
    // An idle writer sleeps long; the first line wakes it. (A wake-up
    // missed here only waits for the writer's next look.)
    if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false)) {
      MutexLock lock(mutex_);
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
      MutexLock lock(mutex_);
      wake_.NotifyOne();
    }
    return true;
  }

  // Waits until every event captured so far is rendered (see
  // WaitCapturedRendered).
  void WaitRendered() {
    if (std::this_thread::get_id() == id_) return;
    MutexLock lock(mutex_);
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
      wake_.NotifyOne();
      progress_.Wait(lock);
    }
    g_draining.store(false);
  }

  // A line of a captured event, rendered on this thread in a round: into
  // the batch of its file, named by the event's time.
  void AddRendered(const FileSettings& settings, const OutLine& line, const platform::LocalTime& time) {
    RenderedName* slot = nullptr;
    for (RenderedName& n : rendered_names_)
      if (n.serial == settings.name_serial && (!Dated(*settings.mode) || n.day == DayOf(time))) slot = &n;
    if (slot == nullptr) {
      slot = &rendered_names_[next_rendered_name_++ % kRenderedNames];
      ComposeLogFileName(settings.Parts(), time, false, slot->name);
      slot->serial = settings.name_serial;
      slot->day = DayOf(time);
      slot->batch_serial = 0;
    }
    if (slot->batch_serial != batch_serial_) {
      slot->batch_index = BatchFor(slot->name);
      slot->batch_serial = batch_serial_;
    }
    Batch& b = batches_[slot->batch_index];
    BatchLine out;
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

  // Waits until the lines that the calling thread queued are written.
  void WaitForOwnLines() {
    if (std::this_thread::get_id() == id_) return;
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder == nullptr) {  // the thread is ending: its queue is gone, its lines may not be written yet
      (void)WaitWritten(false);
      return;
    }
    if (holder->writer != this || !holder->queue || holder->queue->Pending() == 0) return;
    MutexLock lock(mutex_);
    WaitUntilWritten(lock, {{holder->queue, holder->queue->Queued()}});
  }

  // Waits until the lines queued before the call are written; hands out the
  // first error since the last call when `take_error`.
  std::optional<ELogWriteError> WaitWritten(bool take_error) {
    MutexLock lock(mutex_);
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

  // Waits for the deliveries under way (but the caller's own), writes what
  // is queued, then ends the thread.
  void Stop() {
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    {
      MutexLock lock(mutex_);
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

  void Pause(bool paused) {
    {
      MutexLock lock(mutex_);
      paused_ = paused;
    }
    wake_.NotifyOne();
  }
  std::size_t WaitingForRoom() {
    MutexLock lock(mutex_);
    return waiting_for_room_;
  }
  // Events captured, ever.
  std::uint64_t CapturedEvents() {
    MutexLock lock(mutex_);
    std::uint64_t n = rendered_total_.load(std::memory_order_relaxed);
    for (const auto& q : queues_) n += q->Captured() - q->Rendered();
    return n;
  }
  // Lines and bytes queued by every thread and not yet written.
  void Unwritten(std::uint64_t& lines, std::uint64_t& bytes) {
    MutexLock lock(mutex_);
    lines = bytes = 0;
    for (const auto& q : queues_) {
      lines += q->Queued() - q->Written();
      bytes += q->PendingBytes();
    }
  }
  std::size_t Unwritten() {
    MutexLock lock(mutex_);
    std::uint64_t n = 0;
    for (const auto& q : queues_) n += q->Queued() - q->Written();
    return static_cast<std::size_t>(n);
  }

 private:
  // Queues, and how many of their lines must be written.
  using Targets = std::vector<std::pair<std::shared_ptr<ThreadQueue>, std::uint64_t>>;

  // Waits until each queue has written its target (or the writer has
  // ended); the writer does not linger meanwhile.
  void WaitUntilWritten(MutexLock& lock, const Targets& targets) ULED_REQUIRES(mutex_) {
    auto written = [&] {
      for (const auto& t : targets)
        if (t.first->Written() < t.second) return false;
      return true;
    };
    if (written()) return;
    flush_wanted_ = true;
    wake_.NotifyOne();
    while (!written() && !ended_.load(std::memory_order_relaxed)) progress_.Wait(lock);
  }

 public:
  Writer* next_abandoned = nullptr;  // see ForkChild
  // Held while the writer has a log file open. A fork waits for it: a child
  // must not inherit a descriptor that holds the file's lock.
  Mutex& Io() { return io_; }

  // The calling thread's queue for this writer, made and registered at its
  // first line (and again in a forked child, whose writer is new).
  ThreadQueue& QueueOf(QueueHolder& holder) {
    if (holder.writer != this) {
      if (holder.queue) holder.queue->orphan.store(true, std::memory_order_release);
      holder.queue = std::make_shared<ThreadQueue>();
      holder.queue->crash_slot = crash::Register(holder.queue.get());
      holder.writer = this;
      MutexLock lock(mutex_);
      holder.queue->serial = ++queue_serial_;
      queues_.push_back(holder.queue);
    }
    return *holder.queue;
  }

  // Waits while the calling thread's queue is full.
  void WaitForRoom(ThreadQueue& queue) {
    if (!Full(queue)) return;
    if (t_library_thread) return;  // the writer would wait for itself: its lines go past the bound
    MutexLock lock(mutex_);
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

  void Run() {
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
    MutexLock lock(mutex_);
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
      flush_wanted_ = false;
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
      const std::int64_t last_key =
          write_all || !delivering ? std::numeric_limits<std::int64_t>::max() : hold_from;

      // Each queue's lines are in the order of their times: merge them.
      held_captured_ = false;
      const std::size_t taken = MergeAndWrite(queues, last_key);
      // A round that held lines back comes again soon.
      found = taken != 0 || last_key != std::numeric_limits<std::int64_t>::max() || held_captured_;
      if (found) {
        idle = kIdleMin;
        small = false;
        last_found = steady;
      }

      // The chunks that producers move on to next are in memory before
      // they need them.
      if (found) ChunkQueue::WarmPool(kWarmChunks);

      // Events that an error handler logged here while the list was taken.
      bool parked = false;
      if (bool (*hook)() = g_round_hook.load(std::memory_order_acquire)) parked = hook();

      lock.Lock();
      for (const auto& q : queues) q->MarkWritten();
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

  // An idle writer gives back what the queues' spare chunks hold (a few
  // chunks stay in the pool, for the next burst to start warm) and what the
  // heap keeps free. Of its own buffers, bounded by kRoundBytes, it keeps
  // one file's batch.
  void Shrink(std::vector<std::shared_ptr<ThreadQueue>>& queues) {
    if (batches_.size() > 1) batches_.resize(1);
    {
      MutexLock lock(mutex_);
      queues = queues_;
    }
    for (const auto& q : queues) q->ReleaseSpare();
    queues.clear();
    ChunkQueue::ReleasePool(kWarmChunks);
    platform::ReleaseFreeMemory();
  }

  // Takes the lines of `queues` up to `last_key` in the order of their keys
  // (lines of the same key in the order of the queues), into one batch per
  // file, and writes the batches whenever they hold kRoundBytes, and at the
  // end. Returns how many lines it took.
  std::size_t MergeAndWrite(const std::vector<std::shared_ptr<ThreadQueue>>& queues, std::int64_t last_key) {
    // A heap on the smallest key, then the first queue.
    auto later = [](const MergeEntry& a, const MergeEntry& b) { return a.key != b.key ? a.key > b.key : a.order > b.order; };
    heads_.resize(queues.size());
    heap_.clear();
    for (std::size_t i = 0; i < queues.size(); ++i)
      if (queues[i]->Peek(last_key, heads_[i], clock_, synced_)) heap_.push_back({heads_[i].key, i});
    std::make_heap(heap_.begin(), heap_.end(), later);
    std::size_t taken = 0;
    StartBatches();
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const std::size_t i = heap_.back().order;
      heap_.pop_back();
      ThreadQueue& q = *queues[i];
      ThreadQueue::Head& head = heads_[i];
      if (!head.record.Has(Record::kCaptured)) {
        AddToBatch(q, head);
      } else if (RenderCaptured(head)) {
        q.NoteRendered();
        rendered_total_.store(rendered_total_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      } else {
        // The definitions are being changed: the event, and the queue's
        // lines after it, wait for the next round.
        held_captured_ = true;
        continue;
      }
      q.Take(head);
      ++taken;
      if (q.Peek(last_key, head, clock_, synced_)) {
        heap_.push_back({head.key, i});
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
      if (round_bytes_ >= kRoundBytes) {
        // The writer's buffers stay bounded: what is taken so far goes out,
        // and the queues' lines count as written, before the merge goes on.
        WriteBatches();
        {
          MutexLock lock(mutex_);
          for (const auto& qu : queues) qu->MarkWritten();
          progress_.NotifyAll();
        }
        crash::EndRound();
        if (!crash::BeginRound()) crash::Park();
        StartBatches();
      }
    }
    WriteBatches();
    return taken;
  }

  void StartBatches() {
    ++batch_serial_;
    batches_used_ = 0;
    round_bytes_ = 0;
  }

  // The round's batch of the file `name`, made when it has none yet.
  std::size_t BatchFor(const std::string& name) {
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

  // Takes a pair of the stamp's clock and the wall clock for the round.
  void SyncClock() {
    clock_.Sync();
    synced_ = platform::CycleStamp();
    g_last_utc_offset.store(platform::LocalTimeAt(clock_.Wall(synced_)).utc_offset, std::memory_order_relaxed);
  }

  // Renders the captured event at `head` through the definitions into the
  // round's batches; false when it cannot be now.
  bool RenderCaptured(const ThreadQueue::Head& head) {
    bool (*render)(const CapturedEvent&) = g_capture_renderer;
    if (render == nullptr) return true;
    const CapturedParts parts = ReadCaptured(head.record, head.line);
    const CapturedEvent event{parts.head.site, parts.head.where, static_cast<std::uint8_t>(head.record.keep_archives),
                              parts.sobject,   parts.args,       &head.time};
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

 public:
  // At a crash: the time of a captured event's stamp, without a lock.
  platform::LocalTime CapturedTimeAtCrash(std::uint64_t stamp) const noexcept {
    return platform::LocalTimeAtOffset(clock_.Wall(stamp), g_last_utc_offset.load(std::memory_order_relaxed));
  }

 private:
  // Appends the line at the head of `q` to the batch of its file.
  void AddToBatch(ThreadQueue& q, const ThreadQueue::Head& head) {
    if (q.batch_serial != batch_serial_) {
      q.batch_index = BatchFor(q.CollectName());
      q.batch_serial = batch_serial_;
    }
    Batch& b = batches_[q.batch_index];
    const Record& r = head.record;
    BatchLine line;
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

  // Writes each file's batch (from the `first`).
  void WriteBatches(std::size_t first = 0) {
    for (std::size_t i = first; i < batches_used_; ++i) {
      Batch& b = batches_[i];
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

  // The attempts of a write, for a whole batch, under the retry policy of a
  // write in the calling thread: each attempt goes on where the one before
  // stopped.
  void WriteOne(Batch& batch) {
    batch.end_fragment = true;
    platform::ErrorCode error = 0;
    int attempts = 0;
    {
      MutexLock io(io_);
      // A fork need not wait out the sleeps between attempts: no file is
      // open then.
      const ReleaseWhileRetrying release(io_);
      // While the file is written, a crash flush may take the round over
      // (when the file makes the writer wait: a lock held by another
      // process, a FIFO nobody reads): it then writes this batch from the
      // line after the last one written (as published before each attempt),
      // and the batches after it, and the writer stops before its next
      // attempt.
      crash_batch_ = static_cast<std::size_t>(&batch - batches_.data());
      crash_done_.store(batch.done, std::memory_order_relaxed);
      if (!crash::EnterFile()) crash::Park();
      const bool written = WriteBatch(batch, error, attempts, [this](Batch& b) {
        if (crash::RoundTaken()) crash::Park();
        crash_done_.store(b.done, std::memory_order_relaxed);
      });
      if (!crash::LeaveFile()) crash::Park();
      if (batch.done != 0) {
        const BatchLine& last = batch.lines[batch.done - 1];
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

  // exit() on this thread (an error handler that ends the process): the
  // shut-down of the exit handler cannot wait for this thread, so it writes
  // here what is left, by the usual rules: the rest of the round under way
  // (the batches after the one whose error was reported), then every queue,
  // until two rounds a moment apart find nothing. A failure meanwhile goes
  // to the default handler (the host's is the one that is exiting).
  void WriteRestHere() {
    if (drained_) return;
    drained_ = true;
    (void)crash::BeginRound();  // in a round already, unless called between two
    if (crash_batch_ < batches_used_) WriteBatches(crash_batch_ + 1);
    std::vector<std::shared_ptr<ThreadQueue>> queues;
    for (int quiet = 0; quiet < 2;) {
      {
        MutexLock lock(mutex_);
        queues = queues_;
      }
      const std::size_t taken = MergeAndWrite(queues, std::numeric_limits<std::int64_t>::max());
      MutexLock lock(mutex_);
      for (const auto& q : queues) q->MarkWritten();
      progress_.NotifyAll();
      quiet = taken == 0 ? quiet + 1 : 0;
      if (quiet == 1) progress_.WaitFor(lock, std::chrono::milliseconds(1));
    }
    ended_.store(true, std::memory_order_release);
    progress_.NotifyAll();
  }

 public:
  // At a crash that took the round over (crash::EnterFile): appends the
  // lines of the round that the writer has not written.
  void WriteRoundAtCrash() const noexcept {
    const std::size_t first = crash_batch_;
    for (std::size_t i = first; i < batches_used_; ++i) {
      const Batch& b = batches_[i];
      for (std::size_t k = i == first ? crash_done_.load(std::memory_order_relaxed) : 0; k < b.lines.size();
           ++k)
        crash::AppendAtCrash(b.file_name.data(), b.file_name.size(), b.data.data() + b.lines[k].offset,
                             b.lines[k].length, b.rules.follow_links, b.rules.mode);
    }
  }

 private:
  void Report(const ELogWriteError& error, std::size_t lines_lost, std::size_t handler_lines_lost) {
    {
      MutexLock lock(mutex_);
      if (!first_error_) first_error_ = error;
    }
    if (lines_lost + handler_lines_lost != 0) CountFileLinesLost(lines_lost + handler_lines_lost, error);
    if (lines_lost != 0) reporting::ReportWriteError(error, lines_lost);
    if (handler_lines_lost != 0) reporting::ReportHandlerLinesLost(error, handler_lines_lost);
  }

  Mutex io_;
  Mutex mutex_;
  CondVar wake_;      // the writer waits for lines
  CondVar progress_;  // callers wait for room and flushes
  std::vector<std::shared_ptr<ThreadQueue>> queues_ ULED_GUARDED_BY(mutex_);  // in the order they were made
  std::uint64_t queue_serial_ ULED_GUARDED_BY(mutex_) = 0;
  std::size_t waiting_for_room_ ULED_GUARDED_BY(mutex_) = 0;
  bool flush_wanted_ ULED_GUARDED_BY(mutex_) = false;
  bool paused_ ULED_GUARDED_BY(mutex_) = false;
  bool stop_ ULED_GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point stop_requested_ ULED_GUARDED_BY(mutex_){};
  const ThreadQueue* stopper_ ULED_GUARDED_BY(mutex_) = nullptr;  // the queue of the thread that stops it
  std::atomic<bool> asleep_{false};  // the writer waits long, for a line to wake it
  std::atomic<std::uint64_t> rendered_total_{0};  // captured events rendered, ever (the writer's)
  std::atomic<bool> ended_{false};
  std::optional<ELogWriteError> first_error_ ULED_GUARDED_BY(mutex_);

  // The writer thread's own: the batches of a round (the first
  // batches_used_, of batch_serial_), the merge's heads, and
  // what a capped file's batches hand on to the next one (see Batch).
  std::vector<Batch> batches_;
  std::size_t batches_used_ = 0;
  // The batch being written, and its lines written before the attempt under
  // way: what a crash that takes the round over writes from.
  std::size_t crash_batch_ = 0;
  std::atomic<std::size_t> crash_done_{0};
  bool drained_ = false;  // WriteRestHere has run
  std::uint64_t batch_serial_ = 0;
  std::size_t round_bytes_ = 0;
  std::vector<ThreadQueue::Head> heads_;
  // Captured events: the clock's conversion (synced each round), the stamp
  // of the latest sync, whether a round left one queued, and the files
  // their lines went to last.
  platform::CycleToWall clock_;
  std::uint64_t synced_ = 0;
  bool held_captured_ = false;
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
    ArchiveBackoff archive_backoff;
  };
  std::map<std::string, KnownFile> known_;
  std::thread thread_;
  std::thread::id id_;
};

std::atomic<Writer*> g_writer{nullptr};
Writer* g_abandoned = nullptr;
Writer* g_fork_writer = nullptr;

// At a fatal signal, once the writer stands still (output/crash_flush.h):
// appends the lines that every thread queued and the writer has not
// collected, merged by their times as the writer merges them. Runs in a
// signal handler: the cursors live in static storage and the records are
// read where they lie.
struct CrashCursor {
  const ThreadQueue* queue;
  ThreadQueue::Unread unread;
  Record record;
  const char* line;
  std::int64_t key;
};
CrashCursor g_crash_cursors[crash::kSlots];
// Where each queue's unwritten lines began at the first walk: every walk
// goes over the same lines, whatever the threads queue meanwhile.
CrashCursor g_crash_starts[crash::kSlots];
std::size_t g_crash_start_count = 0;

bool NextAtCrash(CrashCursor& c) noexcept {
  if (!c.queue->NextUnread(c.unread, c.record, c.line)) return false;
  std::int64_t key = static_cast<std::int64_t>(c.record.time >> 1);
  if (c.record.Has(Record::kCaptured) && !c.record.Has(Record::kPackedTime))
    if (const Writer* w = g_writer.load()) key = KeyOf(w->CapturedTimeAtCrash(c.record.time));
  c.key = std::max(c.key, key);  // as Peek keys them
  return true;
}

// The names of the files that captured events go to at a crash: the walks
// find files again by the address of their name, which must stay put.
constexpr std::size_t kCrashNames = 32;
constexpr std::size_t kCrashNameMax = 4096;
char g_crash_names[kCrashNames][kCrashNameMax];
std::size_t g_crash_name_lengths[kCrashNames];
std::size_t g_crash_name_count = 0;
// Buffers for a captured event's name and line at a crash, reserved when
// capture is switched on, so that rendering there allocates nothing for
// lines that fit.
std::string* g_crash_name_text = nullptr;
std::string* g_crash_line_text = nullptr;

// At a crash: renders the captured event `c` is at; its lines go straight to
// their files.
void RenderAtCrash(const CrashCursor& c) noexcept {
  bool (*render)(const CapturedEvent&) = g_capture_renderer;
  const Writer* w = g_writer.load();
  if (render == nullptr || w == nullptr) return;
  const platform::LocalTime time = c.record.Has(Record::kPackedTime) ? Unpack(c.record.time)
                                                                     : w->CapturedTimeAtCrash(c.record.time);
  const CapturedParts parts = ReadCaptured(c.record, c.line);
  const CapturedEvent event{parts.head.site, parts.head.where, static_cast<std::uint8_t>(c.record.keep_archives),
                            parts.sobject,   parts.args,       &time};
  const CaptureTarget target{nullptr, &time};
  t_capture_target = &target;
  const signed char mode = t_event_mode;
  t_event_mode = 1;
  try {
    (void)render(event);
  } catch (...) {
  }
  t_event_mode = mode;
  t_capture_target = nullptr;
}

// A line of a captured event rendered at a crash: appended to its file now.
void AppendRenderedAtCrash(const FileSettings& settings, const OutLine& line, const platform::LocalTime& time) {
  if (g_crash_name_text == nullptr) return;
  std::string& name = *g_crash_name_text;
  ComposeLogFileName(settings.Parts(), time, false, name);
  std::size_t slot = 0;
  while (slot < g_crash_name_count &&
         std::string_view(g_crash_names[slot], g_crash_name_lengths[slot]) != std::string_view(name))
    ++slot;
  if (slot == g_crash_name_count) {
    if (slot == kCrashNames || name.size() >= kCrashNameMax) return;
    std::memcpy(g_crash_names[slot], name.data(), name.size());
    g_crash_name_lengths[slot] = name.size();
    ++g_crash_name_count;
  }
  std::string& text = *g_crash_line_text;
  text.assign(line.text.data(), line.text.size());
  text += *settings.lf_line_end ? "\n" : "\r\n";
  crash::AppendAtCrash(g_crash_names[slot], g_crash_name_lengths[slot], text.data(), text.size(),
                       *settings.follow_links, *settings.file_mode);
}

void WriteQueuedAtCrash(bool first_pass, bool round_taken) noexcept {
  // The round that the writer had collected comes before what is queued.
  if (round_taken)
    if (const Writer* w = g_writer.load()) w->WriteRoundAtCrash();
  if (first_pass) {
    g_crash_start_count = 0;
    for (std::size_t i = 0; i < crash::kSlots; ++i) {
      const auto* queue = static_cast<const ThreadQueue*>(crash::Slot(i));
      if (queue == nullptr) continue;
      CrashCursor& c = g_crash_starts[g_crash_start_count++];
      c.queue = queue;
      c.unread = queue->StartUnread();
      c.key = 0;
    }
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < g_crash_start_count; ++i) {
    g_crash_cursors[n] = g_crash_starts[i];
    if (NextAtCrash(g_crash_cursors[n])) ++n;
  }
  // Lines of the same time go in the order in which the queues were made,
  // as the writer takes them.
  auto before = [](const CrashCursor& a, const CrashCursor& b) {
    return a.key != b.key ? a.key < b.key : a.queue->serial < b.queue->serial;
  };
  std::size_t lines = 0;
  for (std::size_t left = n; left > 0;) {
    if (++lines % 1024 == 0 && crash::OutOfTime()) break;
    CrashCursor* first = nullptr;
    for (std::size_t i = 0; i < n; ++i)
      if (g_crash_cursors[i].queue != nullptr && (first == nullptr || before(g_crash_cursors[i], *first)))
        first = &g_crash_cursors[i];
    if (first->record.Has(Record::kCaptured))
      RenderAtCrash(*first);
    else
      crash::AppendAtCrash(first->unread.name, first->unread.name_length, first->line,
                           first->record.line_length, first->record.Has(Record::kFollowLinks),
                           first->record.file_mode);
    if (!NextAtCrash(*first)) {
      first->queue = nullptr;  // done
      --left;
    }
  }
}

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
  ArchiveNameOf("x.log", 4, platform::LocalTime{}, warm);
  std::atexit(&AtExit);
}

// The first line makes the writer; out of line, so that finding it stays a
// load.
[[gnu::noinline]] Writer* MakeWriter() {
  MutexLock lock(TheSettings().mutex);
  Writer* w = g_writer.load(std::memory_order_relaxed);
  if (w == nullptr) {
    RegisterExitHook();
    w = new Writer();
    g_writer.store(w, std::memory_order_release);
  }
  return w;
}

inline Writer* CurrentWriter(bool create) {
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w != nullptr || !create) return w;
  return MakeWriter();
}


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
    ChunkQueue::LockPoolForFork();
  }

  void ForkParent() override ULED_NO_THREAD_SAFETY_ANALYSIS {
    ChunkQueue::UnlockPoolAfterFork();
    if (g_fork_writer) g_fork_writer->Io().unlock();
    TheSettings().mutex.unlock();
  }

  void ForkChild() override ULED_NO_THREAD_SAFETY_ANALYSIS {
    ChunkQueue::UnlockPoolAfterFork();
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

// Runs the work that outputs left for the end of the event; the first error
// is raised when `raise`, dropped otherwise.
void RunAfterDelivery(EventState& e, bool raise) {
  std::exception_ptr first;
  // Work may leave more work (an output's wait logs, say): it runs too.
  for (int i = 0; i < e.after_count; ++i) {
    std::unique_ptr<AfterDelivery> work(e.after[i]);
    try {
      work->Run();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  e.after_count = 0;
  if (raise && first) std::rethrow_exception(first);
}

void EndOwnDelivery(EventState& e) {
  if (ThreadQueue* queue = e.delivering) {
    e.delivering = nullptr;
    queue->EndDelivery();
  }
}

}  // namespace

namespace deferred {
std::shared_ptr<Sink> FileSink() {
  static const std::shared_ptr<Sink> sink = std::make_shared<FileSinkImpl>();
  return sink;
}
}  // namespace deferred

AfterDelivery::~AfterDelivery() = default;

// The mode of the event is decided here, once: every line of the event,
// an OnLog handler's own events included, is queued or written at once by
// it, so that the thread's lines keep their order whenever the mode is
// switched.
// The scope keeps the address of the thread's event state: the thread-local
// is looked up once for the event, not at each step.
DeliveryScope::DeliveryScope() : state_(&t_event) {
  EventState& e = *static_cast<EventState*>(state_);
  if (e.depth++ != 0) return;
  t_event_mode = g_on.load(std::memory_order_relaxed) ? 1 : 0;
  if (t_event_mode != 0) {
    // A thread that is ending (a host's thread_local destructor logs) has
    // no queue any more: it writes at once, after its queued lines.
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder != nullptr) {
      Writer* w = CurrentWriter(true);
      ThreadQueue& queue = w->QueueOf(*holder);
      w->WaitForRoom(queue);
      queue.BeginDelivery();
      e.delivering = &queue;
      return;
    }
    t_event_mode = 0;
  }
  if (Writer* w = CurrentWriter(false)) {
    // The mode was switched off while this thread still had lines queued:
    // they go first, so that its lines stay in order.
    w->WaitForOwnLines();
  }
}

DeliveryScope::~DeliveryScope() {
  EventState& e = *static_cast<EventState*>(state_);
  if (e.depth != 1) {
    --e.depth;
    return;
  }
  EndOwnDelivery(e);
  if (e.after_count != 0) {
    try {
      RunAfterDelivery(e, false);
    } catch (...) {
    }
  }
  e.depth = 0;
  t_event_mode = -1;
}

void DeliveryScope::Complete() {
  EventState& e = *static_cast<EventState*>(state_);
  if (e.depth != 1) return;  // an event within an event: the outermost completes
  // The writer need not hold other threads' lines back for this one any
  // more, while it waits.
  EndOwnDelivery(e);
  if (e.after_count != 0) RunAfterDelivery(e, true);
}

void Defer(AfterDelivery* work) {
  if (t_event.depth == 0 || t_event.after_count == EventState::kMaxAfter) {
    std::unique_ptr<AfterDelivery> now(work);
    now->Run();
    return;
  }
  t_event.after[t_event.after_count++] = work;
}

bool OnLibraryThread() noexcept { return t_library_thread; }
void MarkLibraryThread() noexcept { t_library_thread = true; }

void SetRoundHook(bool (*hook)()) { g_round_hook.store(hook, std::memory_order_release); }

void SetCaptureRenderer(bool (*render)(const CapturedEvent& event)) { g_capture_renderer = render; }

void WaitCapturedRendered() noexcept {
  if (!g_captured_any.load(std::memory_order_relaxed) || t_library_thread) return;
  try {
    if (Writer* w = CurrentWriter(false)) w->WaitRendered();
  } catch (...) {
  }
}

bool DrainingCaptured() noexcept { return g_draining.load(std::memory_order_relaxed); }

}  // namespace output

bool detail::SubmitCaptured(const CaptureSite& site, const SourceLocation* where, TLogLevel level,
                            std::string_view sobject, std::size_t size, CapturePut put,
                            const void* arguments) noexcept {
  using namespace output;
  // Within another event (a formatter that logs), on the library's own
  // threads, with fields of a scope, or for a line
  // that is written at once: formatted here, as without capture.
  if (t_library_thread || t_event.depth != 0 || !CaptureOn()) return false;
  if (output::detail::t_extras.context != nullptr) return false;
  if (crash::WriteAtOnce(level) || sobject.size() > (std::size_t{1} << 16)) return false;
  try {
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder == nullptr) return false;
    Writer* w = CurrentWriter(true);
    ThreadQueue& queue = w->QueueOf(*holder);
    w->WaitForRoom(queue);
    if (!g_captured_any.load(std::memory_order_relaxed)) g_captured_any.store(true);
    queue.BeginDelivery();
    const bool queued = w->EnqueueCaptured(queue, site, where, level, sobject, size, put, arguments);
    queue.EndDelivery();
    return queued;
  } catch (...) {
    return false;
  }
}

void detail::FormatCaptured(fmt::memory_buffer& text, fmt::string_view format, fmt::format_args args) noexcept {
  try {
    fmt::vformat_to(fmt::appender(text), format, args);
  } catch (const std::exception& e) {
    // As an event formatted at once: the format as it stands, and what was
    // wrong with it.
    try {
      text.clear();
      fmt::format_to(fmt::appender(text), "{} [format error: {}]", std::string_view(format.data(), format.size()),
                     e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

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

void SetDeferredCapture(bool On) {
  if (On) {
    platform::CycleStampIsCounter();
    static std::string* name = [] {
      output::g_crash_line_text = new std::string();
      output::g_crash_line_text->reserve(64 * 1024);
      auto* n = new std::string();
      n->reserve(output::kCrashNameMax);
      return n;
    }();
    output::g_crash_name_text = name;
  }
  output::detail::g_capture.store(On);
}

bool DeferredCapture() noexcept { return output::detail::g_capture.load(std::memory_order_relaxed); }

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
