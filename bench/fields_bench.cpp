// F3: an event with 4 named fields. The caller's time per event of
// ULED_INFO with 4 fields (rendered by %K into the line), side by side with
// the same macro and the same 4 values as positional arguments (no fields),
// and with spdlog formatting the same 4 values into its message: written at
// once (spdlog's file sink, which keeps its file open) and deferred
// (spdlog's asynchronous logger). Counters: ns (fields), ref_ns (positional),
// spd_ns, per event, for each mode.
#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include <uled/uLed.h>

namespace {

constexpr int kBlock = 64;  // events per timed block

template <class F>
double BlockNs(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBlock; ++i) f(i);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBlock;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void F3_Fields(benchmark::State& state) {
  const bool deferred = state.range(0) != 0;
  const std::string dir = uled_bench::Scratch(deferred ? "f3-deferred" : "f3-direct");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText("[Global]\nPath=" + dir +
                             "\nFileName=fields.log\nFormat=%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m %K\n");
  uled::SetDeferredWriting(deferred);
  const std::string customer = "Ann Lee";
  std::shared_ptr<spdlog::logger> spd;
  if (deferred) {
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spdlog.log", true);
    spd = std::make_shared<spdlog::async_logger>("f3", sink, spdlog::thread_pool(),
                                                 spdlog::async_overflow_policy::block);
  } else {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spdlog.log", true);
    spd = std::make_shared<spdlog::logger>("f3", sink);
  }
  spd->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%d %H:%M:%S.%e %l %n : %v",
                                                                 spdlog::pattern_time_type::local, "\r\n"));
  std::vector<double> fields, positional, reference;
  unsigned round = 0;
  for (auto _ : state) {
    double f = 0, p = 0, s = 0;
    auto with_fields = [&] {
      f = BlockNs([&](int i) {
        ULED_INFO("Orders", "order {order_id} paid, {amount} EUR by {customer} ({first})", fmt::arg("order_id", i),
                  fmt::arg("amount", 12.5), fmt::arg("customer", customer), fmt::arg("first", true));
      });
    };
    auto without = [&] {
      p = BlockNs([&](int i) { ULED_INFO("Orders", "order {} paid, {} EUR by {} ({})", i, 12.5, customer, true); });
    };
    auto spdlog_block = [&] {
      s = BlockNs([&](int i) { spd->info("order {} paid, {} EUR by {} ({})", i, 12.5, customer, true); });
    };
    // Each round in another order, so that none always comes first.
    switch (round++ % 3) {
      case 0: with_fields(), without(), spdlog_block(); break;
      case 1: without(), spdlog_block(), with_fields(); break;
      default: spdlog_block(), with_fields(), without(); break;
    }
    fields.push_back(f);
    positional.push_back(p);
    reference.push_back(s);
    state.SetIterationTime((f + p + s) * kBlock * 1e-9);
    // Deferred: the queues are drained between rounds, so that every block
    // finds room.
    if (deferred && round % 16 == 0) {
      uled::FlushLog();
      spd->flush();
    }
  }
  uled::FlushLog();
  spd->flush();
  uled::SetDeferredWriting(false);
  state.counters["ns"] = Median(fields);
  state.counters["ref_ns"] = Median(positional);
  state.counters["spd_ns"] = Median(reference);
  spd.reset();
  spdlog::shutdown();
  uled_bench::RemoveTree(dir);
}

}  // namespace

BENCHMARK(F3_Fields)->Arg(0)->Arg(1)->Iterations(400)->UseManualTime();
