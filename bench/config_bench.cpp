// B6: loading configuration files with 10, 100 and 1000 "Log-" sections.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include <uled/uLed.h>

namespace {

// The index keeps names distinct between sections: i = 7 gives [Log-Def7] with def7.log, Thread7
// and Worker7. The caller relies on n sections giving a list of n definitions, with [Global] not
// counted.
std::string ConfigWithSections(int n, const std::string& dir) {
  std::string text = "[Global]\nPath=" + dir + "\nFileName=Global.log\nRotate=Daily\n\n";
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    text += "[Log-Def" + id + "]\n";
    text += "FileName=def" + id + ".log\n";
    text += "Format=%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s : %m\n";
    text += "SObjects=Thread" + id + ",Worker" + id + "\n";
    text += "Levels=ERR,CRIT,WARN\n\n";
  }
  return text;
}

// Each round loads the three files one after the other, in turning order,
// so that the three sizes meet the same conditions.
void B6_LoadConfig(benchmark::State& state) {
  const int sizes[] = {10, 100, 1000};
  std::string names[3];
  std::vector<double> times[3];
  for (int k = 0; k < 3; ++k) {
    names[k] = uled_bench::Scratch("b6-" + std::to_string(sizes[k]) + ".ini");
    // Written once, before any timing, so the loop measures loading alone.
    uled_bench::WriteTextFile(names[k], ConfigWithSections(sizes[k], uled_bench::Scratch("b6-logs")));
  }
  bool ok = true;
  unsigned round = 0;
  for (auto _ : state) {
    double total = 0;
    for (int j = 0; j < 3; ++j) {
      // Round 0 loads 10, 100, 1000 sections, round 1 loads 100, 1000, 10.
      const int k = (j + static_cast<int>(round)) % 3;
      uled::LogDefs->Reset();  // each load starts from the same list
      const auto t0 = std::chrono::steady_clock::now();
      uled::LoadLogConfig(names[k]);
      const double ns =
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      times[k].push_back(ns);
      total += ns;
      // Checked after the clock has stopped; one wrong count in any round marks the whole run as
      // failed.
      ok = ok && uled::LogDefs->Count() == sizes[k];
    }
    ++round;
    state.SetIterationTime(total * 1e-9);
  }
  if (!ok) state.SkipWithError("configuration not loaded");
  for (int k = 0; k < 3; ++k) state.counters["ns_" + std::to_string(sizes[k])] = uled_bench::Median(times[k]);
  // Compares 1000 sections with 100, so a cost that grows linearly comes out near 10: 5 ms against
  // 0.5 ms.
  state.counters["ratio"] = uled_bench::Median(times[2]) / uled_bench::Median(times[1]);
  uled::LogDefs->Reset();
}

}  // namespace

// The iteration count is left to the library, which goes by the summed load time reported in each
// round.
BENCHMARK(B6_LoadConfig)->UseManualTime()->Unit(benchmark::kMillisecond);
