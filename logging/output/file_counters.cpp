/*
 * Keeps running totals of lines and bytes written and of lines lost, with the text and time of the
 * latest loss. The totals are relaxed atomics and the error pair sits behind a mutex. FileStats
 * reads them one after another, so a snapshot taken during a write can hold its lines but not yet
 * its bytes.
 */
#include "output/file_counters.h"

#include <atomic>
#include <chrono>

#include "sync/mutex.h"

namespace uled {
namespace output {

namespace {

// Counted by the thread that writes (the list's lock holder, or the writer):
// uncontended in practice.
std::atomic<std::uint64_t> g_lines{0};
std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_lost{0};

struct LastError {
  sync::Mutex mutex;
  std::string text ULED_GUARDED_BY(mutex);
  std::int64_t time ULED_GUARDED_BY(mutex) = 0;
};
LastError& TheLastError() {
  static LastError* e = new LastError;  // never destroyed: counted at exit too
  return *e;
}

}  // namespace

void CountFileLinesWritten(std::size_t lines, std::size_t bytes) noexcept {
  g_lines.fetch_add(lines, std::memory_order_relaxed);
  g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void CountFileLinesLost(std::size_t lines, const ELogWriteError& error) {
  g_lost.fetch_add(lines, std::memory_order_relaxed);
  LastError& e = TheLastError();
  // Text and time change under one lock, so a reader gets both from the same loss; a later loss
  // replaces both.
  sync::MutexLock lock(e.mutex);
  e.text = error.Details();
  e.time = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
}

void FileStats(OutputStats& out) {
  out.Name = "files";
  out.WrittenLines = g_lines.load(std::memory_order_relaxed);
  out.WrittenBytes = g_bytes.load(std::memory_order_relaxed);
  out.LostLines = g_lost.load(std::memory_order_relaxed);
  LastError& e = TheLastError();
  sync::MutexLock lock(e.mutex);
  out.LastError = e.text;
  out.LastErrorTime = e.time;
}

}  // namespace output
}  // namespace uled
