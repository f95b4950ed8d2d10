// The benchmark program: runs the suite with repetitions interleaved at
// random, then prints each ratio against its target, one per line.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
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
  // The figures of one benchmark, already scaled to nanoseconds, so the summary never has to look
  // at a run's time unit.
  struct Result {
    double ns = 0;     // wall-clock time per iteration
    double cpuNs = 0;  // CPU time of the benchmark's thread per iteration
    // Keyed by the name the benchmark gave the counter, such as "ratio" or "ref_ns". PrintSummary
    // looks them up by the same spelling.
    std::map<std::string, double> counters;
  };

  // The library calls this with batches of finished runs. The base class prints them first; then
  // the one run that stands for each benchmark is picked out and stored for PrintSummary to read
  // once the suite is over.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Built from the function name and arguments only, so that suffixes for manual time or
      // repetitions stay out of the key. A benchmark B5_Trim with argument 1 becomes "B5_Trim/1",
      // which is how PrintSummary asks for it.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // An errored run leaves no figures behind: it adds one text to errors_, and a benchmark with
      // no other usable run is later reported as not measured.
      if (run.error_occurred) {
        errors_.push_back(name + ": " + run.error_message);
        continue;
      }
      // Without repetitions the single run stands for the median.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Drops the other aggregates, such as mean and standard deviation, and the single runs of a
      // repeated benchmark, which would otherwise overwrite the median under the same name.
      if (!median && !(run.run_type == Run::RT_Iteration && run.repetitions <= 1)) continue;
      Result& r = results_[name];
      // The adjusted times are per iteration but in the run's own unit: 2.5 in microseconds is
      // stored as 2500.
      r.ns = run.GetAdjustedRealTime() * NsPerUnit(run.time_unit);
      r.cpuNs = run.GetAdjustedCPUTime() * NsPerUnit(run.time_unit);
      for (const auto& c : run.counters) r.counters[c.first] = c.second.value;
    }
  }

  // Returns null for a benchmark that did not run or left no usable result. The pointer refers
  // into results_, so it is good only as long as the reporter lives.
  const Result* Find(const std::string& name) const {
    const auto it = results_.find(name);
    return it == results_.end() ? nullptr : &it->second;
  }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  // The factor that turns a time in the given unit into nanoseconds.
  static double NsPerUnit(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    // Reached only for a unit the switch does not list; the time is then taken as nanoseconds.
    return 1;
  }

  std::map<std::string, Result> results_;
  // One entry per errored run, so a benchmark that fails in several repetitions can appear several
  // times.
  std::vector<std::string> errors_;
};

// Looks up figures and prints them as lines of the summary, counting misses on the way. A lookup
// that finds nothing returns 0 and sets missing_; the next line printed sees the flag, prints "not
// measured" in place of its figures and clears it. This works because a call's arguments are
// evaluated before its body runs. Figures for a line must therefore be read after the previous
// line is printed, or their absence is charged to the wrong line.
class Summary {
 public:
  explicit Summary(const SummaryReporter& r) : r_(r) {}

  double Ns(const std::string& name) {
    const SummaryReporter::Result* res = r_.Find(name);
    if (res == nullptr) Missing(name);
    return res ? res->ns : 0;
  }
  // CPU time per iteration, for benchmarks judged by an absolute cost and not by a ratio counter.
  double CpuNs(const std::string& name) {
    const SummaryReporter::Result* res = r_.Find(name);
    if (res == nullptr) Missing(name);
    return res ? res->cpuNs : 0;
  }
  // A missing counter is treated like a missing benchmark. The 0 returned may end up as a divisor
  // in the caller and give NaN or infinity, but that value is not shown, since the line is
  // replaced by "not measured".
  double Counter(const std::string& name, const std::string& counter) {
    const SummaryReporter::Result* res = r_.Find(name);
    if (res == nullptr || res->counters.count(counter) == 0) {
      Missing(name + " " + counter);
      return 0;
    }
    return res->counters.at(counter);
  }

  // The counters of `name` whose names start with `prefix`, each printed
  // with `format` from the rest of its name and its value.
  std::string CountersStartingWith(const std::string& name, const std::string& prefix, const char* format) {
    std::string text;
    // Unlike Counter, this does not set missing_ when the benchmark is absent; it just returns an
    // empty text. The caller needs another lookup in the same line to have it marked.
    if (const SummaryReporter::Result* res = r_.Find(name))
      for (const auto& [counter, value] : res->counters)
        if (counter.compare(0, prefix.size(), prefix) == 0) {
          char buf[128];
          // The format must take a string first and a double second. With prefix
          // "calls_per_s_1_on_", a counter "calls_per_s_1_on_3" of 5000 and the format "to %s:
          // %.0f, " give "to 3: 5000, ". The map is sorted by name as text, so a suffix 10 comes
          // before 2.
          std::snprintf(buf, sizeof buf, format, counter.c_str() + prefix.size(), value);
          text += buf;
        }
    return text;
  }

  // Prints "LABEL: TEXT (target ...) OK|MISSED".
  void AtMost(const std::string& label, double value, double limit, const char* unit,
              const std::string& detail) {
    // The limit itself still passes here and in AtLeast, but not in Below. A NaN fails all three
    // comparisons and so counts as missed.
    Line(label, value, unit, detail, "<=", limit, value <= limit);
  }
  void AtLeast(const std::string& label, double value, double limit, const char* unit,
               const std::string& detail) {
    Line(label, value, unit, detail, ">=", limit, value >= limit);
  }
  void Below(const std::string& label, double value, double limit, const char* unit,
             const std::string& detail) {
    Line(label, value, unit, detail, "<", limit, value < limit);
  }
  // For lines without a target: they can be "not measured" but never missed. The label for that
  // case is the text up to its first colon, or the whole text if it has none. The text is passed
  // as an argument to printf, so percent signs in it are printed as they are.
  void Info(const std::string& text) {
    if (!TakeMissing(text.substr(0, text.find(':')))) std::printf("%s\n", text.c_str());
  }

  int Missed() const { return missed_; }
  int NotMeasured() const { return notMeasured_; }

 private:
  // A line whose benchmarks did not run (filtered out, or failed) says so.
  void Missing(const std::string&) { missing_ = true; }
  // Clears the flag as it reports it, so that one failed lookup costs one line and the following
  // lines are judged by their own lookups.
  bool TakeMissing(const std::string& label) {
    if (!missing_) return false;
    std::printf("%s: not measured\n", label.c_str());
    missing_ = false;
    ++notMeasured_;
    return true;
  }
  // The missing check comes first, so an unmeasured line is not also counted as missed. The
  // verdict uses the unrounded value: 1.104 against a limit of 1.10 prints as 1.10 and is still
  // MISSED.
  void Line(const std::string& label, double value, const char* unit, const std::string& detail,
            const char* op, double limit, bool ok) {
    if (TakeMissing(label)) return;
    std::printf("%s: %.2f%s%s (target %s %.2f%s) %s\n", label.c_str(), value, unit, detail.c_str(), op, limit,
                unit, ok ? "OK" : "MISSED");
    if (!ok) ++missed_;
  }

  // Held by reference: the reporter must outlive the Summary.
  const SummaryReporter& r_;
  int missed_ = 0;
  int notMeasured_ = 0;
  // Set by a failed lookup since the last printed line; see TakeMissing.
  bool missing_ = false;
};

// All four values are passed to snprintf as doubles, whatever the format uses; surplus ones are
// ignored. The format may hold only floating-point conversions, so a thread count is written with
// %.0f, not %d. Text past 255 characters is cut.
std::string Fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c, d);
  return buf;
}

// Prints the lines in a fixed order and returns the exit code of the program: 0 when nothing
// missed its target and no benchmark failed, otherwise 1.
int PrintSummary(const SummaryReporter& reporter) {
  Summary s(reporter);
  std::printf("\n== uLed against its targets (medians of the repetitions) ==\n");

  // Ratios come from the benchmarks that time the library and its
  // reference side by side (medians of alternating blocks, then the median
  // over the repetitions).

  // B1: rendering.
  for (const char* pattern : {"default", "all_fields", "custom_time"}) {
    const std::string name = std::string("B1_Render/") + pattern;
    const double ratio = s.Counter(name, "ratio");
    const std::string detail =
        Fmt(" (%.0f ns vs %.0f ns per line)", s.Counter(name, "ns"), s.Counter(name, "ref_ns"));
    // Only the default pattern has a target, because the baseline renders the default line
    // whichever pattern it is timed against. The other two are shown for information.
    if (std::strcmp(pattern, "default") == 0)
      s.AtMost("B1 render, default pattern", ratio, 0.5, "x baseline", detail);
    else
      s.Info(std::string("B1 render, ") + (pattern[0] == 'a' ? "every field code" : "custom time format") +
             Fmt(": %.2fx baseline", ratio) + detail);
  }

  // B2: the write path of one ledger.
  s.AtMost("B2 write path", s.Counter("B2_WritePath", "ratio"), 1.10, "x floor",
           Fmt(" (%.2f us vs %.2f us per event)", s.Counter("B2_WritePath", "ns") / 1e3,
               s.Counter("B2_WritePath", "ref_ns") / 1e3));

  // B3: routing through five definitions, three of which accept.
  s.AtMost("B3 routing, 3 of 5 definitions accept", s.Counter("B3_Routing", "ratio"), 1.15, "x floor",
           Fmt(" (%.2f us vs %.2f us per event)", s.Counter("B3_Routing", "ns") / 1e3,
               s.Counter("B3_Routing", "ref_ns") / 1e3));
  s.Below("B3 rejecting definition, 100-name filter", s.CpuNs("B3_Reject"), 100, " ns", "");

  // B4: contention on the one lock.
  auto b4 = [&](bool stdMutex, const char* counter, int threads) {
    // Counter names carry the thread count at the end: b4(false, "p50_us", 2) reads "p50_us_2" of
    // "B4_Contention/std_mutex:0".
    return s.Counter(std::string("B4_Contention/std_mutex:") + (stdMutex ? "1" : "0"),
                     std::string(counter) + "_" + std::to_string(threads));
  };
  // Both single-thread figures are the reference for the lines with 2 and 4 threads below. Reading
  // them here means that a missing one marks the one-thread line that follows.
  const double thr1 = b4(false, "calls_per_s", 1);
  const double median1 = b4(false, "p50_us", 1);
  s.Info(
      Fmt("B4 contention, 1 thread: %.0f calls/s (in each repetition the mean of one thread pinned to each "
          "processor in turn; medians pinned ",
          thr1) +
      s.CountersStartingWith("B4_Contention/std_mutex:0", "calls_per_s_1_on_", "to %s: %.0f, ") +
      Fmt("unpinned: %.0f); ", s.Counter("B4_Contention/std_mutex:0", "calls_per_s_1_unpinned")) +
      Fmt("latency median %.1f us, 99th %.1f us, 99.9th %.1f us", median1, b4(false, "p99_us", 1),
          b4(false, "p999_us", 1)));
  // Total throughput against one thread, so no gain is asked for, only that little is lost: 475000
  // calls/s against 500000 is 0.95 and passes.
  for (int t : {2, 4}) {
    const double thr = b4(false, "calls_per_s", t);
    s.AtLeast("B4 contention, " + std::to_string(t) + " threads: throughput", thr / thr1, 0.9, "x one thread",
              Fmt(" (%.0f vs %.0f calls/s)", thr, thr1));
  }
  // The tail under contention is measured against the median of one thread, not against that
  // thread's own tail: 30 us against a median of 2 us is 15x, within the limit of 20.
  for (int t : {2, 4}) {
    const double p999 = b4(false, "p999_us", t);
    s.AtMost("B4 contention, " + std::to_string(t) + " threads: 99.9th percentile", p999 / median1, 20,
             "x single-thread median",
             Fmt(" (median %.1f us, 99th %.1f us, 99.9th %.1f us; fewest calls %.2f of a fair share)",
                 b4(false, "p50_us", t), b4(false, "p99_us", t), p999, b4(false, "fewest_share", t)));
  }
  // The same figures with the other lock, each set against that lock's own single-thread run. They
  // go through Info and cannot fail the program.
  for (int t : {2, 4}) {
    const double thr = b4(true, "calls_per_s", t), thrStd1 = b4(true, "calls_per_s", 1);
    const double p999 = b4(true, "p999_us", t), medianStd1 = b4(true, "p50_us", 1);
    s.Info(Fmt("B4 for comparison, std::recursive_mutex, %.0f threads: throughput %.2fx one thread, ", t,
               thr / thrStd1) +
           Fmt("99.9th percentile %.1fx single-thread median (%.1f us), fewest calls %.2f of a fair share",
               p999 / medianStd1, p999, b4(true, "fewest_share", t)));
  }

  // B5: the size cap.
  s.Info(Fmt("B5 size cap 1 MiB, per event with its trims: %.2f us without archive, %.2f us with archive",
             s.CpuNs("B5_CappedEvents/0") / 1e3, s.CpuNs("B5_CappedEvents/1") / 1e3));
  // The verdict rests on the ratio counter; the division by bytes_moved only brings both times to
  // ns per byte for the detail text.
  for (int archive : {0, 1}) {
    const std::string name = "B5_Trim/" + std::to_string(archive);
    const double bytes = s.Counter(name, "bytes_moved");
    s.AtMost(archive ? "B5 trim with archive" : "B5 trim without archive", s.Counter(name, "ratio"), 1.3,
             "x plain copy",
             Fmt(" (%.2f vs %.2f ns per byte moved, %.0f bytes)", s.Counter(name, "ns") / bytes,
                 s.Counter(name, "ref_ns") / bytes, bytes));
  }

  // B6: configuration.
  s.AtMost("B6 configuration, 1000 sections against 100", s.Counter("B6_LoadConfig", "ratio"), 12, "x",
           Fmt(" (10: %.0f us, 100: %.0f us, 1000: %.0f us)", s.Counter("B6_LoadConfig", "ns_10") / 1e3,
               s.Counter("B6_LoadConfig", "ns_100") / 1e3, s.Counter("B6_LoadConfig", "ns_1000") / 1e3));

  // B7: deferred writing, against writing in the calling thread and spdlog's
  // asynchronous file logger.
  for (const char* n : {"2", "4"}) {
    // Appends the thread count to the counter name: with n "2", c("def_p50_us") reads
    // "def_p50_us_2".
    auto c = [&](const char* what) { return s.Counter("B7_Deferred", std::string(what) + "_" + n); };
    const std::string label = std::string("B7 deferred, ") + n + " threads: ";
    // A deferred call of 0.15 us against a synchronous one of 10 us gives 0.015 and passes.
    s.AtMost(label + "caller median", c("def_p50_us") / c("sync_p50_us"), 0.02, "x synchronous",
             Fmt(" (%.3f us vs %.2f us)", c("def_p50_us"), c("sync_p50_us")));
    s.AtMost(label + "caller 99.9th percentile", c("def_p999_us") / c("sync_p999_us"), 0.2, "x synchronous",
             Fmt(" (%.2f us vs %.2f us)", c("def_p999_us"), c("sync_p999_us")));
    // Shares its label with the line for the synchronous comparison; the unit text tells the two
    // apart.
    s.AtMost(label + "caller median", c("def_p50_us") / c("spd_p50_us"), 1.5, "x spdlog async",
             Fmt(" (%.3f us vs %.3f us; spdlog 99.9th %.2f us)", c("def_p50_us"), c("spd_p50_us"),
                 c("spd_p999_us")));
    s.AtLeast(label + "throughput into one file", c("def_lines_per_s") / c("sync_lines_per_s"), 10,
              "x synchronous", Fmt(" (%.0f vs %.0f lines/s)", c("def_lines_per_s"), c("sync_lines_per_s")));
    s.AtLeast(label + "throughput into one file", c("def_lines_per_s") / c("spd_lines_per_s"), 0.5,
              "x spdlog async", Fmt(" (%.0f vs %.0f lines/s)", c("def_lines_per_s"), c("spd_lines_per_s")));
  }

  // B8: the caller's cost of a formatted event (caller_bench.cpp): uLed
  // deferred, uLed with capture, spdlog async.
  {
    auto c = [&](const std::string& what) { return s.Counter("B8_CallerCost", what); };
    // Column heads for the rows below. No lookup goes into this line, so it is printed even when
    // the benchmark did not run.
    s.Info("B8 caller: threads regime | p50/p99/p99.9 ns: uLed deferred | uLed capture | spdlog async");
    for (const char* n : {"1", "2", "4"}) {
      for (const char* regime : {"burst", "sustained"}) {
        // Puts the counter name together from logger, regime, percentile and thread count, for
        // example "uled_burst_p50_ns_1".
        auto p = [&](const char* logger, const char* q) {
          return c(std::string(logger) + "_" + regime + "_" + q + "_ns_" + n);
        };
        s.Info(fmt::format("B8 caller: {} {} | {:.0f}/{:.0f}/{:.0f} | {:.0f}/{:.0f}/{:.0f} | {:.0f}/{:.0f}/{:.0f}", n, regime,
                   p("uled", "p50"), p("uled", "p99"), p("uled", "p999"), p("capture", "p50"), p("capture", "p99"),
                   p("capture", "p999"), p("spdlog", "p50"), p("spdlog", "p99"), p("spdlog", "p999")));
        // An absolute limit in nanoseconds, set for the capture mode alone; the other two loggers
        // appear only in the row above. The value is looked up again here, so this line is marked
        // by itself if it is missing.
        s.AtMost(std::string("B8 capture, ") + n + " threads, " + regime + ": caller median", p("capture", "p50"), 60,
                 "ns", "");
        s.AtMost(std::string("B8 capture, ") + n + " threads, " + regime + ": caller 99.9th percentile",
                 p("capture", "p999"), 1000, "ns", "");
      }
    }
    s.Info(fmt::format("B8 throughput: M lines/s, 1 thread bursts of 4000 | 4 threads 200000 each: uLed {:.2f} | {:.2f}, "
               "capture {:.2f} | {:.2f}, spdlog {:.2f} | {:.2f}",
               c("uled_lines_per_s_1") / 1e6, c("uled_lines_per_s_4") / 1e6, c("capture_lines_per_s_1") / 1e6,
               c("capture_lines_per_s_4") / 1e6, c("spdlog_lines_per_s_1") / 1e6, c("spdlog_lines_per_s_4") / 1e6));
  }

  {
    auto c = [&](const char* what) { return s.Counter("B8_Pieces", what); };
    s.Info(fmt::format("B8 pieces, ns per call in batches: level check {:.1f}, stamp {:.1f} (clock_gettime {:.1f}), "
                       "captured call {:.1f}, deferred call without capture {:.1f}, formatting the message {:.1f}",
                       c("enabled_ns"), c("stamp_ns"), c("clock_gettime_ns"), c("captured_call_ns"),
                       c("deferred_call_ns"), c("format_ns")));
  }

  // B7 in two regimes (deferred_regimes_bench.cpp): end to end, 1, 2 and 4
  // threads, uLed against spdlog with the same memory and with its default.
  {
    auto c = [&](const std::string& what) { return s.Counter("B7_Regimes", what); };
    // Kept for the one-thread comparison further down; a missing floor marks the line printed
    // next.
    const double floor = c("floor_lines_per_s");
    s.Info(Fmt("B7 regimes: floor (strftime, 64 KiB writes, 1 thread) %.2f M lines/s", floor / 1e6));
    s.Info(
        "B7 regimes: threads | M lines/s burst: uLed, spdlog same memory, spdlog default | sustained: the "
        "same"
        " | caller p50/p99.9 us in the burst: uLed, spdlog same memory, spdlog default");
    for (const char* n : {"1", "2", "4"}) {
      auto r = [&](const char* logger, const char* regime) {
        return c(std::string(logger) + "_" + regime + "_lines_per_s_" + n) / 1e6;
      };
      // These names hold no regime, unlike those built by r; the heading gives them as figures of
      // the burst.
      auto p = [&](const char* logger, const char* q) {
        return c(std::string(logger) + "_" + q + "_us_" + n);
      };
      // snprintf cuts a row that would not fit, so widening the table means checking this size
      // too.
      char row[256];
      std::snprintf(
          row, sizeof row, "B7 regimes: %s | %.2f %.2f %.2f | %.2f %.2f %.2f | %.3f/%.1f %.3f/%.1f %.3f/%.1f",
          n, r("uled", "burst"), r("spd_same", "burst"), r("spd_default", "burst"), r("uled", "sustained"),
          r("spd_same", "sustained"), r("spd_default", "sustained"), p("uled", "p50"), p("uled", "p999"),
          p("spd_same", "p50"), p("spd_same", "p999"), p("spd_default", "p50"), p("spd_default", "p999"));
      s.Info(row);
    }
    for (const char* regime : {"burst", "sustained"}) {
      // Asks whether the throughput holds up with more callers: 1.7 M lines/s with four threads
      // against 2.0 M with one is 0.85, above the 0.8 required.
      const double one = c(std::string("uled_") + regime + "_lines_per_s_1");
      const double four = c(std::string("uled_") + regime + "_lines_per_s_4");
      s.AtLeast(std::string("B7 regimes, ") + regime + ": 4 threads end to end", four / one, 0.8,
                "x 1 thread", Fmt(" (%.0f vs %.0f lines/s)", four, one));
    }
    for (const char* regime : {"burst", "sustained"}) {
      // Read again for this line, so that it is marked as not measured when the benchmark did not
      // run; the lookup of floor was already spent on the line printed after it.
      const double one = c(std::string("uled_") + regime + "_lines_per_s_1");
      s.AtLeast(std::string("B7 regimes, ") + regime + ": 1 thread end to end", one / floor, 0.8, "x floor",
                Fmt(" (%.0f vs %.0f lines/s)", one, floor));
    }
    // Against the better of spdlog's two queues, for each figure.
    for (const char* n : {"2", "4"}) {
      const std::string t = n;
      // The minimum is taken for the median and the tail separately, so the two may come from
      // different queues. With 0.30 and 0.24 us the reference is 0.24, and 0.21 us for uLed gives
      // 0.875, under the limit of 1.0.
      const double p50 = std::min(c("spd_same_p50_us_" + t), c("spd_default_p50_us_" + t));
      const double p999 = std::min(c("spd_same_p999_us_" + t), c("spd_default_p999_us_" + t));
      s.AtMost("B7 regimes, burst, " + t + " threads: caller median", c("uled_p50_us_" + t) / p50, 1.0,
               "x spdlog", Fmt(" (%.3f vs %.3f us)", c("uled_p50_us_" + t), p50));
      s.AtMost("B7 regimes, burst, " + t + " threads: caller 99.9th percentile", c("uled_p999_us_" + t) / p999,
               1.0, "x spdlog", Fmt(" (%.2f vs %.2f us)", c("uled_p999_us_" + t), p999));
    }
  }

  // C1, C2: collector outputs to a local rsyslogd (collector_bench.cpp).
  s.Info(Fmt("C1 one event in the calling thread: %.2f us over UDP, %.2f us over TCP, %.2f us to a file",
             s.Counter("C1_SyncEvent", "udp_ns") / 1e3, s.Counter("C1_SyncEvent", "tcp_ns") / 1e3,
             s.Counter("C1_SyncEvent", "file_ns") / 1e3));
  // Reference for both the TCP and the RELP line; only the TCP line has a target.
  const double spdTcp = s.Counter("C2_DeferredThroughput", "spd_tcp_per_s");
  s.AtLeast("C2 deferred throughput over TCP", s.Counter("C2_DeferredThroughput", "tcp_per_s") / spdTcp, 1.0,
            "x spdlog async tcp_sink",
            Fmt(" (%.0f vs %.0f events/s)", s.Counter("C2_DeferredThroughput", "tcp_per_s"), spdTcp));
  s.Info(Fmt("C2 deferred throughput over RELP: %.0f events/s (%.2fx spdlog over TCP)",
             s.Counter("C2_DeferredThroughput", "relp_per_s"),
             s.Counter("C2_DeferredThroughput", "relp_per_s") / spdTcp));

  // Heap allocations per event in steady state.
  s.AtMost("Heap, write path (1 definition)", s.Counter("B2_WritePath", "allocs_per_event"), 1,
           " allocations/event", "");
  // The limit equals the number of accepting definitions, which allows one allocation for each.
  s.AtMost("Heap, routing (3 accepting definitions)", s.Counter("B3_Routing", "allocs_per_event"), 3,
           " allocations/event", "");
  s.AtMost("Heap, rejecting definition", s.Counter("B3_Reject", "allocs_per_event"), 0, " allocations/event",
           "");

  // F1, F2: the format front (front_bench.cpp).
  // (in percent: the ratio is too small for two decimals; the target is 0.005x)
  s.AtMost("F1 filtered-out ULED_DEBUG, 2 arguments, against an accepted event",
           100 * s.Counter("F1_FilteredOut", "ratio"), 0.5, "% of an accepted event",
           Fmt(" (%.1f ns vs %.2f us per event)", s.Counter("F1_FilteredOut", "ns"),
               s.Counter("F1_FilteredOut", "ref_ns") / 1e3));
  s.AtMost("F2 uled::Log, 2 arguments, against WriteLog of the formatted text",
           s.Counter("F2_FormatFront", "ratio"), 1.02, "x WriteLog",
           Fmt(" (%.2f us vs %.2f us per event)", s.Counter("F2_FormatFront", "ns") / 1e3,
               s.Counter("F2_FormatFront", "ref_ns") / 1e3));
  // A limit of 0 leaves no room for rounding: a median of 0.0005 allocations per event prints as
  // 0.00 and is still MISSED.
  s.AtMost("Heap, filtered-out ULED_DEBUG", s.Counter("F1_FilteredOut", "allocs_per_event"), 0,
           " allocations/event", "");
  s.AtMost("Heap, uled::Log accepted", s.Counter("F2_FormatFront", "allocs_per_event"), 0,
           " allocations/event", "");

  // F3: 4 named fields (fields_bench.cpp), both modes, beside the same values
  // as positional arguments and spdlog formatting them into its message.
  for (const char* mode : {"0", "1"}) {
    const std::string name = std::string("F3_Fields/") + mode;
    // Information only: neither mode has a target.
    s.Info(std::string("F3 4 fields, ") + (mode[0] == '1' ? "deferred" : "written at once") +
           Fmt(": %.0f ns per event; positional %.0f ns; spdlog %.0f ns", s.Counter(name, "ns"),
               s.Counter(name, "ref_ns"), s.Counter(name, "spd_ns")));
  }

  for (const std::string& e : reporter.Errors()) std::printf("error: %s\n", e.c_str());
  // A failed run counts as a missed target, because the lines that depend on it may say no more
  // than "not measured", which by itself does not change the exit code.
  const int missed = s.Missed() + static_cast<int>(reporter.Errors().size());
  // The good news needs every line measured, whereas the return value looks at misses alone. A run
  // narrowed by a benchmark filter therefore reports its unmeasured lines and can still return 0.
  if (missed == 0 && s.NotMeasured() == 0)
    std::printf("All targets met.\n");
  else
    std::printf("%d target(s) missed, %d line(s) not measured.\n", missed, s.NotMeasured());
  return missed == 0 ? 0 : 1;
}

}  // namespace

// Sets up the flags, runs the suite into the reporter and returns the verdict of PrintSummary. An
// unknown argument ends the program with 1 before the scratch directory is made.
int main(int argc, char** argv) {
  // A separate mode that runs in place of the suite. It is checked before the library sees the
  // arguments, which would otherwise be refused as unrecognized.
  if (argc == 4 && std::strcmp(argv[1], "--b8-big-run") == 0) return uled_bench::B8BigRunMain(argv[2], argv[3]);
  // Defaults that a flag on the command line overrides (the later one wins).
  std::vector<char*> args{argv[0]};
  // Arrays and not string literals, because args holds pointers to non-const char; static, so they
  // stay valid until the program ends.
  static char reps[] = "--benchmark_repetitions=12";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char minTime[] = "--benchmark_min_time=0.2";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  // Placed after the program name and before the user's own arguments, which is what lets a later
  // flag win.
  args.insert(args.end(), {reps, interleave, minTime, aggregates});
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  // Counted before the closing null pointer is added, so n matches argc while the array still ends
  // in null like argv.
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);

  // Takes the flags it knows out of args and lowers n, so whatever is left for the next check is
  // unknown.
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  // Must come before the run, since benchmarks keep their configurations and logs in there.
  uled_bench::MakeScratch();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The summary works from the figures held in the reporter, so the directory can go before it is
  // printed.
  uled_bench::RemoveScratch();
  return PrintSummary(reporter);
}
