// uled_crash_writer FILE COUNT END [OPTION...]: a process of the crash tests.
// Switches deferred writing on and logs COUNT lines through the global
// definition, on FILE with the pattern "%m": "T<k> line <n>" at LL_INFO, from
// threads=T threads (1 by default; COUNT/T lines each), then "last" at
// LL_ERR from the main thread. Then it ends by END:
//   segv       a store to an address that is not mapped
//   abort      std::abort()
//   terminate  an exception that nobody catches
//   wait       sleeps until it is killed
// Options: paused (the writer holds every line back, the queues hold them
// all), noflush (SetCrashFlush(false)), immediate=L
// (SetDeferredImmediateLevel(L)), width=W (messages padded to W bytes).
// Exit 2 on bad arguments, 3 when a line could not be handed in.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <uled/deferred.h>
#include <uled/uLed.h>
#include "front/test_access.h"

namespace {

// An address in the zero page, which no process maps (and not null, which
// the undefined-behaviour sanitizer would catch before the fault).
volatile std::uintptr_t g_nowhere = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string file = argv[1];
  const int count = std::atoi(argv[2]);
  const std::string end = argv[3];
  int threads = 1;
  std::size_t width = 0;
  bool paused = false;
  bool follow_links = false;
  int file_mode = -1;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "paused") {
      paused = true;
    } else if (option == "noflush") {
      uled::SetCrashFlush(false);
    } else if (option.rfind("immediate=", 0) == 0) {
      uled::SetDeferredImmediateLevel(std::atoi(option.c_str() + 10));
    } else if (option.rfind("threads=", 0) == 0) {
      threads = std::atoi(option.c_str() + 8);
    } else if (option == "follow") {
      follow_links = true;
    } else if (option.rfind("mode=", 0) == 0) {
      file_mode = static_cast<int>(std::strtol(option.c_str() + 5, nullptr, 8));
    } else if (option.rfind("width=", 0) == 0) {
      width = static_cast<std::size_t>(std::atoi(option.c_str() + 6));
    } else {
      return 2;
    }
  }
  if (threads < 1 || count < 0) return 2;

  {
    std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);
    uled::TLedger& ledger = uled::LogDefs->GlobalDef()->Ledger();
    ledger.SetFileName(file);
    ledger.SetFormat("%m");
    ledger.FollowLinks = follow_links;
    ledger.FileMode = file_mode;
  }
  uled::SetDeferredWriting(true);
  if (paused) {
    uled::SetDeferredQueueCapacity(static_cast<std::size_t>(count) + 1);
    uled::DeferredTestAccess::PauseWriter(true);
  }
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k)
    workers.emplace_back([&, k] {
      try {
        for (int n = 0; n < count / threads; ++n) {
          std::string message = "T" + std::to_string(k) + " line " + std::to_string(n);
          if (message.size() < width) message.append(width - message.size(), '.');
          uled::WriteLog(uled::LL_INFO, "crash", message);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        failed = true;
      }
    });
  for (std::thread& t : workers) t.join();
  if (failed) return 3;
  uled::WriteLog(uled::LL_ERR, "crash", "last");

  if (end == "segv") {
    *reinterpret_cast<volatile int*>(g_nowhere) = 1;
  } else if (end == "abort") {
    std::abort();
  } else if (end == "terminate") {
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
  } else if (end == "wait") {
    for (;;) pause();
  }
  return 2;
}
