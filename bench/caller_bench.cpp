// B8: the caller's cost of a formatted event in deferred writing, uLed with
// and without capture against spdlog's asynchronous logger: the line
// "event {} of {} value {:.3f} name {}" with a 20-character string, each
// call timed alone by the time-stamp counter.
//
//   burst:      each thread logs 5 bursts of 4,000 events, the files
//               flushed between bursts;
//   sustained:  each thread logs 40,000 events in one go (more than its
//               queue holds: callers meet a writer that is behind);
//   throughput: 1 thread, bursts of 4,000 end to end (flushed); 4 threads,
//               200,000 each in one go, end to end, in a child process of
//               its own whose peak resident memory above its start is the
//               backlog's cost (the queues, the pool, the writer's buffers).
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The captured calls as a host that wants the writer's fastest path builds
// them: formats compiled in (the default build parses them in the writer).
#define ULED_COMPILED_CAPTURE
#include <uled/uLed.h>
#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kThreadCounts[] = {1, 2, 4};
constexpr int kBurst = 4000, kBursts = 5, kSustained = 40000;
constexpr int kThroughputBursts = 25, kBigPerThread = 200000;

// Nanoseconds per tick of the time-stamp counter, measured once.
double NsPerTick() {
  static const double ns = [] {
    const auto t0 = Clock::now();
    const std::uint64_t c0 = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t c1 = __rdtsc();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(c1 - c0);
  }();
  return ns;
}

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

enum class Logger { kDeferred, kCaptured, kSpdlog };
const char* Name(Logger l) { return l == Logger::kDeferred ? "uled" : l == Logger::kCaptured ? "capture" : "spdlog"; }

struct Setup {
  Logger logger;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> spd;

  explicit Setup(Logger l, const std::string& file) : logger(l) {
    if (l == Logger::kSpdlog) {
      pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
      spd = std::make_shared<spdlog::async_logger>("b8", sink, pool, spdlog::async_overflow_policy::block);
      spd->set_pattern("%Y-%m-%d %H:%M:%S.%e 6 Caller : %v");
      return;
    }
    const std::size_t slash = file.rfind('/');
    uled_bench::LoadConfigText("[Global]\nPath=" + file.substr(0, slash) + "\nFileName=" + file.substr(slash + 1) +
                               "\nFormat=%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m\n");
    uled::SetDeferredWriting(true);
    uled::SetDeferredCapture(l == Logger::kCaptured);
  }
  ~Setup() {
    if (spd) {
      spd->flush();
      spd.reset();
      pool.reset();
    } else {
      uled::FlushLog();
      uled::SetDeferredCapture(false);
      uled::SetDeferredWriting(false);
    }
  }
  void Drain() {
    if (logger == Logger::kSpdlog) {
      // The pool's queue is empty once a flush, queued behind every event, is done.
      spd->flush();
      while (pool->queue_size() != 0) std::this_thread::yield();
    } else {
      uled::FlushLog();
    }
  }
  void Log(int i, int n, const std::string& text) {
    const double value = i / 7.0;
    if (logger == Logger::kSpdlog)
      spd->info("event {} of {} value {:.3f} name {}", i, n, value, text);
    else
      ULED_INFO("Caller", "event {} of {} value {:.3f} name {}", i, n, value, text);
  }
};


// A line of /proc/self/status ("VmRSS", "VmHWM"), in kB.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

struct BigRun {
  double lines_per_s = 0;
  double peak_mb = 0;  // peak resident memory above the child's at its start
};

void RunThreads(int threads, const std::function<void(int)>& body) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
  for (auto& th : pool) th.join();
}

// The four-thread run of B8 in this process: 200,000 lines a thread in one
// go, end to end, and the peak resident memory above the process's at its
// start (clear_refs 5 sets the peak to the memory the process has now).
BigRun RunBig(Logger logger, const std::string& file) {
  const std::string text(20, 'n');
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base = StatusKb("VmRSS");
  BigRun run;
  Setup setup(logger, file);
  setup.Log(0, 0, text);
  setup.Drain();
  const auto t0 = Clock::now();
  RunThreads(4, [&](int) {
    for (int i = 0; i < kBigPerThread; ++i) setup.Log(i, kBigPerThread, text);
  });
  setup.Drain();
  run.lines_per_s = 4.0 * kBigPerThread / std::chrono::duration<double>(Clock::now() - t0).count();
  run.peak_mb = static_cast<double>(StatusKb("VmHWM") - base) / 1024.0;
  return run;
}

// Runs RunBig in a new process of this program (B8BigRunMain), which
// prints its two figures.
bool SpawnBigRun(Logger logger, const std::string& file, BigRun& run) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe", flag = "--b8-big-run", name = Name(logger), path = file;
  char* args[] = {self.data(), flag.data(), name.data(), path.data(), nullptr};
  pid_t child = -1;
  const int rc = posix_spawn(&child, self.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(out.c_str(), "%lf %lf", &run.lines_per_s, &run.peak_mb) == 2;
}

void B8_CallerCost(benchmark::State& state) {
  const std::string text(20, 'n');
  for (auto _ : state) {
    for (Logger logger : {Logger::kDeferred, Logger::kCaptured, Logger::kSpdlog}) {
      for (int threads : kThreadCounts) {
        const std::string key = std::string(Name(logger)) + "_";
        const std::string n = std::to_string(threads);
        for (const bool sustained : {false, true}) {
          const std::string file = uled_bench::Scratch(std::string("b8_") + Name(logger) + ".log");
          std::vector<std::vector<double>> lat(static_cast<std::size_t>(threads));
          {
            Setup setup(logger, file);
            setup.Log(0, 0, text);  // the file and the writer exist before timing
            setup.Drain();
            const int rounds = sustained ? 1 : kBursts;
            for (int r = 0; r < rounds; ++r) {
              RunThreads(threads, [&](int t) {
                std::vector<double>& mine = lat[static_cast<std::size_t>(t)];
                const int count = sustained ? kSustained : kBurst;
                for (int i = 0; i < count; ++i) {
                  const std::uint64_t c0 = __rdtsc();
                  setup.Log(i, count, text);
                  const std::uint64_t c1 = __rdtsc();
                  mine.push_back(static_cast<double>(c1 - c0) * NsPerTick());
                }
              });
              setup.Drain();
            }
          }
          std::vector<double> all;
          for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
          const std::string regime = sustained ? "sustained_" : "burst_";
          state.counters[key + regime + "p50_ns_" + n] = Percentile(all, 0.5);
          state.counters[key + regime + "p99_ns_" + n] = Percentile(all, 0.99);
          state.counters[key + regime + "p999_ns_" + n] = Percentile(all, 0.999);
          uled_bench::RemoveTree(file);
        }
      }
      // Throughput, end to end.
      const std::string file = uled_bench::Scratch(std::string("b8t_") + Name(logger) + ".log");
      {
        Setup setup(logger, file);
        setup.Log(0, 0, text);
        setup.Drain();
        const auto t0 = Clock::now();
        for (int r = 0; r < kThroughputBursts; ++r) {
          for (int i = 0; i < kBurst; ++i) setup.Log(i, kBurst, text);
          setup.Drain();
        }
        const double s1 = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters[std::string(Name(logger)) + "_lines_per_s_1"] = kThroughputBursts * kBurst / s1;
      }
      // Four threads in one go, in a process of its own (started without
      // copying this one's pages, so that none of them is left to be faulted
      // in again here): its peak memory is this run's alone.
      BigRun run;
      if (!SpawnBigRun(logger, file, run)) state.SkipWithError("the process of the four-thread run failed");
      state.counters[std::string(Name(logger)) + "_lines_per_s_4"] = run.lines_per_s;
      state.counters[std::string(Name(logger)) + "_peak_mb_4"] = run.peak_mb;
      uled_bench::RemoveTree(file);
    }
  }
}
BENCHMARK(B8_CallerCost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int uled_bench::B8BigRunMain(const char* logger, const char* file) {
  for (Logger l : {Logger::kDeferred, Logger::kCaptured, Logger::kSpdlog}) {
    if (std::strcmp(logger, Name(l)) != 0) continue;
    const BigRun run = RunBig(l, file);
    std::printf("%.1f %.3f\n", run.lines_per_s, run.peak_mb);
    return 0;
  }
  return 2;
}

namespace {

// The pieces of a captured call, each timed over a batch of calls (one
// thread): the level check, the stamp, the copy into the queue (the whole
// captured call less the check), and what the writer now does instead of
// the caller (formatting the message).
void B8_Pieces(benchmark::State& state) {
  const std::string text(20, 'n');
  constexpr int kBatch = 4000;
  uled_bench::LoadConfigText("[Global]\nPath=" + uled_bench::ScratchDir() +
                             "\nFileName=b8p.log\nFormat=%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m\n");
  uled::SetDeferredWriting(true);
  auto batch = [&](auto&& body) {
    std::vector<double> per_call;
    for (int r = 0; r < 25; ++r) {
      const std::uint64_t c0 = __rdtsc();
      for (int i = 0; i < kBatch; ++i) body(i);
      per_call.push_back(static_cast<double>(__rdtsc() - c0) * NsPerTick() / kBatch);
      uled::FlushLog();
    }
    return uled_bench::Median(per_call);
  };
  for (auto _ : state) {
    uled::SetDeferredCapture(true);
    state.counters["enabled_ns"] = batch([](int) { benchmark::DoNotOptimize(uled::detail::EnabledMode(6, "Caller")); });
    state.counters["stamp_ns"] = batch([](int) { benchmark::DoNotOptimize(__rdtsc()); });
    state.counters["clock_gettime_ns"] =
        batch([](int) { benchmark::DoNotOptimize(std::chrono::system_clock::now()); });
    state.counters["captured_call_ns"] = batch(
        [&](int i) { ULED_INFO("Caller", "event {} of {} value {:.3f} name {}", i, kBatch, i / 7.0, text); });
    uled::SetDeferredCapture(false);
    state.counters["deferred_call_ns"] = batch(
        [&](int i) { ULED_INFO("Caller", "event {} of {} value {:.3f} name {}", i, kBatch, i / 7.0, text); });
    fmt::memory_buffer buffer;
    state.counters["format_ns"] = batch([&](int i) {
      buffer.clear();
      fmt::format_to(fmt::appender(buffer), "event {} of {} value {:.3f} name {}", i, kBatch, i / 7.0, text);
      benchmark::DoNotOptimize(buffer.data());
    });
  }
  uled::SetDeferredWriting(false);
  uled_bench::RemoveTree(uled_bench::Scratch("b8p.log"));
}
BENCHMARK(B8_Pieces)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
