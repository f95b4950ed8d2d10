// B1: rendering one line through a compiled pattern, side by side with a
// plain baseline that renders the default line with localtime_r, strftime
// and snprintf.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include <uled/ledger.h>

namespace {

const std::string kSObject = "Thread1";
const std::string kMsg = "Some event 12345";
constexpr uled::TLogLevel kLevel = 3;
constexpr int kBlock = 64;  // lines per timed block

// The default line "mmm d hh:mm:ss LEVEL SOBJECT COMPUTER USER : MSG",
// rendered the plain way: the clock, localtime_r and two formatting calls.
std::string BaselineLine(int level, const std::string& sobject, const std::string& computer,
                         const std::string& user, const std::string& msg) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  char buf[1024];
  const std::size_t n = strftime(buf, sizeof buf, "%b %-d %H:%M:%S", &parts);
  const int m = std::snprintf(buf + n, sizeof buf - n, " %d %s %s %s : %s", level, sobject.c_str(),
                              computer.c_str(), user.c_str(), msg.c_str());
  return std::string(buf, n + static_cast<std::size_t>(m));
}

void B1_Render(benchmark::State& state, const char* pattern) {
  uled::TLedger ledger;
  ledger.SetFormat(pattern);
  {
    // The baseline renders what the default pattern renders (read within
    // one second).
    uled::TLedger plain;
    std::string ours, base;
    for (int i = 0; i < 3 && (i == 0 || ours != base); ++i) {
      ours = plain.BuildLine(kLevel, kSObject, kMsg);
      base = BaselineLine(kLevel, kSObject, plain.ComputerName, plain.UserName, kMsg);
    }
    if (ours != base) {
      state.SkipWithError(("baseline differs: [" + base + "] vs [" + ours + "]").c_str());
      return;
    }
  }
  uled_bench::SideBySide pair;
  for (auto _ : state) {
    state.SetIterationTime(pair.Round(
        [&] {
          for (int i = 0; i < kBlock; ++i) {
            std::string line = ledger.BuildLine(kLevel, kSObject, kMsg);
            benchmark::DoNotOptimize(line.data());
          }
        },
        [&] {
          for (int i = 0; i < kBlock; ++i) {
            std::string line = BaselineLine(kLevel, kSObject, ledger.ComputerName, ledger.UserName, kMsg);
            benchmark::DoNotOptimize(line.data());
          }
        }));
  }
  pair.Report(state, kBlock);
}

}  // namespace

BENCHMARK_CAPTURE(B1_Render, default, "%t %l %s %c %u : %m")->UseManualTime();
BENCHMARK_CAPTURE(B1_Render, all_fields, "%t [%l] %s@%c/%u : %m %x")->UseManualTime();
BENCHMARK_CAPTURE(B1_Render, custom_time, "%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s %c %u : %m")->UseManualTime();
