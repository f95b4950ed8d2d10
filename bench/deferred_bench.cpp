// B7: deferred writing against writing in the calling thread and against
// spdlog's asynchronous logger with a file sink, with 2 and 4 threads on one
// file and the same 100-byte line (CR LF included) from all three.
//
// Each round runs, for each number of threads and in turning order:
//   - sync:     the threads call WriteLog for a phase, each call timed;
//   - deferred: bursts of calls, each timed, that the queue holds without
//               filling (4000 lines at most against a capacity of 8192),
//               each burst written out before the next (not timed);
//   - spdlog:   the same bursts through spdlog's asynchronous logger (a
//               queue of 8192, blocking when full);
//   - and the throughput into the file of deferred writing and of spdlog:
//     the threads log as fast as they can for a phase, then the lines still
//     queued are written; lines per second from the first call until the
//     last line is in the file. The synchronous throughput comes from the
//     sync phase.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include <uled/uLed.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPhase = std::chrono::milliseconds(60);
constexpr auto kThroughputPhase = std::chrono::milliseconds(150);
constexpr int kBurst = 1000;  // calls per thread and burst
constexpr int kBursts = 4;
constexpr std::size_t kLineBytes = 100;
const char* const kFormat = "%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m";
const char* const kSpdlogPattern = "%Y-%m-%d %H:%M:%S.%e 6 %v";  // the same line

double Percentile(std::vector<float>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Runs `threads` threads, each calling `deliver(sobject)` `calls` times (or,
// with calls 0, until `phase` has passed), timing every call when
// `latencies` is given. Returns the number of calls and the seconds taken.
template <class Deliver>
std::pair<std::size_t, double> Run(int threads, int calls, Clock::duration phase, const Deliver& deliver,
                                   std::vector<float>* latencies) {
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(threads));
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      std::vector<float>& mine = samples[static_cast<std::size_t>(t)];
      mine.reserve(calls > 0 ? static_cast<std::size_t>(calls) : 1 << 16);
      const std::string sobject = "Thread" + std::to_string(t + 1);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      std::size_t n = 0;
      for (; calls > 0 ? n < static_cast<std::size_t>(calls) : !stop.load(std::memory_order_relaxed); ++n) {
        if (latencies) {
          const Clock::time_point t0 = Clock::now();
          deliver(sobject);
          mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - t0).count());
        } else {
          deliver(sobject);
        }
      }
      counts[static_cast<std::size_t>(t)] = n;
    });
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  if (calls == 0) {
    std::this_thread::sleep_for(phase);
    stop.store(true);
  }
  for (std::thread& th : pool) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t total = 0;
  for (int t = 0; t < threads; ++t) {
    total += counts[static_cast<std::size_t>(t)];
    if (latencies)
      latencies->insert(latencies->end(), samples[static_cast<std::size_t>(t)].begin(),
                        samples[static_cast<std::size_t>(t)].end());
  }
  return {total, seconds};
}

// Waits until `file` holds `bytes` bytes.
void WaitForSize(const std::string& file, std::int64_t bytes) {
  while (uled_bench::FileSize(file) < bytes) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void B7_Deferred(benchmark::State& state) {
  const std::string dir = uled_bench::Scratch("b7-deferred");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText("[Global]\nPath=" + dir + "\nFileName=deferred.log\nFormat=" + kFormat + "\n");
  std::string msg;
  {
    uled::TLedger probe;
    probe.SetFormat(kFormat);
    const std::size_t fixed = probe.BuildLine(6, "Thread1", "").size() + 2;
    for (std::size_t i = 0; fixed + msg.size() < kLineBytes; ++i) msg += static_cast<char>('a' + i % 26);
  }
  uled::WriteLog(6, "Thread1", msg);  // the file and directory exist before timing

  // spdlog: an asynchronous logger on a file sink of its own, lines ending
  // with CR LF as uLed's do.
  const std::string spdFile = dir + "/spdlog.log";
  spdlog::init_thread_pool(8192, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdFile, true);
  auto spd = std::make_shared<spdlog::async_logger>("b7", sink, spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::block);
  spd->set_formatter(
      std::make_unique<spdlog::pattern_formatter>(kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
  std::int64_t spdLines = 0;
  auto spdFlush = [&] {
    spd->flush();
    WaitForSize(spdFile, spdLines * static_cast<std::int64_t>(kLineBytes));
  };

  auto sync = [&](const std::string& sobject) { uled::WriteLog(6, sobject, msg); };
  auto spdLog = [&](const std::string& sobject) { spd->info("{} : {}", sobject, msg); };

  std::vector<float> syncLat[2], defLat[2], spdLat[2];
  std::vector<double> syncThr[2], defThr[2], spdThr[2];
  unsigned round = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (int j = 0; j < 2 * 5; ++j) {
      const int k = (j + static_cast<int>(round)) % 10;
      const int ti = k / 5, threads = ti == 0 ? 2 : 4;
      switch (k % 5) {
        case 0: {
          const auto r = Run(threads, 0, kPhase, sync, &syncLat[ti]);
          syncThr[ti].push_back(static_cast<double>(r.first) / r.second);
          seconds += r.second;
          break;
        }
        case 1:
          uled::SetDeferredWriting(true);
          for (int b = 0; b < kBursts; ++b) {
            seconds += Run(threads, kBurst, kPhase, sync, &defLat[ti]).second;
            uled::FlushLog();
          }
          uled::SetDeferredWriting(false);
          break;
        case 2:
          for (int b = 0; b < kBursts; ++b) {
            seconds += Run(threads, kBurst, kPhase, spdLog, &spdLat[ti]).second;
            spdLines += threads * kBurst;
            spdFlush();
          }
          break;
        case 3: {
          uled::SetDeferredWriting(true);
          const Clock::time_point t0 = Clock::now();
          const auto r = Run(threads, 0, kThroughputPhase, sync, nullptr);
          uled::FlushLog();
          const double s = std::chrono::duration<double>(Clock::now() - t0).count();
          uled::SetDeferredWriting(false);
          defThr[ti].push_back(static_cast<double>(r.first) / s);
          seconds += s;
          break;
        }
        case 4: {
          const Clock::time_point t0 = Clock::now();
          const auto r = Run(threads, 0, kThroughputPhase, spdLog, nullptr);
          spdLines += static_cast<std::int64_t>(r.first);
          spdFlush();
          const double s = std::chrono::duration<double>(Clock::now() - t0).count();
          spdThr[ti].push_back(static_cast<double>(r.first) / s);
          seconds += s;
          break;
        }
      }
    }
    ++round;
    state.SetIterationTime(seconds);
  }
  for (int ti = 0; ti < 2; ++ti) {
    const std::string n = ti == 0 ? "2" : "4";
    state.counters["sync_p50_us_" + n] = Percentile(syncLat[ti], 0.50);
    state.counters["sync_p999_us_" + n] = Percentile(syncLat[ti], 0.999);
    state.counters["def_p50_us_" + n] = Percentile(defLat[ti], 0.50);
    state.counters["def_p999_us_" + n] = Percentile(defLat[ti], 0.999);
    state.counters["spd_p50_us_" + n] = Percentile(spdLat[ti], 0.50);
    state.counters["spd_p999_us_" + n] = Percentile(spdLat[ti], 0.999);
    state.counters["sync_lines_per_s_" + n] = uled_bench::Median(syncThr[ti]);
    state.counters["def_lines_per_s_" + n] = uled_bench::Median(defThr[ti]);
    state.counters["spd_lines_per_s_" + n] = uled_bench::Median(spdThr[ti]);
  }
  spd.reset();
  sink.reset();
  spdlog::shutdown();
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

}  // namespace

// A repetition runs 2 rounds of the phases.
BENCHMARK(B7_Deferred)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
