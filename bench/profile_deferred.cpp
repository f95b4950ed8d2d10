// A load for a profiler: deferred writing only, the lines of B7's regimes,
// round after round, with nothing else in the process.
//
//   uled_profile_deferred THREADS LINES_PER_THREAD ROUNDS [PAUSE_MS [DIR]]
//
// PAUSE_MS (default 0) is a pause between rounds: past a second, an idle
// writer has given its memory back, and each round starts cold, as in B7.
// With TIME_CALLS set in the environment, every call is timed, and the
// percentiles and a thread's first call are printed at the end.
// Each round turns deferred writing on, lets the threads hand in their
// (premade, 120-byte) messages, and waits with FlushLog until every line
// is in the file. The writer thread is named "uled-writer", so a profile
// can be split by thread name:
//
//   perf record -F 2000 -g -o perf.data build-bench/bench/uled_profile_deferred 2 32768 20
//   perf report -i perf.data --sort comm,sym --no-children
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include <uled/uLed.h>

namespace {

long long ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s THREADS LINES_PER_THREAD ROUNDS [PAUSE_MS [DIR]]\n", argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const int lines = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const int pause_ms = argc > 4 ? std::atoi(argv[4]) : 0;
  const bool time_calls = std::getenv("TIME_CALLS") != nullptr;
  const std::string dir = argc > 5 ? argv[5] : "/tmp/uled-profile";
  const std::string config = dir + ".ini";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fprintf(f, "[Global]\nPath=%s\nFileName=uled.log\nFormat=%%t{yyyy-mm-dd hh:nn:ss.zzz} %%l %%s : %%m\n",
                 dir.c_str());
    std::fclose(f);
  }
  uled::LoadLogConfig(config);

  std::vector<std::vector<std::string>> messages(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < lines; ++i) {
      std::string m = "t" + std::to_string(t) + " seq " + std::to_string(i) + " ";
      while (m.size() < 120) m += static_cast<char>('a' + (i + m.size()) % 26);
      messages[static_cast<std::size_t>(t)].push_back(std::move(m));
    }

  std::vector<double> rates;
  std::vector<double> caller_ns;  // the callers' CPU time per line, by round
  std::vector<float> latencies, first_calls;  // every call's time, and each thread's first, in us
  for (int r = 0; r < rounds; ++r) {
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    uled::SetDeferredWriting(true);
    std::atomic<bool> go{false};
    std::atomic<long long> cpu_ns{0};
    std::vector<std::vector<float>> times(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        const std::string sobject = "Thread" + std::to_string(t + 1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        std::vector<float>& mine = times[static_cast<std::size_t>(t)];
        mine.reserve(static_cast<std::size_t>(lines));
        const long long cpu0 = ThreadCpuNs();
        for (const std::string& m : messages[static_cast<std::size_t>(t)]) {
          if (!time_calls) {
            uled::WriteLog(6, sobject, m);
            continue;
          }
          const auto t0 = std::chrono::steady_clock::now();
          uled::WriteLog(6, sobject, m);
          mine.push_back(std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        cpu_ns.fetch_add(ThreadCpuNs() - cpu0);
      });
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& th : pool) th.join();
    uled::FlushLog();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = threads * static_cast<double>(lines) / s;
    rates.push_back(rate);
    for (const auto& mine : times) {
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      if (!mine.empty()) first_calls.push_back(mine.front());
    }
    caller_ns.push_back(static_cast<double>(cpu_ns.load()) / (threads * static_cast<double>(lines)));
    uled::SetDeferredWriting(false);
    std::remove((dir + "/uled.log").c_str());
  }
  std::sort(rates.begin(), rates.end());
  std::sort(caller_ns.begin(), caller_ns.end());
  std::printf("%d threads: %.2f M lines/s in the median round, %.2f in the best; callers' CPU %.0f ns per line\n",
              threads, rates[rates.size() / 2] / 1e6, rates.back() / 1e6, caller_ns[caller_ns.size() / 2]);
  auto at = [](std::vector<float>& v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  if (!time_calls) return 0;
  const float p50 = at(latencies, 0.5), p99 = at(latencies, 0.99), p999 = at(latencies, 0.999);
  std::printf("calls: p50 %.3f us, p99 %.2f, p99.9 %.2f, max %.1f; a thread's first call: median %.1f us\n", p50,
              p99, p999, latencies.back(), at(first_calls, 0.5));
  return 0;
}
