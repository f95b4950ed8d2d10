// F1 and F2: the format front. F1 times an event that no definition takes,
// through ULED_DEBUG with two arguments, against an event that three
// definitions take; F2 an accepted event through uled::Log with two
// arguments against WriteLog with the same text formatted beforehand. Both
// side by side in alternating blocks, with the heap allocations per event.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include <uled/uLed.h>

using uled_bench::AllocationsOfThisThread;
using uled_bench::Scratch;

namespace {

// The demo's five definitions, with [Global] taking the levels up to INFO
// and [Log-Debug] the debug events of the two threads: a DEBUG event from any
// other source object passes none of them. (As the demo ships it, [Global]
// takes every event.) An ERR event from Thread1 goes to Global.log,
// Thread1.log and critical.log.
std::string FilteringConfig(const std::string& dir) {
  return "[Global]\nPath=" + dir +
         "\nFileName=Global.log\nFormat=%t %l %s %c %u : %m\nRotate=None\n"
         "Levels=EMERG,ALERT,CRIT,ERR,WARN,NOTICE,INFO\n"
         "[Log-Thread1]\nFileName=Thread1.log\nSObjects=Thread1\n"
         "[Log-Thread2]\nFileName=Thread2.log\nSObjects=Thread2\n"
         "[Log-Critical]\nFileName=critical.log\nLevels=ERR,CRIT\n"
         "[Log-Debug]\nFileName=debug.log\nLevels=DEBUG\nSObjects=Thread1,Thread2\n";
}

const std::string kWord = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";  // a long argument

constexpr int kRejectedBlock = 2000;  // rejected events per timed block
constexpr int kAcceptedBlock = 4;     // accepted events per timed block

void F1_FilteredOut(benchmark::State& state) {
  const std::string dir = Scratch("f1");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText(FilteringConfig(dir));
  if (uled::LogDefs->Count() != 4 || uled::Enabled(uled::LL_DEBUG, "Parser") ||
      !uled::Enabled(uled::LL_ERR, "Thread1")) {
    state.SkipWithError("configuration not loaded");
    return;
  }
  for (int i = 0; i < 16; ++i) ULED_ERR("Thread1", "Some event {} {}", i, kWord);
  std::uint64_t rejectedAllocations = 0, rejected = 0;
  int n = 0;
  uled_bench::SideBySide pair;
  for (auto _ : state) {
    state.SetIterationTime(pair.Round(
        [&] {
          const std::uint64_t before = AllocationsOfThisThread();
          for (int i = 0; i < kRejectedBlock; ++i) ULED_DEBUG("Parser", "Some event {} {}", ++n, kWord);
          rejectedAllocations += AllocationsOfThisThread() - before;
          rejected += kRejectedBlock;
        },
        [&] {
          for (int i = 0; i < kAcceptedBlock; ++i) ULED_ERR("Thread1", "Some event {} {}", ++n, kWord);
        }));
  }
  const double a = pair.MedianA() / kRejectedBlock, b = pair.MedianB() / kAcceptedBlock;
  state.counters["ns"] = a;
  state.counters["ref_ns"] = b;
  state.counters["ratio"] = b > 0 ? a / b : 0;
  state.counters["allocs_per_event"] = static_cast<double>(rejectedAllocations) / static_cast<double>(rejected);
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

void F2_FormatFront(benchmark::State& state) {
  const std::string dir = Scratch("f2");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText("[Global]\nPath=" + dir + "\nFileName=Global.log\n");
  constexpr int kNumber = 12345;
  const std::string text = fmt::format("Some event {} {}", kNumber, kWord);
  for (int i = 0; i < 16; ++i) uled::Log(uled::LL_ERR, "Thread1", "Some event {} {}", kNumber, kWord);
  std::uint64_t allocations = 0, events = 0;
  uled_bench::SideBySide pair;
  for (auto _ : state) {
    state.SetIterationTime(pair.Round(
        [&] {
          const std::uint64_t before = AllocationsOfThisThread();
          for (int i = 0; i < kAcceptedBlock; ++i)
            uled::Log(uled::LL_ERR, "Thread1", "Some event {} {}", kNumber, kWord);
          allocations += AllocationsOfThisThread() - before;
          events += kAcceptedBlock;
        },
        [&] {
          for (int i = 0; i < kAcceptedBlock; ++i) uled::WriteLog(uled::LL_ERR, "Thread1", text);
        }));
  }
  pair.Report(state, kAcceptedBlock);
  state.counters["allocs_per_event"] = static_cast<double>(allocations) / static_cast<double>(events);
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

}  // namespace

BENCHMARK(F1_FilteredOut)->UseManualTime();
BENCHMARK(F2_FormatFront)->UseManualTime();
