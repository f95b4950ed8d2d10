// B2: the write path of one ledger, and B3: routing through the demo's five
// definitions, each beside a floor loop that issues exactly the same system
// calls with pre-rendered lines. Also the cost of a definition that rejects
// an event, and the heap allocations per event.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "uLed.h"

using uled_bench::AllocationsOfThisThread;
using uled_bench::Scratch;

namespace {

constexpr std::size_t kEventBytes = 100;  // one line with its CR LF
const std::string kSObject = "Thread1";

void ReportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_event"] = benchmark::Counter(
      static_cast<double>(AllocationsOfThisThread() - before) / static_cast<double>(state.iterations()));
}

void B2_Ledger(benchmark::State& state) {
  const std::string name = Scratch("b2-ledger.log");
  unlink(name.c_str());
  uled::TLedger ledger(name);
  const std::string msg = uled_bench::MessageForLineOf(kEventBytes, 3, kSObject);
  for (int i = 0; i < 16; ++i) ledger.Log(3, kSObject, msg);  // buffers reach their size
  const std::uint64_t before = AllocationsOfThisThread();
  for (auto _ : state) ledger.Log(3, kSObject, msg);
  ReportAllocations(state, before);
  unlink(name.c_str());
}

void B2_Floor(benchmark::State& state) {
  const std::string name = Scratch("b2-floor.log");
  unlink(name.c_str());
  uled::TLedger ledger;
  const std::string line =
      ledger.BuildLine(3, kSObject, uled_bench::MessageForLineOf(kEventBytes, 3, kSObject)) + "\r\n";
  for (auto _ : state)
    if (!uled_bench::FloorWrite(name.c_str(), line.data(), line.size())) state.SkipWithError("floor write failed");
  unlink(name.c_str());
}

// The demo's configuration, writing into the scratch directory.
std::string DemoConfig(const std::string& dir) {
  return "[Global]\n"
         "Path=" + dir + "\n"
         "FileName=Global.log\n"
         "Format=%t %l %s %c %u : %m\n"
         "Rotate=None\n"
         "\n"
         "[Log-Thread1]\n"
         "FileName=Thread1.log\n"
         "SObjects=Thread1\n"
         "\n"
         "[Log-Thread2]\n"
         "FileName=Thread2.log\n"
         "SObjects=Thread2\n"
         "\n"
         "[Log-Critical]\n"
         "FileName=critical.log\n"
         "Levels=ERR,CRIT\n"
         "\n"
         "[Log-Debug]\n"
         "FileName=debug.log\n"
         "Levels=DEBUG\n";
}

// An event of level 3 (ERR) from Thread1 goes to Global.log, Thread1.log and
// critical.log.
void B3_Routing(benchmark::State& state) {
  const std::string dir = Scratch("b3-routing");
  uled_bench::RemoveTree(dir);
  uled_bench::LoadConfigText(DemoConfig(dir));
  if (uled::LogDefs->Count() != 4) {
    state.SkipWithError("configuration not loaded");
    return;
  }
  const std::string msg = uled_bench::MessageForLineOf(kEventBytes, 3, kSObject);
  for (int i = 0; i < 16; ++i) uled::WriteLog(3, kSObject, msg);
  const std::uint64_t before = AllocationsOfThisThread();
  for (auto _ : state) uled::WriteLog(3, kSObject, msg);
  ReportAllocations(state, before);
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
}

void B3_Floor(benchmark::State& state) {
  const std::string dir = Scratch("b3-floor");
  uled_bench::RemoveTree(dir);
  mkdir(dir.c_str(), 0777);
  const std::vector<std::string> names = {dir + "/Global.log", dir + "/Thread1.log", dir + "/critical.log"};
  uled::TLedger ledger;
  const std::string line =
      ledger.BuildLine(3, kSObject, uled_bench::MessageForLineOf(kEventBytes, 3, kSObject)) + "\r\n";
  for (auto _ : state)
    for (const std::string& name : names)
      if (!uled_bench::FloorWrite(name.c_str(), line.data(), line.size())) state.SkipWithError("floor write failed");
  uled_bench::RemoveTree(dir);
}

// A definition whose source-object filter of 100 names does not hold the
// event's: only the filter test runs.
void B3_Reject(benchmark::State& state) {
  uled::TLogDef def;
  std::string names;
  for (int i = 0; i < 100; ++i) names += (i ? "," : "") + std::string("Object") + std::to_string(1000 + i * 7);
  def.SetSObjects(names);
  const std::string sobject = "Object1351";  // sorts among the names, is none of them
  const std::string none, msg = "Some event 12345";
  const std::uint64_t before = AllocationsOfThisThread();
  for (auto _ : state) def.Log(3, sobject, none, none, msg);
  ReportAllocations(state, before);
  if (def.Ledger().Msg() == msg) state.SkipWithError("the definition accepted the event");
}

}  // namespace

BENCHMARK(B2_Ledger);
BENCHMARK(B2_Floor);
BENCHMARK(B3_Routing);
BENCHMARK(B3_Floor);
BENCHMARK(B3_Reject);
