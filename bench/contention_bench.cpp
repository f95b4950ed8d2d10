// B4: 1, 2 and 4 threads calling WriteLog on one definition. Each round runs
// a short phase with each number of threads, in turning order, so that the
// three meet the same conditions. Every call is timed on its own; the
// benchmark reports, per number of threads, the median throughput of its
// phases and the median, 99th and 99.9th percentile of the latency of one
// call over all its phases. Beside it, for comparison, the same delivery
// under a std::recursive_mutex in place of the library's lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "uLed.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPhase = std::chrono::milliseconds(60);
constexpr int kThreadCounts[] = {1, 2, 4};

double Percentile(std::vector<float>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

struct Phase {
  double callsPerSecond = 0;
  double fewestShare = 0;  // calls of the thread with fewest, times threads, over all calls
  double seconds = 0;
};

// Runs `threads` threads that deliver events for one phase; appends the
// latency of every call (microseconds) to `latencies`.
template <class Deliver>
Phase RunPhase(int threads, const Deliver& deliver, std::vector<float>& latencies) {
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<float>& mine = samples[static_cast<std::size_t>(t)];
      mine.reserve(1 << 16);
      const std::string sobject = "Thread" + std::to_string(t + 1);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      while (!stop.load(std::memory_order_relaxed)) {
        const Clock::time_point t0 = Clock::now();
        deliver(sobject);
        const Clock::time_point t1 = Clock::now();
        mine.push_back(std::chrono::duration<float, std::micro>(t1 - t0).count());
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(kPhase);
  stop.store(true);
  for (std::thread& th : pool) th.join();
  Phase phase;
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t total = 0, fewest = SIZE_MAX;
  for (const auto& s : samples) {
    total += s.size();
    fewest = std::min(fewest, s.size());
    latencies.insert(latencies.end(), s.begin(), s.end());
  }
  phase.callsPerSecond = static_cast<double>(total) / phase.seconds;
  phase.fewestShare = total ? static_cast<double>(fewest) * threads / static_cast<double>(total) : 0;
  return phase;
}

void B4_Contention(benchmark::State& state) {
  const bool stdMutex = state.range(0) != 0;
  const std::string dir = uled_bench::Scratch("b4-contention");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText("[Global]\nPath=" + dir + "\nFileName=contention.log\n");
  const std::string msg = uled_bench::MessageForLineOf(100, 6, "Thread1");
  uled::WriteLog(6, "Thread1", msg);  // the file and directory exist before timing
  uled::TLogDef* global = uled::LogDefs->GlobalDef();
  const std::string none;
  std::recursive_mutex mutex;
  auto deliver = [&](const std::string& sobject) {
    if (stdMutex) {
      std::lock_guard<std::recursive_mutex> guard(mutex);
      global->Log(6, sobject, none, none, msg);
    } else {
      uled::WriteLog(6, sobject, msg);
    }
  };

  std::vector<float> latencies[3];
  std::vector<double> throughput[3], fewest[3];
  unsigned round = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (int j = 0; j < 3; ++j) {
      const int k = (j + static_cast<int>(round)) % 3;
      const Phase p = RunPhase(kThreadCounts[k], deliver, latencies[k]);
      throughput[k].push_back(p.callsPerSecond);
      fewest[k].push_back(p.fewestShare);
      seconds += p.seconds;
    }
    ++round;
    state.SetIterationTime(seconds);
  }
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(kThreadCounts[k]);
    state.counters["calls_per_s_" + n] = uled_bench::Median(throughput[k]);
    state.counters["fewest_share_" + n] = uled_bench::Median(fewest[k]);
    state.counters["p50_us_" + n] = Percentile(latencies[k], 0.50);
    state.counters["p99_us_" + n] = Percentile(latencies[k], 0.99);
    state.counters["p999_us_" + n] = Percentile(latencies[k], 0.999);
  }
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

}  // namespace

// A repetition runs 4 rounds of three phases.
BENCHMARK(B4_Contention)
    ->ArgName("std_mutex")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
