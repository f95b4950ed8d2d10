/*
 * Replaces the global operator new and delete so that each thread counts its own allocations, and
 * gives the benchmarks a scratch directory, file helpers, hand-written write loops to measure
 * against, and median-based reporting. MakeScratch sets the one path that Scratch and
 * LoadConfigText build on, so it has to run before them; RemoveScratch deletes that tree and
 * clears the path. The counter is thread-local and needs no lock, while the path is a plain global
 * meant to be set before other threads use it.
 */
#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <stdexcept>
#include <vector>

#include <uled/ledger.h>
#include <uled/log_config.h>
#include "test_support.h"

// ---- counting allocator ------------------------------------------------------
//
// Every form of operator new goes through here and counts one allocation for
// the calling thread. A thread-local counter keeps the count free of
// contention in the multi-threaded benchmarks.

namespace {
thread_local std::uint64_t t_allocations = 0;

void* CountedAlloc(std::size_t size) {
  // Counted before the attempt, so a request that ends in bad_alloc is included.
  ++t_allocations;
  // malloc(0) may return null, which would be taken for lack of memory here, while operator new
  // has to return a non-null pointer even for size 0.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  ++t_allocations;
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = nullptr;
  // posix_memalign accepts only multiples of sizeof(void*), so a smaller alignment is raised: with
  // 8-byte pointers a request for 4 becomes 8. It reports failure by its return value.
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0)
    throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // These forms are noexcept and report failure as null, so the bad_alloc has to be caught here;
  // letting it out would end the program.
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return CountedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return CountedAlignedAlloc(size, align); }
// Memory from malloc and from posix_memalign is both released by free, so the delete forms share
// one body and ignore size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace uled_bench {

namespace {
std::string g_scratch;
}

// A running total: take the difference of two readings made on the same thread. Allocations of
// worker threads do not show up in it.
std::uint64_t AllocationsOfThisThread() { return t_allocations; }

const std::string& ScratchDir() { return g_scratch; }

std::string Scratch(const std::string& name) { return g_scratch + "/" + name; }

void MakeScratch() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; used as it is, it would put the directory at the file
  // system's root.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uled-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy, and the terminator
  // has to be added by hand because the string's range leaves it out.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot create " + tmpl);
  g_scratch = buf.data();
}

void RemoveTree(const std::string& path) { uled_test::RemoveTree(path); }

void RemoveScratch() {
  // The check makes a call without a scratch directory, or a second call, do nothing.
  if (!g_scratch.empty()) RemoveTree(g_scratch);
  g_scratch.clear();
}

void WriteTextFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::int64_t FileSize(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool FloorWrite(const char* name, const char* line, std::size_t len) {
  struct stat st {};
  (void)::stat(name, &st);
  const int fd = ::open(name, O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return false;
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Without the lock nothing is written, and a short write counts as a failure.
  ok = ok && ::write(fd, line, len) == static_cast<ssize_t>(len);
  // close comes first in the expression so that the descriptor is released even when ok is already
  // false. Closing also gives up the flock lock.
  return ::close(fd) == 0 && ok;
}

double FloorStrftimeAppend(const char* name, const std::string& sobject,
                           const std::vector<std::string>& messages) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(name, O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0666);
  if (fd < 0) return 0;
  constexpr std::size_t kBuffer = 64 * 1024;
  std::vector<char> buf(kBuffer);
  std::size_t used = 0;
  // No current time equals -1, so the first message fills tm.
  std::time_t last_secs = -1;
  std::tm tm{};
  auto flush = [&] {
    if (used > 0 && ::write(fd, buf.data(), used) != static_cast<ssize_t>(used)) std::perror(name);
    used = 0;
  };
  for (const std::string& m : messages) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    if (secs != last_secs) {  // the broken-down time changes once a second
      ::localtime_r(&secs, &tm);
      last_secs = secs;
    }
    char head[64];
    std::size_t n = std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
    n += static_cast<std::size_t>(std::snprintf(head + n, sizeof head - n, ".%03d 6 ", ms));
    // The 3 is for " : " and the 2 for CR LF. With a 26-byte head, a 5-byte sobject and a 100-byte
    // message, len is 136, so 481 lines fit in the buffer and the 482nd flushes it first.
    const std::size_t len = n + sobject.size() + 3 + m.size() + 2;
    if (used + len > kBuffer) flush();
    char* p = buf.data() + used;
    std::memcpy(p, head, n);
    p += n;
    std::memcpy(p, sobject.data(), sobject.size());
    p += sobject.size();
    std::memcpy(p, " : ", 3);
    p += 3;
    std::memcpy(p, m.data(), m.size());
    p += m.size();
    std::memcpy(p, "\r\n", 2);
    used += len;
  }
  // Writes the last, partly filled buffer; this and the close lie within the measured time.
  flush();
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string MessageForLineOf(std::size_t lineBytes, int level, const std::string& sobject) {
  uled::TLedger probe;
  // The length of a line with an empty message, plus 2 for CR LF. If it is 40 and lineBytes is
  // 100, the loop adds 60 letters; if it already reaches lineBytes, the message stays empty.
  const std::size_t fixed = probe.BuildLine(static_cast<uled::TLogLevel>(level), sobject, "").size() + 2;
  std::string msg;
  for (std::size_t i = 0; fixed + msg.size() < lineBytes; ++i) msg += static_cast<char>('a' + i % 26);
  return msg;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  // For an even count this is the upper of the two middle values, not their mean: four values give
  // index 2, the third smallest. The vector is taken by value because nth_element reorders it.
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

void SideBySide::Report(benchmark::State& state, double units) const {
  const double a = MedianA(), b = MedianB();
  state.counters["ns"] = a / units;
  state.counters["ref_ns"] = b / units;
  // The units cancel out, so the ratio uses whole blocks: medians of 8000 and 4000 ns with 100
  // units give 80, 40 and 2. Without any round both medians are 0, and the check avoids dividing
  // by zero.
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

void LoadConfigText(const std::string& text) {
  // Every call overwrites the same file, so calls must not overlap.
  const std::string name = Scratch("bench-config.ini");
  WriteTextFile(name, text);
  uled::LoadLogConfig(name);
}

}  // namespace uled_bench
