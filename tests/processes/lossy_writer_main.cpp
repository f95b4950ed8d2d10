// uled_lossy_writer FILE MILLISECONDS MODE: a process of the process tests
// that loses every line it logs. FILE becomes the global definition's file
// (the test makes it a directory, so that no line can be written); the
// program logs to it with ULED_ERR in a tight loop for MILLISECONDS, prints
// the number of events it logged on standard output and returns from main.
// MODE is "calling" (each event fails in the calling thread and goes to the
// error handler), "deferred" (the writer thread reports lost batches) or
// "threads" (four threads log side by side, deferred). The default error
// handler tells the losses on standard error. Exit 0, or 2 on bad
// arguments.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string file = argv[1];
  const auto duration = std::chrono::milliseconds(std::atoi(argv[2]));
  const std::string mode = argv[3];
  if (mode != "calling" && mode != "deferred" && mode != "threads") return 2;
  {
    std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);
    uled::TLedger& ledger = uled::LogDefs->GlobalDef()->Ledger();
    ledger.SetFileName(file);
    ledger.SetFormat("%m");
  }
  uled::SetDeferredWriting(mode != "calling");
  const auto end = std::chrono::steady_clock::now() + duration;
  std::atomic<unsigned long long> logged{0};
  auto lose = [&] {
    unsigned long long n = 0;
    while (std::chrono::steady_clock::now() < end) ULED_ERR("Lossy", "event {}", n++);
    logged += n;
  };
  std::vector<std::thread> pool;
  for (int t = mode == "threads" ? 4 : 1; t > 0; --t) pool.emplace_back(lose);
  for (std::thread& th : pool) th.join();
  std::printf("%llu\n", logged.load());
  return 0;
}
