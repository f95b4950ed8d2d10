// B7 in two regimes: deferred writing end to end, against spdlog's
// asynchronous logger and against a floor, with 1, 2 and 4 threads on one
// file. Every message (120 bytes, each different) is made before the clock
// starts; a run's time goes from the first call until the last line is in
// the file (FlushLog for uLed; for spdlog, until the file has every byte).
//
//   burst:     each thread logs its share of 6000 lines, which fits every
//              queue here (uLed's 8192 lines per thread, spdlog's 8192
//              slots); every call is also timed in separate runs, for the
//              caller's median and 99.9th percentile;
//   sustained: each thread logs 4 x 8192 lines, four times what its uLed
//              queue holds, so callers meet full queues.
//
// spdlog runs twice: with as many slots as uLed's queues hold in all
// (threads x 8192, "same memory") and with its default of 8192.
//
// The floor: one thread formats the same line with strftime (the broken-down
// time taken once a second) and appends it in 64 KiB writes, nothing else.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMessageBytes = 120;
constexpr std::size_t kQueueLines = 8192;  // uLed's default per thread; spdlog's default slots
constexpr int kBurstLines = 6000;          // in all, split among the threads
constexpr int kSustainedPerThread = 4 * static_cast<int>(kQueueLines);
constexpr int kRounds = 3;
const char* const kFormat = "%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m";
const char* const kSpdlogPattern = "%Y-%m-%d %H:%M:%S.%e 6 %v";  // the same line
const int kThreadCounts[] = {1, 2, 4};

// Each thread's messages, all different, made before any clock starts.
std::vector<std::vector<std::string>> MakeMessages(int threads, int per_thread) {
  std::vector<std::vector<std::string>> all(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    std::vector<std::string>& mine = all[static_cast<std::size_t>(t)];
    mine.reserve(static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i) {
      char head[32];
      const int n = std::snprintf(head, sizeof head, "t%d seq %08d ", t, i);
      std::string msg(head, static_cast<std::size_t>(n));
      for (std::size_t k = 0; msg.size() < kMessageBytes; ++k) msg += static_cast<char>('a' + (i + k) % 26);
      mine.push_back(std::move(msg));
    }
  }
  return all;
}

double Percentile(std::vector<float>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Runs the threads over their messages: `deliver(sobject, message)` for each,
// timed one by one into `latencies` when given; then `drain()`, which returns
// once every line is in the file. The seconds from the start to the drain's
// end.
template <class Deliver, class Drain>
double Run(const std::vector<std::vector<std::string>>& messages, const Deliver& deliver, const Drain& drain,
           std::vector<float>* latencies) {
  const int threads = static_cast<int>(messages.size());
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const std::vector<std::string>& mine = messages[static_cast<std::size_t>(t)];
      std::vector<float>& times = samples[static_cast<std::size_t>(t)];
      if (latencies) times.reserve(mine.size());
      const std::string sobject = "Thread" + std::to_string(t + 1);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      if (latencies) {
        for (const std::string& m : mine) {
          const Clock::time_point t0 = Clock::now();
          deliver(sobject, m);
          times.push_back(std::chrono::duration<float, std::micro>(Clock::now() - t0).count());
        }
      } else {
        for (const std::string& m : mine) deliver(sobject, m);
      }
    });
  while (ready.load() < threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& th : pool) th.join();
  drain();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (latencies)
    for (const std::vector<float>& s : samples) latencies->insert(latencies->end(), s.begin(), s.end());
  return seconds;
}

std::size_t Lines(const std::vector<std::vector<std::string>>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m.size();
  return n;
}

// An asynchronous spdlog logger on a file of its own, with `slots` in its
// queue (blocking when full), lines ending with CR LF as uLed's do.
struct Spdlog {
  Spdlog(const std::string& file_name, std::size_t slots) : file(file_name) {
    pool = std::make_shared<spdlog::details::thread_pool>(slots, 1);
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
    logger = std::make_shared<spdlog::async_logger>("b7r", sink, pool, spdlog::async_overflow_policy::block);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
  }
  ~Spdlog() {
    logger.reset();
    sink.reset();
    pool.reset();  // joins its worker
  }
  // Until the file holds every byte logged so far.
  void Drain() {
    logger->flush();
    while (uled_bench::FileSize(file) < bytes) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::string file;
  std::int64_t bytes = 0;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
  std::shared_ptr<spdlog::async_logger> logger;
};

enum Logger { kUled, kSpdSame, kSpdDefault, kLoggers };
const char* const kLoggerNames[] = {"uled", "spd_same", "spd_default"};

void B7_Regimes(benchmark::State& state) {
  const std::string dir = uled_bench::Scratch("b7-regimes");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText("[Global]\nPath=" + dir + "\nFileName=uled.log\nFormat=" + kFormat + "\n");
  uled::WriteLog(6, "Thread1", "start");  // the file and directory exist before timing
  const std::size_t line_bytes = [] {
    uled::TLedger probe;
    probe.SetFormat(kFormat);
    return probe.BuildLine(6, "Thread1", std::string(kMessageBytes, 'x')).size() + 2;
  }();

  // [logger][regime][thread count index]
  std::vector<double> rate[kLoggers][2][3];
  std::vector<float> lat[kLoggers][3];
  std::vector<double> floor_rate;
  double total_seconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int ti = 0; ti < 3; ++ti) {
        const int threads = kThreadCounts[ti];
        const auto burst = MakeMessages(threads, kBurstLines / threads);
        const auto sustained = MakeMessages(threads, kSustainedPerThread);
        for (int regime = 0; regime < 2; ++regime) {
          const auto& messages = regime == 0 ? burst : sustained;
          const double lines = static_cast<double>(Lines(messages));
          for (int l = 0; l < kLoggers; ++l) {
            const int logger = (l + round + ti) % kLoggers;  // turning order
            if (logger == kUled) {
              uled::SetDeferredWriting(true);
              auto deliver = [](const std::string& s, const std::string& m) { uled::WriteLog(6, s, m); };
              auto drain = [] { uled::FlushLog(); };
              const double s = Run(messages, deliver, drain, nullptr);
              rate[kUled][regime][ti].push_back(lines / s);
              total_seconds += s;
              if (regime == 0) total_seconds += Run(messages, deliver, drain, &lat[kUled][ti]);
              uled::SetDeferredWriting(false);
            } else {
              const std::size_t slots =
                  logger == kSpdSame ? kQueueLines * static_cast<std::size_t>(threads) : kQueueLines;
              Spdlog spd(dir + "/spdlog-" + std::to_string(logger) + ".log", slots);
              auto deliver = [&](const std::string& s, const std::string& m) {
                spd.logger->info("{} : {}", s, m);
              };
              auto drain = [&] {
                spd.bytes += static_cast<std::int64_t>(lines) * static_cast<std::int64_t>(line_bytes);
                spd.Drain();
              };
              const double s = Run(messages, deliver, drain, nullptr);
              rate[logger][regime][ti].push_back(lines / s);
              total_seconds += s;
              if (regime == 0) total_seconds += Run(messages, deliver, drain, &lat[logger][ti]);
            }
          }
        }
      }
      const std::string floor_file = dir + "/floor.log";
      const double floor_lines = static_cast<double>(kSustainedPerThread);
      const double s = uled_bench::FloorStrftimeAppend(floor_file.c_str(), "Thread1",
                                                       MakeMessages(1, kSustainedPerThread)[0]);
      floor_rate.push_back(floor_lines / s);
      total_seconds += s;
    }
    state.SetIterationTime(total_seconds);
    total_seconds = 0;
  }
  for (int l = 0; l < kLoggers; ++l)
    for (int ti = 0; ti < 3; ++ti) {
      const std::string n = std::to_string(kThreadCounts[ti]);
      const std::string name = kLoggerNames[l];
      state.counters[name + "_burst_lines_per_s_" + n] = uled_bench::Median(rate[l][0][ti]);
      state.counters[name + "_sustained_lines_per_s_" + n] = uled_bench::Median(rate[l][1][ti]);
      state.counters[name + "_p50_us_" + n] = Percentile(lat[l][ti], 0.50);
      state.counters[name + "_p999_us_" + n] = Percentile(lat[l][ti], 0.999);
    }
  state.counters["floor_lines_per_s"] = uled_bench::Median(floor_rate);
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

}  // namespace

BENCHMARK(B7_Regimes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
