// The records of deferred writing and a thread's queue of them. A thread
// that logs appends its lines (and captured events) to a queue of its own;
// the writer (output/writer.h) takes them, and a crash flush reads them in
// place (output/crash_merge.h).
//
// A thread's queue has one producer (the thread) and one consumer (the
// writer): appending a line is a few plain stores and one release store,
// with no lock and no cache line that another logging thread writes. The
// producer's calls are inline: they are on the path of every line.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <uled/capture.h>
#include <uled/fields.h>

#include "output/file_output.h"
#include "platform/cycle_clock.h"
#include "platform/platform.h"
#include "sync/chunk_queue.h"
#include "write/file_names.h"

namespace uled {
namespace output {
namespace deferred_detail {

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
inline CapturedParts ReadCaptured(const Record& r, const char* bytes) {
  CapturedParts p;
  std::memcpy(&p.head, bytes, sizeof p.head);
  p.sobject = std::string_view(bytes + sizeof(CapturedHead), static_cast<std::size_t>(r.max_size));
  p.args = bytes + sizeof(CapturedHead) + r.max_size;
  return p;
}

// A local time in 64 bits, to keep the queue's records small. The packed
// time orders lines as the times do; the low bits are free.
inline std::uint64_t Pack(const platform::LocalTime& t) {
  auto field = [](int v, int bits) { return static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << bits) - 1); };
  return field(t.year, 16) << 48 | field(t.month, 4) << 44 | field(t.day, 5) << 39 | field(t.hour, 5) << 34 |
         field(t.minute, 6) << 28 | field(t.second, 6) << 22 | field(t.millisecond, 10) << 12 |
         field(t.weekday, 3) << 9;
}
inline platform::LocalTime Unpack(std::uint64_t p) {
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
inline std::int64_t KeyOf(const platform::LocalTime& t) { return static_cast<std::int64_t>(Pack(t) >> 1); }

// A calendar day as one number: the names of dated files change at most
// from one day to the next.
inline int DayOf(const platform::LocalTime& t) { return (t.year * 16 + t.month) * 32 + t.day; }

// The lines that one thread has queued: records in a chunk queue, and the
// counts of lines handed in and written. The thread appends; the writer
// collects.
class ThreadQueue {
 public:
  // ---- the producer: the thread that owns the queue
  // Whether a line of `settings` at `now` goes to the file of the line
  // before, as far as can be told without composing its name.
  bool SameFileAs(const FileSettings& settings, const platform::LocalTime& now) const {
    return settings.name_serial == last_name_serial_ && (!write::Dated(*settings.mode) || DayOf(now) == last_name_day_);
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
    const std::size_t need = sync::ChunkQueue::Aligned(sizeof(Record) + name_bytes + line.size() + end_bytes);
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
    const std::size_t need = sync::ChunkQueue::Aligned(sizeof(Record) + payload);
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
  // Captured events get their time from `clock` (a stamp after its latest
  // sync goes by the counter's rate, and is mostly past the round's
  // `last_key`).
  bool Peek(std::int64_t last_key, Head& head, const platform::CycleToWall& clock) {
    held_ = false;
    const char* at = records_.Front();
    if (at == nullptr) return false;
    std::memcpy(&head.record, at, sizeof head.record);
    std::int64_t key = static_cast<std::int64_t>(head.record.time >> 1);
    if (head.record.Has(Record::kPackedTime)) {
      head.time = Unpack(head.record.time);
    } else if (head.record.Has(Record::kCaptured)) {
      head.time = platform::LocalTimeAt(clock.Wall(head.record.time));
      key = KeyOf(head.time);
    }
    // A clock set back keeps the thread's order.
    head.key = std::max(last_key_, key);
    held_ = head.key > last_key;
    if (held_) return false;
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
    const std::size_t size = sync::ChunkQueue::Aligned(sizeof(Record) + head.record.name_length + head.record.line_length);
    records_.Take(size);
    last_key_ = head.key;
    ++collected_;
    collected_bytes_ += size;
  }
  const std::string& CollectName() const { return collect_name_; }
  // Whether the latest Peek left a line queued for being past its
  // `last_key`.
  bool HeldBack() const { return held_; }
  // Lines collected so far: tells one held line from the next.
  std::uint64_t Collected() const { return collected_; }

  // After the writer has written what it collected.
  void MarkWritten() {
    rendered_.store(rendered_by_writer_, std::memory_order_release);
    written_bytes_.store(collected_bytes_, std::memory_order_release);
    written_.store(collected_, std::memory_order_release);
  }
  // Captured events queued, and rendered by the writer.
  std::uint64_t Captured() const { return captured_.load(std::memory_order_acquire); }
  std::uint64_t Rendered() const { return rendered_.load(std::memory_order_acquire); }
  // Counted by the writer as it renders, and published with MarkWritten:
  // a store per event would take the cache line that the producer reads on
  // every call away from it.
  void NoteRendered() { ++rendered_by_writer_; }
  std::uint32_t Deliveries() const { return deliveries_.load(std::memory_order_acquire); }
  void ReleaseSpare() { records_.ReleaseSpare(); }
  std::uint64_t Queued() const { return queued_.load(std::memory_order_acquire); }
  std::uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  bool Drained() const { return Written() == Queued(); }

  // ---- at a crash, with the writer standing still: the lines it has not
  // collected, read in place (see WriteQueuedAtCrash).
  struct Unread {
    sync::ChunkQueue::Cursor at;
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
    u.at.pos += sync::ChunkQueue::Aligned(sizeof(Record) + r.name_length + r.line_length);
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
  // The writer's own: the line it holds back (as Collected() when it was
  // first held), and since when on the steady clock.
  std::uint64_t held_line = ~std::uint64_t{0};
  std::chrono::steady_clock::time_point held_since{};
  // The batch that the lines of CollectName() go to, while the writer's
  // batch serial is batch_serial.
  std::size_t batch_index = 0;
  std::uint64_t batch_serial = 0;

 private:
  sync::ChunkQueue records_;
  // The consumer's side.
  std::string collect_name_;
  std::int64_t last_key_ = 0;
  bool held_ = false;  // see HeldBack
  std::uint64_t collected_ = 0;
  std::uint64_t collected_bytes_ = 0;
  std::uint64_t rendered_by_writer_ = 0;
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

}  // namespace deferred_detail
}  // namespace output
}  // namespace uled
