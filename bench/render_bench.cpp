// B1: rendering one line through a compiled pattern, beside a plain baseline
// that renders the default line with localtime_r, strftime and snprintf.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "ledger.h"

namespace {

const std::string kSObject = "Thread1";
const std::string kMsg = "Some event 12345";
constexpr uled::TLogLevel kLevel = 3;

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
  for (auto _ : state) {
    std::string line = ledger.BuildLine(kLevel, kSObject, kMsg);
    benchmark::DoNotOptimize(line.data());
  }
}

void B1_Baseline(benchmark::State& state) {
  uled::TLedger ledger;  // for the same user and computer names
  // Both renderings must give the same text (read within one second).
  std::string ours, plain;
  for (int i = 0; i < 3; ++i) {
    ours = ledger.BuildLine(kLevel, kSObject, kMsg);
    plain = BaselineLine(kLevel, kSObject, ledger.ComputerName, ledger.UserName, kMsg);
    if (ours == plain) break;
  }
  if (ours != plain) {
    state.SkipWithError(("baseline differs: [" + plain + "] vs [" + ours + "]").c_str());
    return;
  }
  for (auto _ : state) {
    std::string line = BaselineLine(kLevel, kSObject, ledger.ComputerName, ledger.UserName, kMsg);
    benchmark::DoNotOptimize(line.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(B1_Render, default, "%t %l %s %c %u : %m");
BENCHMARK_CAPTURE(B1_Render, all_fields, "%t [%l] %s@%c/%u : %m %x");
BENCHMARK_CAPTURE(B1_Render, custom_time, "%t{yyyy-mm-dd hh:nn:ss.zzz} %l %s %c %u : %m");
BENCHMARK(B1_Baseline);
