// B2: the write path of one ledger, and B3: routing through the demo's five
// definitions, each side by side with a floor loop that issues exactly the
// same system calls with pre-rendered lines. Also the cost of a definition that rejects
// an event, and the heap allocations per event.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include <uled/uLed.h>

using uled_bench::AllocationsOfThisThread;
using uled_bench::Scratch;

namespace {

constexpr std::size_t kEventBytes = 100;  // one line with its CR LF
const std::string kSObject = "Thread1";

void ReportAllocations(benchmark::State& state, std::uint64_t allocations, std::uint64_t events) {
  state.counters["allocs_per_event"] = static_cast<double>(allocations) / static_cast<double>(events);
}

constexpr int kBlock2 = 8;  // events per timed block

// One ledger writing 100-byte events, side by side with the floor: the same
// system calls with the line rendered beforehand.
void B2_WritePath(benchmark::State& state) {
  const std::string name = Scratch("b2-ledger.log");
  const std::string floorName = Scratch("b2-floor.log");
  unlink(name.c_str());
  unlink(floorName.c_str());
  uled::TLedger ledger(name);
  const std::string msg = uled_bench::MessageForLineOf(kEventBytes, 3, kSObject);
  const std::string line = ledger.BuildLine(3, kSObject, msg) + "\r\n";
  for (int i = 0; i < 16; ++i) ledger.Log(3, kSObject, msg);  // buffers reach their size
  std::uint64_t allocations = 0, events = 0;
  bool ok = true;
  uled_bench::SideBySide pair;
  for (auto _ : state) {
    state.SetIterationTime(pair.Round(
        [&] {
          const std::uint64_t before = AllocationsOfThisThread();
          for (int i = 0; i < kBlock2; ++i) ledger.Log(3, kSObject, msg);
          allocations += AllocationsOfThisThread() - before;
          events += kBlock2;
        },
        [&] {
          for (int i = 0; i < kBlock2; ++i)
            ok = uled_bench::FloorWrite(floorName.c_str(), line.data(), line.size()) && ok;
        }));
  }
  if (!ok) state.SkipWithError("floor write failed");
  pair.Report(state, kBlock2);
  ReportAllocations(state, allocations, events);
  unlink(name.c_str());
  unlink(floorName.c_str());
}

// The demo's configuration, writing into the scratch directory.
std::string DemoConfig(const std::string& dir) {
  return "[Global]\n"
         "Path=" +
         dir +
         "\n"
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

constexpr int kBlock3 = 4;  // events per timed block

// An event of level 3 (ERR) from Thread1 goes to Global.log, Thread1.log and
// critical.log; side by side with the floor doing the same for three files.
void B3_Routing(benchmark::State& state) {
  const std::string dir = Scratch("b3-routing");
  const std::string floorDir = Scratch("b3-floor");
  uled_bench::RemoveTree(dir);
  uled_bench::RemoveTree(floorDir);
  mkdir(floorDir.c_str(), 0777);
  uled_bench::LoadConfigText(DemoConfig(dir));
  if (uled::LogDefs->Count() != 4) {
    state.SkipWithError("configuration not loaded");
    return;
  }
  const std::string msg = uled_bench::MessageForLineOf(kEventBytes, 3, kSObject);
  const std::vector<std::string> names = {floorDir + "/Global.log", floorDir + "/Thread1.log",
                                          floorDir + "/critical.log"};
  uled::TLedger probe;
  const std::string line = probe.BuildLine(3, kSObject, msg) + "\r\n";
  for (int i = 0; i < 16; ++i) uled::WriteLog(3, kSObject, msg);
  std::uint64_t allocations = 0, events = 0;
  bool ok = true;
  uled_bench::SideBySide pair;
  for (auto _ : state) {
    state.SetIterationTime(pair.Round(
        [&] {
          const std::uint64_t before = AllocationsOfThisThread();
          for (int i = 0; i < kBlock3; ++i) uled::WriteLog(3, kSObject, msg);
          allocations += AllocationsOfThisThread() - before;
          events += kBlock3;
        },
        [&] {
          for (int i = 0; i < kBlock3; ++i)
            for (const std::string& name : names)
              ok = uled_bench::FloorWrite(name.c_str(), line.data(), line.size()) && ok;
        }));
  }
  if (!ok) state.SkipWithError("floor write failed");
  pair.Report(state, kBlock3);
  ReportAllocations(state, allocations, events);
  uled::LogDefs->Reset();
  uled_bench::RemoveTree(dir);
  uled_bench::RemoveTree(floorDir);
}

// A definition whose source-object filter of 100 names does not hold the
// event's: only the filter test runs.
void B3_Reject(benchmark::State& state) {
  uled::TLogDef def;
  std::string names;
  for (int i = 0; i < 100; ++i)
    names += (i ? "," : "") + std::string("Object") + std::to_string(1000 + i * 7);
  def.SetSObjects(names);
  const std::string sobject = "Object1351";  // sorts among the names, is none of them
  const std::string none, msg = "Some event 12345";
  const std::uint64_t before = AllocationsOfThisThread();
  for (auto _ : state) def.Log(3, sobject, none, none, msg);
  ReportAllocations(state, AllocationsOfThisThread() - before,
                    static_cast<std::uint64_t>(state.iterations()));
  if (def.Ledger().Msg() == msg) state.SkipWithError("the definition accepted the event");
}

}  // namespace

BENCHMARK(B2_WritePath)->UseManualTime();
BENCHMARK(B3_Routing)->UseManualTime();
BENCHMARK(B3_Reject);
