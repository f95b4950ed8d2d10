// uled_crash_writer FILE COUNT END [OPTION...]: a process of the crash tests.
// Switches deferred writing on and logs COUNT lines through the global
// definition, on FILE with the pattern "%m": "T<k> line <n>" at LL_INFO, from
// threads=T threads (1 by default; COUNT/T lines each), then "last" at
// LL_ERR from the main thread. Then it ends by END:
//   segv       a store to an address that is not mapped
//   segv2      the same, in two threads at once
//   abort      std::abort()
//   terminate  an exception that nobody catches
//   wait       sleeps until it is killed
//   busy       the threads log on and on (COUNT is ignored), until the
//              process is killed
//   exit       the error handler calls exit(3): a line for a file that
//              cannot be made (under FILE.notadir, a regular file) is
//              logged first, then the COUNT lines, with the
//              writer held back until all are queued
// Options: paused (the writer holds every line back, the queues hold them
// all), noflush (SetCrashFlush(false)), immediate=L
// (SetDeferredImmediateLevel(L)), width=W (messages padded to W bytes),
// second=FILE2 (lines of odd numbers go to FILE2, through a definition of
// their own), sleep=MS (waits before the end), deadline=MS
// (SetCrashFlushDeadline), signalflush (SetSignalFlush(true)), config=INI
// (LoadLogConfig(INI) first), previous=CODE (a handler of the stop signals,
// there before the library's, ends the process with _exit(CODE)),
// hostflush=CODE (such a handler calls FlushLogFromSignal first),
// ignorehup (SIGHUP ignored, as under nohup),
// counts=PATH (each thread keeps the number of lines it has handed in, a
// 64-bit counter at 8*k in PATH, mapped shared).
// Prints "ready" on standard output once deferred writing is on.
// Exit 2 on bad arguments, 3 when a line could not be handed in.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <uled/deferred.h>
#include <uled/log_config.h>
#include <uled/uLed.h>
#include "front/test_access.h"

namespace {

// An address in the zero page, which no process maps (and not null, which
// the undefined-behaviour sanitizer would catch before the fault).
volatile std::uintptr_t g_nowhere = 64;

int g_exit_code = 0;
void ExitAtOnce(int) { _exit(g_exit_code); }
void FlushThenExit(int) {
  uled::FlushLogFromSignal();
  _exit(g_exit_code);
}

// Each crashing thread stores to an address of its own: two threads storing
// to one would be a data race, which ThreadSanitizer reports before the fault.
void Crash(int thread = 0) { *reinterpret_cast<volatile int*>(g_nowhere + 64 * thread) = 1; }

// The counters of the lines each thread has handed in, where the test reads
// them after the process is gone.
std::atomic<std::uint64_t>* MapCounts(const std::string& path, int threads) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, 8 * threads) != 0) return nullptr;
  void* at = mmap(nullptr, 8 * threads, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return at == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string file = argv[1];
  const int count = std::atoi(argv[2]);
  const std::string end = argv[3];
  int threads = 1;
  std::size_t width = 0;
  bool paused = false;
  bool ignore_hup = false;
  int sleep_ms = 0;
  std::string second, config, counts_path;
  void (*host_handler)(int) = nullptr;
  bool follow_links = false;
  int file_mode = -1;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](const char* name) -> const char* {
      const std::size_t n = std::strlen(name);
      return option.compare(0, n, name) == 0 ? option.c_str() + n : nullptr;
    };
    if (option == "paused") {
      paused = true;
    } else if (option == "noflush") {
      uled::SetCrashFlush(false);
    } else if (option == "signalflush") {
      uled::SetSignalFlush(true);
    } else if (option == "ignorehup") {
      ignore_hup = true;
    } else if (const char* v = value("immediate=")) {
      uled::SetDeferredImmediateLevel(std::atoi(v));
    } else if (const char* v = value("threads=")) {
      threads = std::atoi(v);
    } else if (const char* v = value("width=")) {
      width = static_cast<std::size_t>(std::atoi(v));
    } else if (const char* v = value("second=")) {
      second = v;
    } else if (const char* v = value("sleep=")) {
      sleep_ms = std::atoi(v);
    } else if (const char* v = value("deadline=")) {
      uled::SetCrashFlushDeadline(std::chrono::milliseconds(std::atoi(v)));
    } else if (const char* v = value("config=")) {
      config = v;
    } else if (const char* v = value("counts=")) {
      counts_path = v;
    } else if (const char* v = value("previous=")) {
      g_exit_code = std::atoi(v);
      host_handler = &ExitAtOnce;
    } else if (const char* v = value("hostflush=")) {
      g_exit_code = std::atoi(v);
      host_handler = &FlushThenExit;
    } else if (option == "follow") {
      follow_links = true;
    } else if (const char* v = value("mode=")) {
      file_mode = static_cast<int>(std::strtol(v, nullptr, 8));
    } else {
      return 2;
    }
  }
  if (threads < 1 || count < 0) return 2;
  // As started from a terminal, whatever the test runner ignores.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    signal(sig, host_handler != nullptr ? host_handler : SIG_DFL);
  if (ignore_hup) signal(SIGHUP, SIG_IGN);  // as under nohup
  std::atomic<std::uint64_t>* counts = nullptr;
  if (!counts_path.empty() && (counts = MapCounts(counts_path, threads)) == nullptr) return 2;

  if (!config.empty()) uled::LoadLogConfig(config);
  {
    std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);
    uled::TLedger& ledger = uled::LogDefs->GlobalDef()->Ledger();
    ledger.SetFileName(file);
    ledger.SetFormat("%m");
    if (!second.empty()) {
      uled::LogDefs->GlobalDef()->SetSObjects("crash");
      uled::TLogDef& def = *uled::LogDefs->Items(uled::LogDefs->AddDef());
      def.Ledger().SetFileName(second);
      def.Ledger().SetFormat("%m");
      def.SetSObjects("second");
    }
    ledger.FollowLinks = follow_links;
    ledger.FileMode = file_mode;
  }
  uled::SetDeferredWriting(true);
  if (paused || end == "exit") {
    uled::SetDeferredQueueCapacity(static_cast<std::size_t>(count) + 1);
    uled::DeferredTestAccess::PauseWriter(true);
  }
  if (end == "exit") {
    uled::SetErrorHandler([](const uled::ELogWriteError&, std::size_t) { exit(3); });
    // A file under a regular file can never be made.
    const std::string blocker = file + ".notadir";
    const int fd = open(blocker.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return 2;
    close(fd);
    // From a thread of its own: the main thread's queue, made later, puts
    // "last" after the lines of the same millisecond, as in the other ends.
    std::thread([&blocker] {
      uled::TLedger bad(blocker + "/be.log");
      bad.Log(uled::LL_INFO, "lost");
    }).join();
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const bool forever = end == "busy";
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k)
    workers.emplace_back([&, k] {
      try {
        for (int n = 0; forever || n < count / threads; ++n) {
          std::string message = "T" + std::to_string(k) + " line " + std::to_string(n);
          if (message.size() < width) message.append(width - message.size(), '.');
          uled::WriteLog(uled::LL_INFO, !second.empty() && n % 2 == 1 ? "second" : "crash", message);
          if (counts != nullptr) counts[k].store(static_cast<std::uint64_t>(n) + 1);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        failed = true;
      }
    });
  for (std::thread& t : workers) t.join();
  if (failed) return 3;
  uled::WriteLog(uled::LL_ERR, "crash", "last");
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));

  if (end == "segv") {
    Crash();
  } else if (end == "segv2") {
    std::atomic<int> ready{0};
    auto crash = [&ready](int thread) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      Crash(thread);
    };
    std::thread a(crash, 1), b(crash, 2);
    a.join();
    b.join();
  } else if (end == "abort") {
    std::abort();
  } else if (end == "terminate") {
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
  } else if (end == "exit") {
    uled::DeferredTestAccess::PauseWriter(false);
    for (;;) pause();
  } else if (end == "wait") {
    for (;;) pause();
  }
  return 2;
}
