#include "output/crash_flush.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <uled/deferred.h>
#include "platform/crash_signal.h"
#include "sync/mutex.h"

namespace uled {
namespace output {
namespace crash {

namespace {

std::atomic<bool> g_enabled{true};           // SetCrashFlush
std::atomic<bool> g_signal_flush{false};     // SetSignalFlush
std::atomic<long long> g_deadline_ms{3000};  // SetCrashFlushDeadline
std::atomic<int> g_immediate_level{-1};      // SetDeferredImmediateLevel
std::atomic<WriteQueued> g_write_queued{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_stop_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

std::atomic<void*> g_slots[kSlots];

// Where the writer is, as a flush sees it. The writer moves kIdle ->
// kCollecting (BeginRound), kCollecting <-> kInFile (EnterFile, LeaveFile)
// and back to kIdle (EndRound); a flush moves it to kTaken, from which the
// writer never moves it again. Every move is a compare-and-swap, so that
// of the writer and a flush exactly one wins each step. In kInFile the
// round's batches stay as they are; the flush may then write them itself.
enum WriterState : int { kIdle, kCollecting, kInFile, kTaken };
std::atomic<int> g_writer_state{kIdle};
std::atomic<long> g_writer_thread{0};
std::atomic<bool> g_crashing{false};
// The thread that flushes (0: none yet), and whether it is done.
std::atomic<long> g_flusher{0};
std::atomic<bool> g_flushed{false};

// The part of the deadline that a flush waits for the writer to finish its
// round by itself before it takes the round over.
constexpr long long kWriterShare = 3;
// After the deadline: the files still locked are written without the lock,
// writes no longer wait, and the walks stop this much later at most.
constexpr long long kGraceMs = 500;

// The deadline of the flush under way (CrashClockMs; 0 before the first),
// which a second crashing thread waits for too, and the flusher's pass.
std::atomic<long long> g_deadline{0};
int g_pass = 0;

// The files a flush opens, each once: found by name, kept open (and locked)
// to the end of the flush. `pass` is the walk that writes its lines: 0 while
// its lock is held by another process, -1 never (it could not be opened, or
// a write failed).
constexpr int kWaiting = 0;
constexpr int kNever = -1;
struct CrashFile {
  const char* name;  // where the walk found it: stays there for the flush
  std::size_t name_length;
  int fd;
  int pass;
  bool crlf = true;  // its lines end with CR LF, not LF alone: so does a torn line's end
};
constexpr std::size_t kFiles = 64;
CrashFile g_files[kFiles];
std::size_t g_file_count = 0;
CrashFile* g_last = nullptr;      // the file of the line before
CrashFile* g_buffered = nullptr;  // the file whose bytes g_buffer holds
char g_path[4096];                // a name, NUL-terminated for open
char g_buffer[64 * 1024];
std::size_t g_used = 0;

void Put(CrashFile& f, const char* data, std::size_t length) noexcept {
  if (!platform::CrashWrite(f.fd, data, length, g_deadline.load(std::memory_order_relaxed))) f.pass = kNever;
}

void WriteBuffer() noexcept {
  if (g_buffered != nullptr && g_used > 0 && g_buffered->pass == g_pass) Put(*g_buffered, g_buffer, g_used);
  g_used = 0;
}

// The file's lines go out in pass `pass`; a line cut short by a process
// killed while writing is ended first.
void StartWriting(CrashFile& f, int pass) noexcept {
  f.pass = pass;
  bool cr = false;
  if (platform::CrashEndsInFragment(f.fd, cr)) {
    const bool lf_only = cr || !f.crlf;  // after a CR, or in a file of LF lines
    Put(f, lf_only ? "\n" : "\r\n", lf_only ? 1 : 2);
  }
}

// A file the walk meets for the first time. Null when the table is full:
// the line is then written at once, through a descriptor of its own.
CrashFile* OpenFile(const char* name, std::size_t name_length, const char* line, std::size_t length,
                    bool follow_links, int file_mode) noexcept {
  std::memcpy(g_path, name, name_length);
  g_path[name_length] = '\0';
  const int fd = platform::CrashOpenAppend(g_path, follow_links, file_mode);
  if (g_file_count == kFiles) {
    if (fd < 0) return nullptr;
    CrashFile once{name, name_length, fd, kWaiting};
    once.crlf = length < 2 || line[length - 2] == '\r';
    (void)platform::CrashTryLock(fd);
    StartWriting(once, g_pass);
    if (once.pass == g_pass) Put(once, line, length);
    platform::CrashClose(fd);
    return nullptr;
  }
  CrashFile& f = g_files[g_file_count++];
  f = CrashFile{name, name_length, fd, fd < 0 ? kNever : kWaiting};
  // A torn line is ended as the lines that follow it end: CR LF, or LF alone.
  f.crlf = length < 2 || line[length - 2] == '\r';
  if (fd >= 0 && platform::CrashTryLock(fd)) StartWriting(f, g_pass);
  return &f;
}

void EndPass() noexcept {
  WriteBuffer();
  g_buffered = nullptr;
}

// The walks: the first opens the files; while some file's lock is held by
// another process, the lock is tried again every millisecond until the
// deadline, and each file that gets it has its lines written by one more
// walk; at the deadline the files still locked are written without it.
void WriteAll(WriteQueued write_queued, bool round_taken) noexcept {
  g_pass = 1;
  write_queued(true, round_taken);
  EndPass();
  for (;;) {
    bool waiting = false;
    for (std::size_t i = 0; i < g_file_count; ++i) waiting = waiting || g_files[i].pass == kWaiting;
    if (!waiting) break;
    const bool late = platform::CrashClockMs() >= g_deadline.load(std::memory_order_relaxed);
    bool ready = false;
    for (std::size_t i = 0; i < g_file_count; ++i) {
      CrashFile& f = g_files[i];
      if (f.pass == kWaiting && (late || platform::CrashTryLock(f.fd))) {
        StartWriting(f, g_pass + 1);
        ready = true;
      }
    }
    if (!ready) {
      platform::CrashPause();
      continue;
    }
    ++g_pass;
    write_queued(false, round_taken);
    EndPass();
  }
  for (std::size_t i = 0; i < g_file_count; ++i)
    if (g_files[i].fd >= 0) platform::CrashClose(g_files[i].fd);
  g_file_count = 0;
  g_last = nullptr;
}

// Stops the writer: true when it was stuck in a file's write and its round
// is the flush's to write. The writer gets a third of the deadline to finish
// the round it is in by itself (then the flush reads the queues where they
// are and nothing more); a writer that waits for a file longer, or the
// writer thread itself, is taken over at once.
bool StopWriter(long me) noexcept {
  const bool writer_here = g_writer_thread.load() == me;
  const long long wait_until = platform::CrashClockMs() + g_deadline_ms.load() / kWriterShare;
  for (;;) {
    int state = g_writer_state.load();
    const bool give_up = writer_here || platform::CrashClockMs() >= wait_until;
    if (state == kTaken) return false;
    if ((state == kIdle || give_up) && g_writer_state.compare_exchange_strong(state, kTaken))
      return state == kInFile;
    if (state != kIdle && !give_up) platform::CrashPause();
  }
}

// The flush, in the thread that crashed (or got the signal).
void Flush() noexcept {
  const long me = platform::CrashThreadId();
  long first = 0;
  if (!g_flusher.compare_exchange_strong(first, me)) {
    // A crash inside the flush gives up on it; another thread's waits for
    // the flush under way, until that flush's own deadline (and its grace),
    // so that the process does not end halfway.
    if (first != me) {
      const long long fallback = platform::CrashClockMs() + g_deadline_ms.load();
      for (;;) {
        const long long deadline = g_deadline.load();
        if (g_flushed.load() ||
            platform::CrashClockMs() >= (deadline != 0 ? deadline : fallback) + 2 * kGraceMs)
          break;
        platform::CrashPause();
      }
    }
    return;
  }
  g_deadline.store(platform::CrashClockMs() + g_deadline_ms.load());
  g_crashing.store(true);
  const bool round_taken = StopWriter(me);
  if (WriteQueued write_queued = g_write_queued.load()) WriteAll(write_queued, round_taken);
  g_flushed.store(true);
}

void OnCrash() noexcept {
  if (g_enabled.load()) Flush();
}

void OnStop() noexcept {
  if (g_signal_flush.load()) Flush();
}

[[noreturn]] void OnTerminate() {
  OnCrash();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

sync::Mutex& InstallMutex() {
  static sync::Mutex* m = new sync::Mutex;
  return *m;
}

void InstallIfWanted() {
  if (g_write_queued.load() == nullptr) return;
  const bool crash = g_enabled.load() && !g_installed.load();
  const bool stop = g_signal_flush.load() && !g_stop_installed.load();
  if (!crash && !stop) return;
  sync::MutexLock lock(InstallMutex());
  if (g_enabled.load() && !g_installed.load()) {
    platform::InstallCrashHandlers(&OnCrash);
    g_previous_terminate = std::set_terminate(&OnTerminate);
    g_installed.store(true);
  }
  if (g_signal_flush.load() && !g_stop_installed.load()) {
    platform::InstallStopHandlers(&OnStop);
    g_stop_installed.store(true);
  }
}

}  // namespace

void Arm(WriteQueued write_queued) {
  g_write_queued.store(write_queued);
  InstallIfWanted();
}

int Register(void* queue) noexcept {
  for (std::size_t i = 0; i < kSlots; ++i) {
    void* none = nullptr;
    if (g_slots[i].load(std::memory_order_relaxed) == nullptr &&
        g_slots[i].compare_exchange_strong(none, queue))
      return static_cast<int>(i);
  }
  return -1;
}

void Unregister(int slot) noexcept {
  if (slot >= 0) g_slots[slot].store(nullptr);
}

void* Slot(std::size_t i) noexcept { return g_slots[i].load(); }

void ForgetQueues() noexcept {
  for (auto& slot : g_slots) slot.store(nullptr);
  g_writer_state.store(kIdle);
  g_writer_thread.store(0);
}

bool BeginRound() noexcept {
  thread_local const long writer_thread = platform::CrashThreadId();
  g_writer_thread.store(writer_thread, std::memory_order_relaxed);
  int state = kIdle;
  return g_writer_state.compare_exchange_strong(state, kCollecting);
}

void EndRound() noexcept {
  int state = kCollecting;
  (void)g_writer_state.compare_exchange_strong(state, kIdle);
}

bool EnterFile() noexcept {
  int state = kCollecting;
  return g_writer_state.compare_exchange_strong(state, kInFile);
}

bool LeaveFile() noexcept {
  int state = kInFile;
  return g_writer_state.compare_exchange_strong(state, kCollecting);
}

bool RoundTaken() noexcept { return g_writer_state.load() == kTaken; }

void Park() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool Crashing() noexcept { return g_crashing.load(); }

bool WriteAtOnce(int level) noexcept { return level <= g_immediate_level.load(std::memory_order_relaxed); }

void AppendAtCrash(const char* name, std::size_t name_length, const char* line, std::size_t length,
                   bool follow_links, int file_mode) noexcept {
  if (name_length == 0 || name_length >= sizeof g_path) return;
  CrashFile* f = g_last;
  if (f == nullptr || f->name_length != name_length || std::memcmp(f->name, name, name_length) != 0) {
    f = nullptr;
    for (std::size_t i = 0; i < g_file_count && f == nullptr; ++i)
      if (g_files[i].name_length == name_length && std::memcmp(g_files[i].name, name, name_length) == 0)
        f = &g_files[i];
    if (f == nullptr) {
      if (g_pass != 1) return;  // the first walk met every file
      f = OpenFile(name, name_length, line, length, follow_links, file_mode);
      if (f == nullptr) return;
    }
    g_last = f;
  }
  if (f->pass != g_pass) return;
  if (g_buffered != f) {
    WriteBuffer();
    g_buffered = f;
  }
  if (length > sizeof g_buffer - g_used) WriteBuffer();
  if (length > sizeof g_buffer) {
    Put(*f, line, length);
    return;
  }
  std::memcpy(g_buffer + g_used, line, length);
  g_used += length;
}

bool OutOfTime() noexcept {
  return platform::CrashClockMs() >= g_deadline.load(std::memory_order_relaxed) + kGraceMs;
}

}  // namespace crash
}  // namespace output

// ---- the public interface ------------------------------------------------------

void SetCrashFlush(bool On) {
  output::crash::g_enabled.store(On);
  output::crash::InstallIfWanted();
}

bool CrashFlush() noexcept { return output::crash::g_enabled.load(); }

void SetSignalFlush(bool On) {
  output::crash::g_signal_flush.store(On);
  output::crash::InstallIfWanted();
}

bool SignalFlush() noexcept { return output::crash::g_signal_flush.load(); }

void SetCrashFlushDeadline(std::chrono::milliseconds Deadline) {
  output::crash::g_deadline_ms.store(Deadline.count() < 0 ? 0 : static_cast<long long>(Deadline.count()));
}

std::chrono::milliseconds CrashFlushDeadline() noexcept {
  return std::chrono::milliseconds(output::crash::g_deadline_ms.load());
}

void FlushLogFromSignal() noexcept {
  if (output::crash::g_write_queued.load() != nullptr) output::crash::Flush();
}

void SetDeferredImmediateLevel(int Level) { output::crash::g_immediate_level.store(Level < -1 ? -1 : Level); }

int DeferredImmediateLevel() noexcept { return output::crash::g_immediate_level.load(); }

}  // namespace uled
