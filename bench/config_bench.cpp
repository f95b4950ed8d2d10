// B6: loading configuration files with 10, 100 and 1000 "Log-" sections.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "uLed.h"

namespace {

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

void B6_LoadConfig(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const std::string name = uled_bench::Scratch("b6-" + std::to_string(sections) + ".ini");
  uled_bench::WriteTextFile(name, ConfigWithSections(sections, uled_bench::Scratch("b6-logs")));
  for (auto _ : state) uled::LoadLogConfig(name);
  if (uled::LogDefs->Count() != sections) state.SkipWithError("configuration not loaded");
  uled::LogDefs->Reset();
}

}  // namespace

BENCHMARK(B6_LoadConfig)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
