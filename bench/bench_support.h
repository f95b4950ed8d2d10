// Shared pieces of the benchmark program: the scratch directory, the
// allocation counter, the floor loops that issue exactly the system calls a
// write needs, and small helpers for configuration files.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace uled_bench {

// The scratch directory of this run (under $TMPDIR or /tmp), created by
// main() and removed with everything in it when the run ends.
const std::string& ScratchDir();
// ScratchDir() + "/" + name.
std::string Scratch(const std::string& name);
void MakeScratch();
// B8's four-thread run in a process of its own (caller_bench.cpp): the
// program runs it when started as `uled_bench --b8-big-run LOGGER FILE`, and
// prints its lines a second and peak memory in MB.
int B8BigRunMain(const char* logger, const char* file);
void RemoveScratch();
void RemoveTree(const std::string& path);
void WriteTextFile(const std::string& name, const std::string& content);
// Size of a file, -1 when it cannot be had.
std::int64_t FileSize(const std::string& name);

// Heap allocations made so far by the calling thread (operator new in all
// its forms is replaced by a counting one in this program).
std::uint64_t AllocationsOfThisThread();

// The system calls of one event, and nothing else: look the name up, open it
// for appending (creating it), take the exclusive lock without waiting, write
// the pre-rendered line and close. False when a call fails.
bool FloorWrite(const char* name, const char* line, std::size_t len);

// The floor of deferred writing: formats each message's line (the local
// time by strftime with milliseconds, level 6, `sobject`) into a 64 KiB
// buffer and appends the buffer to `name` (made empty first) whenever it is
// full. The seconds taken, 0 when the file cannot be opened.
double FloorStrftimeAppend(const char* name, const std::string& sobject,
                           const std::vector<std::string>& messages);

// A message that makes the default-pattern line of `level` and `sobject`
// exactly `lineBytes` long, CR LF included, on this machine and at this time
// of day (the length of the time text varies by one byte over a month).
std::string MessageForLineOf(std::size_t lineBytes, int level, const std::string& sobject);

// Loads `text` as the library's configuration (through a file in the
// scratch directory).
void LoadConfigText(const std::string& text);

double Median(std::vector<double> v);

// Times two ways of doing work side by side: each round runs a block of the
// one and a block of the other, in alternating order, so that both meet the
// same conditions on a machine that other programs share. Comparing the
// medians of the block times leaves out blocks that another program
// interrupted.
class SideBySide {
 public:
  // Runs one round; the result is the round's time in seconds.
  template <class A, class B>
  double Round(A&& a, B&& b) {
    double ta, tb;
    if (rounds_++ % 2 == 0) {
      ta = Time(a);
      tb = Time(b);
    } else {
      tb = Time(b);
      ta = Time(a);
    }
    a_.push_back(ta);
    b_.push_back(tb);
    return (ta + tb) * 1e-9;
  }
  // Median block times, in ns.
  double MedianA() const { return Median(a_); }
  double MedianB() const { return Median(b_); }
  // Sets the counters "ns" and "ref_ns" (per unit of work, a block holding
  // `units`) and "ratio".
  void Report(benchmark::State& state, double units) const;

 private:
  template <class F>
  static double Time(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  std::vector<double> a_, b_;
  unsigned rounds_ = 0;
};

}  // namespace uled_bench
