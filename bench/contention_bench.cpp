// B4: 1, 2 and 4 threads calling WriteLog on one definition. Each round runs
// a short phase with each number of threads, in turning order, so that the
// three meet the same conditions. Every call is timed on its own; the
// benchmark reports, per number of threads, the median throughput of its
// phases and the median, 99th and 99.9th percentile of the latency of one
// call over all its phases. Beside it, for comparison, the same delivery
// under a std::recursive_mutex in place of the library's lock.
//
// The processors of a virtual machine need not be equally fast (on the
// 2-core machines this runs on, one has been measured a quarter slower than
// the other for these system calls, as the host shares it with other
// work). Several threads taking turns on one file use every processor,
// while one thread alone runs where the scheduler puts it, mostly on the
// faster. So the one-thread reference runs a phase on each processor in
// turn, pinned there, and its throughput is the mean over the processors;
// an unpinned one-thread phase is reported beside it.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include <uled/uLed.h>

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
// The processors this program may run on.
std::vector<int> Processors() {
  std::vector<int> list;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) list.push_back(c);
  return list;
}

void PinTo(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// `pinTo`: the processor to run a single thread on, or -1 for anywhere.
template <class Deliver>
Phase RunPhase(int threads, const Deliver& deliver, std::vector<float>& latencies, int pinTo = -1) {
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      if (pinTo >= 0) PinTo(pinTo);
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

  const std::vector<int> processors = Processors();
  std::vector<float> latencies[3], unpinnedLatencies;
  std::vector<double> throughput[3], fewest[3], unpinned;
  std::vector<std::vector<double>> perProcessor(processors.size());
  unsigned round = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (int j = 0; j < 4; ++j) {
      const int k = (j + static_cast<int>(round)) % 4;
      if (k == 3) {  // one thread, anywhere
        const Phase p = RunPhase(1, deliver, unpinnedLatencies);
        unpinned.push_back(p.callsPerSecond);
        seconds += p.seconds;
      } else if (k == 0) {  // one thread on each processor in turn
        for (std::size_t c = 0; c < processors.size(); ++c) {
          const Phase p = RunPhase(1, deliver, latencies[0], processors[c]);
          perProcessor[c].push_back(p.callsPerSecond);
          seconds += p.seconds;
        }
      } else {
        const Phase p = RunPhase(kThreadCounts[k], deliver, latencies[k]);
        throughput[k].push_back(p.callsPerSecond);
        fewest[k].push_back(p.fewestShare);
        seconds += p.seconds;
      }
    }
    ++round;
    state.SetIterationTime(seconds);
  }
  double sum = 0;
  for (std::size_t c = 0; c < processors.size(); ++c) {
    const double median = uled_bench::Median(perProcessor[c]);
    state.counters["calls_per_s_1_on_" + std::to_string(processors[c])] = median;
    sum += median;
  }
  throughput[0].push_back(processors.empty() ? 0 : sum / static_cast<double>(processors.size()));
  fewest[0].push_back(1);
  state.counters["calls_per_s_1_unpinned"] = uled_bench::Median(unpinned);
  state.counters["p50_us_1_unpinned"] = Percentile(unpinnedLatencies, 0.50);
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

// A repetition runs 4 rounds of the phases.
BENCHMARK(B4_Contention)
    ->ArgName("std_mutex")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
