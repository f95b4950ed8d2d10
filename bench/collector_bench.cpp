// Collector outputs against a real rsyslogd on the loopback:
//   C1: one event written in the calling thread over UDP and over TCP,
//       against one appended to a file;
//   C2: deferred throughput over TCP and RELP against spdlog's asynchronous
//       logger with its tcp_sink, all to the same rsyslogd: 4 threads log
//       50000 events each, timed until rsyslogd has written the last one.
#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/tcp_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <uled/deferred.h>
#include <uled/log_def_list.h>
#include "bench_support.h"
#include "rsyslog_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the lines of a file that only grows, reading each byte once.
class LineCounter {
 public:
  explicit LineCounter(std::string file) : file_(std::move(file)) {}
  std::size_t Count() {
    FILE* f = std::fopen(file_.c_str(), "rb");
    // A file that cannot be opened leaves the count as it was, so polling may begin before the
    // collector has created it.
    if (f == nullptr) return lines_;
    std::fseek(f, static_cast<long>(offset_), SEEK_SET);
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      // Only newlines count, so a line still being written is counted once its end arrives.
      // Reading "ab\ncd" gives 1 line and offset 5; a later "\n" makes it 2 lines and offset 6.
      for (std::size_t i = 0; i < n; ++i) lines_ += buffer[i] == '\n';
      offset_ += n;
    }
    std::fclose(f);
    return lines_;
  }
  // Waits until the file has `lines` lines; false after 60 s.
  bool WaitFor(std::size_t lines) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Counts before looking at the deadline, so lines that are already there succeed at once. The
    // 2 ms sleep limits how finely the end of a run can be timed.
    while (Count() < lines) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  std::string file_;
  std::size_t offset_ = 0;
  std::size_t lines_ = 0;
};

void C1_SyncEvent(benchmark::State& state) {
  const std::string dir = uled_bench::Scratch("c1");
  // Clears what an earlier repetition may have left, so that rsyslogd starts with an empty
  // directory.
  uled_bench::RemoveTree(dir);
  uled_test::Rsyslog::Inputs in;
  in.udp = in.tcp = true;
  uled::platform::CreateDirectories(dir);
  uled_test::Rsyslog rsyslog(dir, in);
  if (!rsyslog.Start()) {
    state.SkipWithError("rsyslogd did not start");
    return;
  }
  // The order fixes the meaning of the index into ns below: 0 is the file, 1 UDP and 2 TCP.
  const std::string targets[] = {
      "FileName=" + dir + "/events.log\nFormat=%m",
      "Syslog=udp://127.0.0.1:" + std::to_string(rsyslog.udp_port()),
      "Syslog=tcp://127.0.0.1:" + std::to_string(rsyslog.tcp_port()),
  };
  constexpr int kEvents = 5000;
  const std::string msg(100, 'x');
  std::vector<double> ns[3];
  for (auto _ : state) {
    double seconds = 0;
    for (int round = 0; round < 4; ++round) {
      for (int k = 0; k < 3; ++k) {
        // Turns the starting target with each round: 0 1 2, then 1 2 0, then 2 0 1, then 0 1 2
        // again. Slow drift of the machine is thus spread over the targets, and each gets four
        // samples per iteration.
        const int t = (k + round) % 3;
        uled_bench::LoadConfigText("[Global]\nPath=\n[Log-B]\nPath=" + dir + "\nAppName=uledtest\n" +
                                   targets[t] + "\n");
        uled::WriteLog(6, "Bench", msg);  // connected (or the file made) before timing
        const auto t0 = Clock::now();
        for (int i = 0; i < kEvents; ++i) uled::WriteLog(6, "Bench", msg);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The mean cost of one event in this block: 0.05 s for 5000 events gives 10000 ns.
        ns[t].push_back(s * 1e9 / kEvents);
        // Only the timed loops add up to the iteration time; loading the configuration and the
        // first event stay out.
        seconds += s;
      }
    }
    state.SetIterationTime(seconds);
  }
  state.counters["file_ns"] = uled_bench::Median(ns[0]);
  state.counters["udp_ns"] = uled_bench::Median(ns[1]);
  state.counters["tcp_ns"] = uled_bench::Median(ns[2]);
  // The last configuration loaded still names this rsyslogd or directory, so it is reset before
  // both go away.
  uled::LogDefs->Reset();
  rsyslog.Stop();
  uled_bench::RemoveTree(dir);
}

// Runs `log(thread, n)` on 4 threads, 50000 times each, and waits until the
// collector has written every event; events per second.
template <class Log, class Flush>
double Throughput(LineCounter& counter, std::size_t& expected, const Log& log, const Flush& flush) {
  constexpr int kThreads = 4, kEvents = 50000;
  const auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&log, t] {
      for (int n = 0; n < kEvents; ++n) log(t, n);
    });
  // Joining before the flush ensures that every event has been logged when the flush is asked for.
  for (auto& w : workers) w.join();
  flush();
  // The collector's output file keeps growing from run to run, so the target is a running total:
  // 200000 after the first run, 400000 after the second. The caller has to pass the same counter
  // and total each time.
  expected += kThreads * kEvents;
  // A run that times out yields 0, which enters the caller's median like any other rate.
  if (!counter.WaitFor(expected)) return 0;
  // The time covers starting the threads, logging, flushing and the collector's writing: 200000
  // events in 2 s give 100000 per second.
  return kThreads * kEvents / std::chrono::duration<double>(Clock::now() - t0).count();
}

void C2_DeferredThroughput(benchmark::State& state) {
  const std::string dir = uled_bench::Scratch("c2");
  uled_bench::RemoveTree(dir);
  uled::platform::CreateDirectories(dir);
  uled_test::Rsyslog::Inputs in;
  in.tcp = in.relp = true;
  uled_test::Rsyslog rsyslog(dir, in);
  if (!rsyslog.Start()) {
    state.SkipWithError("rsyslogd did not start");
    return;
  }
  // One counter serves all three loggers, since they send to the same rsyslogd and their lines end
  // up in the same file.
  LineCounter counter(rsyslog.out_file());
  std::size_t expected = 0;
  const std::string msg(100, 'x');
  const std::string host = uled::platform::ComputerName();

  // A queue of 8192 entries with one worker thread. The logger below blocks when it is full;
  // dropping events instead would leave the line count short and make WaitFor run into its
  // deadline.
  spdlog::init_thread_pool(8192, 1);
  spdlog::sinks::tcp_sink_config config("127.0.0.1", rsyslog.tcp_port());
  auto sink = std::make_shared<spdlog::sinks::tcp_sink_mt>(config);
  auto spd = std::make_shared<spdlog::async_logger>("c2", sink, spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::block);
  // An RFC 5424 message per line, as rsyslogd's TCP input takes them.
  spd->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "<14>1 %Y-%m-%dT%H:%M:%S.%f%z " + host + " uledtest-spd %P Bench - %v",
      spdlog::pattern_time_type::local));

  const std::string urls[] = {"tcp://127.0.0.1:" + std::to_string(rsyslog.tcp_port()),
                              "relp://127.0.0.1:" + std::to_string(rsyslog.relp_port())};
  // Both log functions build the same text, the 100-byte message followed by thread and event
  // number, so the loggers carry equal payloads.
  auto uled_log = [&msg](int t, int n) {
    uled::WriteLog(6, "Bench", msg + std::to_string(t) + " " + std::to_string(n));
  };
  auto spd_log = [&](int t, int n) { spd->info("{}{} {}", msg, t, n); };
  std::vector<double> rate[3];
  for (auto _ : state) {
    double seconds = 0;
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < 3; ++k) {
        // The first round runs 0 1 2 and the second 1 2 0, where 0 is TCP, 1 is RELP and 2 is
        // spdlog.
        const int which = (k + round) % 3;
        // This clock also covers loading the configuration and switching modes, and feeds only the
        // iteration time; the rates come from the clock inside Throughput.
        const auto t0 = Clock::now();
        if (which < 2) {
          uled_bench::LoadConfigText("[Global]\nPath=\n[Log-B]\nAppName=uledtest\nSyslog=" + urls[which] +
                                     "\n");
          uled::SetDeferredWriting(true);
          rate[which].push_back(Throughput(counter, expected, uled_log, [] { uled::FlushLog(); }));
          // By now Throughput has waited for the collector, so the mode is switched off and the
          // definitions are reset before the next logger has its turn.
          uled::SetDeferredWriting(false);
          uled::LogDefs->Reset();
        } else {
          rate[2].push_back(Throughput(counter, expected, spd_log, [&] { spd->flush(); }));
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      }
    }
    state.SetIterationTime(seconds);
  }
  // Two rounds give two rates per logger, and Median then picks the higher: 90000 and 110000
  // report 110000.
  state.counters["tcp_per_s"] = uled_bench::Median(rate[0]);
  state.counters["relp_per_s"] = uled_bench::Median(rate[1]);
  state.counters["spd_tcp_per_s"] = uled_bench::Median(rate[2]);
  // The logger and sink handles are released first, then spdlog drops its thread pool, and only
  // after that does the rsyslogd at the other end stop.
  spd.reset();
  sink.reset();
  spdlog::shutdown();
  rsyslog.Stop();
  uled_bench::RemoveTree(dir);
}

}  // namespace

// One iteration is enough because the body loops over its own rounds; each of the three
// repetitions calls the function anew, with a fresh rsyslogd.
BENCHMARK(C1_SyncEvent)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(C2_DeferredThroughput)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
