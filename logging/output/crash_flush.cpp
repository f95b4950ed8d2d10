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

std::atomic<bool> g_enabled{true};       // SetCrashFlush
std::atomic<int> g_immediate_level{-1};  // SetDeferredImmediateLevel
std::atomic<void (*)() noexcept> g_write_queued{nullptr};
std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

std::atomic<void*> g_slots[kSlots];

// The handshake between a crash and the writer: the crash raises
// g_crashing, then waits while g_writer_busy; the writer raises
// g_writer_busy, then looks at g_crashing. Sequentially consistent, so that
// one of the two always sees the other.
std::atomic<bool> g_crashing{false};
std::atomic<bool> g_writer_busy{false};
std::atomic<long> g_writer_thread{0};
// The thread that writes the queues at a crash (0: none yet), and whether it
// is done.
std::atomic<long> g_flusher{0};
std::atomic<bool> g_flushed{false};

// How long a crash waits for the writer's round, and for another crashing
// thread's flush, in pauses of about a millisecond.
constexpr int kWaitPauses = 3000;

// What a crash appends: the file now open and a buffer of its lines.
char g_name[4096];
std::size_t g_name_length = 0;
int g_fd = -1;
bool g_open_failed = false;
char g_buffer[64 * 1024];
std::size_t g_used = 0;

void WriteBuffer() noexcept {
  if (g_fd >= 0 && g_used > 0) (void)platform::CrashWrite(g_fd, g_buffer, g_used);
  g_used = 0;
}

void CloseFile() noexcept {
  WriteBuffer();
  if (g_fd >= 0) platform::CrashClose(g_fd);
  g_fd = -1;
  g_name_length = 0;
  g_open_failed = false;
}

// At a fatal signal or std::terminate, in the thread that crashed.
void OnCrash() noexcept {
  if (!g_enabled.load()) return;
  const long me = platform::CrashThreadId();
  long first = 0;
  if (!g_flusher.compare_exchange_strong(first, me)) {
    // A crash inside the flush gives up on it; another thread's crash waits
    // for the flush under way, so that the process does not end halfway.
    if (first != me)
      for (int i = 0; i < kWaitPauses && !g_flushed.load(); ++i) platform::CrashPause();
    return;
  }
  g_crashing.store(true);
  // The writer finishes the round it has collected (unless it is the thread
  // that crashed), then stands still.
  if (g_writer_thread.load() != me)
    for (int i = 0; i < kWaitPauses && g_writer_busy.load(); ++i) platform::CrashPause();
  if (void (*write_queued)() noexcept = g_write_queued.load()) write_queued();
  g_flushed.store(true);
}

[[noreturn]] void OnTerminate() {
  OnCrash();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

Mutex& InstallMutex() {
  static Mutex* m = new Mutex;
  return *m;
}

void InstallIfWanted() {
  if (!g_enabled.load() || g_write_queued.load() == nullptr || g_installed.load()) return;
  MutexLock lock(InstallMutex());
  if (g_installed.load()) return;
  platform::InstallCrashHandlers(&OnCrash);
  g_previous_terminate = std::set_terminate(&OnTerminate);
  g_installed.store(true);
}

}  // namespace

void Arm(void (*write_queued)() noexcept) {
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
  g_writer_busy.store(false);
  g_writer_thread.store(0);
}

bool BeginRound() noexcept {
  g_writer_busy.store(true);
  if (!g_crashing.load()) {
    thread_local const long writer_thread = platform::CrashThreadId();
    g_writer_thread.store(writer_thread, std::memory_order_relaxed);
    return true;
  }
  g_writer_busy.store(false);
  return false;
}

void EndRound() noexcept { g_writer_busy.store(false); }

void Park() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool Crashing() noexcept { return g_crashing.load(); }

bool WriteAtOnce(int level) noexcept { return level <= g_immediate_level.load(std::memory_order_relaxed); }

void AppendAtCrash(const char* name, std::size_t name_length, const char* line, std::size_t length) noexcept {
  if (name_length == 0 || name_length >= sizeof g_name) return;
  if (name_length != g_name_length || std::memcmp(name, g_name, name_length) != 0) {
    CloseFile();
    std::memcpy(g_name, name, name_length);
    g_name[name_length] = '\0';
    g_name_length = name_length;
    g_fd = platform::CrashOpenAppend(g_name);
    g_open_failed = g_fd < 0;
    // A line cut short by a process killed while writing is ended first,
    // as the line that follows ends: CR LF, or LF alone.
    bool cr = false;
    const bool crlf = length < 2 || line[length - 2] == '\r';
    if (g_fd >= 0 && platform::CrashEndsInFragment(g_fd, cr))
      (void)platform::CrashWrite(g_fd, cr || !crlf ? "\n" : "\r\n", cr || !crlf ? 1 : 2);
  }
  if (g_open_failed) return;
  if (length > sizeof g_buffer - g_used) WriteBuffer();
  if (length > sizeof g_buffer) {
    (void)platform::CrashWrite(g_fd, line, length);
    return;
  }
  std::memcpy(g_buffer + g_used, line, length);
  g_used += length;
}

void EndAppends() noexcept { CloseFile(); }

}  // namespace crash
}  // namespace output

// ---- the public interface ------------------------------------------------------

void SetCrashFlush(bool On) {
  output::crash::g_enabled.store(On);
  output::crash::InstallIfWanted();
}

bool CrashFlush() noexcept { return output::crash::g_enabled.load(); }

void SetDeferredImmediateLevel(int Level) { output::crash::g_immediate_level.store(Level < -1 ? -1 : Level); }

int DeferredImmediateLevel() noexcept { return output::crash::g_immediate_level.load(); }

}  // namespace uled
