// B4: 1, 2 and 4 threads calling WriteLog on one definition. Every call is
// timed on its own; the run reports the throughput of all threads together
// and the median, 99th and 99.9th percentile of the latency of one call.
// Beside it, for comparison, the same delivery under a std::recursive_mutex
// in place of the library's lock.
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
constexpr auto kRunFor = std::chrono::milliseconds(400);
constexpr std::size_t kMaxSamples = 1 << 20;  // per thread; far above 400 ms of calls

double Percentile(std::vector<float>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void B4_Contention(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool stdMutex = state.range(1) != 0;
  std::recursive_mutex mutex;
  const std::string dir = uled_bench::Scratch("b4-contention");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText("[Global]\nPath=" + dir + "\nFileName=contention.log\n");
  const std::string msg = uled_bench::MessageForLineOf(100, 6, "Thread1");
  uled::WriteLog(6, "Thread1", msg);  // the file and directory exist before timing
  uled::TLogDef* global = uled::LogDefs->GlobalDef();
  const std::string none;

  std::vector<std::vector<float>> samples(static_cast<std::size_t>(threads));  // microseconds
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads));
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        std::vector<float>& mine = samples[static_cast<std::size_t>(t)];
        mine.assign(kMaxSamples, 0.0f);  // touched before timing
        const std::string sobject = "Thread" + std::to_string(t + 1);
        std::size_t n = 0;
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        while (!stop.load(std::memory_order_relaxed) && n < kMaxSamples) {
          const Clock::time_point t0 = Clock::now();
          if (stdMutex) {
            std::lock_guard<std::recursive_mutex> guard(mutex);
            global->Log(6, sobject, none, none, msg);
          } else {
            uled::WriteLog(6, sobject, msg);
          }
          const Clock::time_point t1 = Clock::now();
          mine[n++] = std::chrono::duration<float, std::micro>(t1 - t0).count();
        }
        counts[static_cast<std::size_t>(t)] = n;
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kRunFor);
    stop.store(true);
    for (std::thread& th : pool) th.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
  }

  std::vector<float> all;
  std::size_t total = 0;
  for (int t = 0; t < threads; ++t) {
    const std::size_t n = counts[static_cast<std::size_t>(t)];
    total += n;
    all.insert(all.end(), samples[static_cast<std::size_t>(t)].begin(),
               samples[static_cast<std::size_t>(t)].begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::size_t fewest = total;
  for (std::size_t n : counts) fewest = std::min(fewest, n);
  state.counters["calls_per_s"] = static_cast<double>(total) / seconds;
  // The share of the calls made by the thread that made fewest, times the
  // number of threads: 1 when every thread got the same turns.
  state.counters["fewest_share"] = static_cast<double>(fewest) * threads / static_cast<double>(total);
  state.counters["p50_us"] = Percentile(all, 0.50);
  state.counters["p99_us"] = Percentile(all, 0.99);
  state.counters["p999_us"] = Percentile(all, 0.999);
  state.counters["max_us"] = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

}  // namespace

BENCHMARK(B4_Contention)
    ->ArgNames({"threads", "std_mutex"})
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
