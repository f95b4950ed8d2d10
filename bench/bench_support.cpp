#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  ++t_allocations;
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  ++t_allocations;
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = nullptr;
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0)
    throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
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

std::uint64_t AllocationsOfThisThread() { return t_allocations; }

const std::string& ScratchDir() { return g_scratch; }

std::string Scratch(const std::string& name) { return g_scratch + "/" + name; }

void MakeScratch() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uled-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot create " + tmpl);
  g_scratch = buf.data();
}

void RemoveTree(const std::string& path) { uled_test::RemoveTree(path); }

void RemoveScratch() {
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
  ok = ok && ::write(fd, line, len) == static_cast<ssize_t>(len);
  return ::close(fd) == 0 && ok;
}

std::string MessageForLineOf(std::size_t lineBytes, int level, const std::string& sobject) {
  uled::TLedger probe;
  const std::size_t fixed = probe.BuildLine(static_cast<uled::TLogLevel>(level), sobject, "").size() + 2;
  std::string msg;
  for (std::size_t i = 0; fixed + msg.size() < lineBytes; ++i) msg += static_cast<char>('a' + i % 26);
  return msg;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

void SideBySide::Report(benchmark::State& state, double units) const {
  const double a = MedianA(), b = MedianB();
  state.counters["ns"] = a / units;
  state.counters["ref_ns"] = b / units;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

void LoadConfigText(const std::string& text) {
  const std::string name = Scratch("bench-config.ini");
  WriteTextFile(name, text);
  uled::LoadLogConfig(name);
}

}  // namespace uled_bench
