// At a fatal signal, once the writer stands still (output/crash_flush.h):
// appends the lines that every thread queued and the writer has not
// collected, merged by their times as the writer merges them. Runs in a
// signal handler: the cursors live in static storage and the records are
// read where they lie.
#include "output/crash_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "output/crash_flush.h"
#include "output/delivery.h"
#include "output/thread_queue.h"
#include "output/writer.h"
#include "write/file_names.h"

namespace uled {
namespace output {

using detail::t_event_mode;

namespace deferred_detail {

std::string* g_crash_name_text = nullptr;
std::string* g_crash_line_text = nullptr;

namespace {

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
char g_crash_names[kCrashNames][kCrashNameMax];
std::size_t g_crash_name_lengths[kCrashNames];
std::size_t g_crash_name_count = 0;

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

}  // namespace

// A line of a captured event rendered at a crash: appended to its file now.
void AppendRenderedAtCrash(const FileSettings& settings, const OutLine& line, const platform::LocalTime& time) {
  if (g_crash_name_text == nullptr) return;
  std::string& name = *g_crash_name_text;
  write::ComposeLogFileName(settings.Parts(), time, false, name);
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

}  // namespace deferred_detail
}  // namespace output
}  // namespace uled
