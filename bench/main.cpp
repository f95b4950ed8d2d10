// The benchmark program: runs the suite with repetitions interleaved at
// random, then prints each ratio against its target, one per line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Keeps the median of every benchmark (time per iteration in ns, and its
// counters) as the console reporter prints them.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double ns = 0;     // wall-clock time per iteration
    double cpuNs = 0;  // CPU time of the benchmark's thread per iteration
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.error_occurred) {
        errors_.push_back(name + ": " + run.error_message);
        continue;
      }
      // Without repetitions the single run stands for the median.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && !(run.run_type == Run::RT_Iteration && run.repetitions <= 1)) continue;
      Result& r = results_[name];
      r.ns = run.GetAdjustedRealTime() * NsPerUnit(run.time_unit);
      r.cpuNs = run.GetAdjustedCPUTime() * NsPerUnit(run.time_unit);
      for (const auto& c : run.counters) r.counters[c.first] = c.second.value;
    }
  }

  const Result* Find(const std::string& name) const {
    const auto it = results_.find(name);
    return it == results_.end() ? nullptr : &it->second;
  }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  static double NsPerUnit(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1;
  }

  std::map<std::string, Result> results_;
  std::vector<std::string> errors_;
};

class Summary {
 public:
  explicit Summary(const SummaryReporter& r) : r_(r) {}

  double Ns(const std::string& name) {
    const SummaryReporter::Result* res = r_.Find(name);
    if (res == nullptr) Missing(name);
    return res ? res->ns : 0;
  }
  double CpuNs(const std::string& name) {
    const SummaryReporter::Result* res = r_.Find(name);
    if (res == nullptr) Missing(name);
    return res ? res->cpuNs : 0;
  }
  double Counter(const std::string& name, const std::string& counter) {
    const SummaryReporter::Result* res = r_.Find(name);
    if (res == nullptr || res->counters.count(counter) == 0) {
      Missing(name + " " + counter);
      return 0;
    }
    return res->counters.at(counter);
  }

  // Prints "LABEL: TEXT (target ...) OK|MISSED".
  void AtMost(const std::string& label, double value, double limit, const char* unit, const std::string& detail) {
    Line(label, value, unit, detail, "<=", limit, value <= limit);
  }
  void AtLeast(const std::string& label, double value, double limit, const char* unit, const std::string& detail) {
    Line(label, value, unit, detail, ">=", limit, value >= limit);
  }
  void Below(const std::string& label, double value, double limit, const char* unit, const std::string& detail) {
    Line(label, value, unit, detail, "<", limit, value < limit);
  }
  void Info(const std::string& text) {
    if (!TakeMissing(text.substr(0, text.find(':')))) std::printf("%s\n", text.c_str());
  }

  int Missed() const { return missed_; }
  int NotMeasured() const { return notMeasured_; }

 private:
  // A line whose benchmarks did not run (filtered out, or failed) says so.
  void Missing(const std::string&) { missing_ = true; }
  bool TakeMissing(const std::string& label) {
    if (!missing_) return false;
    std::printf("%s: not measured\n", label.c_str());
    missing_ = false;
    ++notMeasured_;
    return true;
  }
  void Line(const std::string& label, double value, const char* unit, const std::string& detail, const char* op,
            double limit, bool ok) {
    if (TakeMissing(label)) return;
    std::printf("%s: %.2f%s%s (target %s %.2f%s) %s\n", label.c_str(), value, unit, detail.c_str(), op, limit,
                unit, ok ? "OK" : "MISSED");
    if (!ok) ++missed_;
  }

  const SummaryReporter& r_;
  int missed_ = 0;
  int notMeasured_ = 0;
  bool missing_ = false;
};

std::string Fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

int PrintSummary(const SummaryReporter& reporter) {
  Summary s(reporter);
  std::printf("\n== uLed against its targets (medians of the repetitions) ==\n");

  // Single-threaded costs are compared in CPU time (user and system time of
  // the benchmark's thread): on a shared machine it leaves out the time that
  // other programs hold the processor. The wall-clock ratio is shown beside.

  // B1: rendering.
  const double base = s.CpuNs("B1_Baseline");
  const double def = s.CpuNs("B1_Render/default");
  s.AtMost("B1 render, default pattern", def / base, 0.5, "x baseline",
           Fmt(" (%.0f ns vs %.0f ns per line; wall %.2fx)", def, base,
               s.Ns("B1_Render/default") / s.Ns("B1_Baseline")));
  const double all = s.CpuNs("B1_Render/all_fields");
  s.Info(Fmt("B1 render, every field code: %.0f ns per line (%.2fx baseline)", all, all / base));
  const double custom = s.CpuNs("B1_Render/custom_time");
  s.Info(Fmt("B1 render, custom time format: %.0f ns per line (%.2fx baseline)", custom, custom / base));

  // B2: the write path of one ledger.
  const double ledger = s.CpuNs("B2_Ledger");
  const double floor1 = s.CpuNs("B2_Floor");
  s.AtMost("B2 write path", ledger / floor1, 1.10, "x floor",
           Fmt(" (%.2f us vs %.2f us per event; wall %.2fx)", ledger / 1e3, floor1 / 1e3,
               s.Ns("B2_Ledger") / s.Ns("B2_Floor")));

  // B3: routing through five definitions, three of which accept.
  const double routing = s.CpuNs("B3_Routing");
  const double floor3 = s.CpuNs("B3_Floor");
  s.AtMost("B3 routing, 3 of 5 definitions accept", routing / floor3, 1.15, "x floor",
           Fmt(" (%.2f us vs %.2f us per event; wall %.2fx)", routing / 1e3, floor3 / 1e3,
               s.Ns("B3_Routing") / s.Ns("B3_Floor")));
  s.Below("B3 rejecting definition, 100-name filter", s.CpuNs("B3_Reject"), 100, " ns",
          Fmt(" (wall %.0f ns)", s.Ns("B3_Reject")));

  // B4: contention on the one lock.
  auto b4 = [](int threads, bool stdMutex) {
    return "B4_Contention/threads:" + std::to_string(threads) + "/std_mutex:" + (stdMutex ? "1" : "0");
  };
  const double thr1 = s.Counter(b4(1, false), "calls_per_s");
  const double median1 = s.Counter(b4(1, false), "p50_us");
  s.Info(Fmt("B4 contention, 1 thread: %.0f calls/s; latency median %.1f us, 99th %.1f us, 99.9th %.1f us",
             thr1, median1, s.Counter(b4(1, false), "p99_us"), s.Counter(b4(1, false), "p999_us")));
  for (int t : {2, 4}) {
    const double thr = s.Counter(b4(t, false), "calls_per_s");
    s.AtLeast("B4 contention, " + std::to_string(t) + " threads: throughput", thr / thr1, 0.9, "x one thread",
              Fmt(" (%.0f vs %.0f calls/s)", thr, thr1));
  }
  for (int t : {2, 4}) {
    const double p50 = s.Counter(b4(t, false), "p50_us"), p99 = s.Counter(b4(t, false), "p99_us");
    const double p999 = s.Counter(b4(t, false), "p999_us");
    s.AtMost("B4 contention, " + std::to_string(t) + " threads: 99.9th percentile", p999 / median1, 20,
             "x single-thread median",
             Fmt(" (median %.1f us, 99th %.1f us, 99.9th %.1f us; fewest calls %.2f of a fair share)", p50, p99,
                 p999, s.Counter(b4(t, false), "fewest_share")));
  }
  for (int t : {2, 4}) {
    const double thr = s.Counter(b4(t, true), "calls_per_s");
    const double thrStd1 = s.Counter(b4(1, true), "calls_per_s");
    s.Info(Fmt("B4 for comparison, std::recursive_mutex, %.0f threads: throughput %.2fx one thread, "
               "99.9th percentile %.1f us, fewest calls %.2f of a fair share",
               t, thr / thrStd1, s.Counter(b4(t, true), "p999_us"), s.Counter(b4(t, true), "fewest_share")));
  }

  // B5: the size cap.
  s.Info(Fmt("B5 size cap 1 MiB, per event with its trims: %.2f us without archive, %.2f us with archive "
             "(floor of an uncapped event %.2f us)",
             s.CpuNs("B5_CappedEvents/0") / 1e3, s.CpuNs("B5_CappedEvents/1") / 1e3, floor1 / 1e3));
  for (int archive : {0, 1}) {
    const std::string arg = "/" + std::to_string(archive);
    const double trim = s.CpuNs("B5_Trim" + arg), copy = s.CpuNs("B5_Copy" + arg);
    const double bytes = s.Counter("B5_Trim" + arg, "bytes_moved");
    s.AtMost(archive ? "B5 trim with archive" : "B5 trim without archive", trim / copy, 1.3, "x plain copy",
             Fmt(" (%.2f vs %.2f ns per byte moved, %.0f bytes; wall %.2fx)", trim / bytes, copy / bytes, bytes,
                 s.Ns("B5_Trim" + arg) / s.Ns("B5_Copy" + arg)));
  }

  // B6: configuration.
  const double c10 = s.CpuNs("B6_LoadConfig/10"), c100 = s.CpuNs("B6_LoadConfig/100");
  const double c1000 = s.CpuNs("B6_LoadConfig/1000");
  s.AtMost("B6 configuration, 1000 sections against 100", c1000 / c100, 12, "x",
           Fmt(" (10: %.0f us, 100: %.0f us, 1000: %.0f us)", c10 / 1e3, c100 / 1e3, c1000 / 1e3));

  // Heap allocations per event in steady state.
  s.AtMost("Heap, write path (1 definition)", s.Counter("B2_Ledger", "allocs_per_event"), 1, " allocations/event", "");
  s.AtMost("Heap, routing (3 accepting definitions)", s.Counter("B3_Routing", "allocs_per_event"), 3,
           " allocations/event", "");
  s.AtMost("Heap, rejecting definition", s.Counter("B3_Reject", "allocs_per_event"), 0, " allocations/event", "");

  for (const std::string& e : reporter.Errors()) std::printf("error: %s\n", e.c_str());
  const int missed = s.Missed() + static_cast<int>(reporter.Errors().size());
  if (missed == 0 && s.NotMeasured() == 0)
    std::printf("All targets met.\n");
  else
    std::printf("%d target(s) missed, %d line(s) not measured.\n", missed, s.NotMeasured());
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults that a flag on the command line overrides (the later one wins).
  std::vector<char*> args{argv[0]};
  static char reps[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char minTime[] = "--benchmark_min_time=0.2";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  args.insert(args.end(), {reps, interleave, minTime, aggregates});
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  uled_bench::MakeScratch();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  uled_bench::RemoveScratch();
  return PrintSummary(reporter);
}
