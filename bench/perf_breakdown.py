#!/usr/bin/env python3
"""Sorts the samples of a profile of uled_profile_deferred into the stages of
a deferred line, per thread kind (callers, the writer): CPU time per line
in ns, and % of all samples.

    perf record -F 10000 -o perf.data build-bench/bench/uled_profile_deferred 2 32768 60
    bench/perf_breakdown.py perf.data 10000 $((2 * 32768 * 60))

(the frequency given to perf record, and the lines the run wrote).

A symbol goes to the first stage whose pattern it matches; inlined code is
counted where the compiler left it, so the stages are approximate.
"""
import re
import subprocess
import sys

STAGES = [
    # (thread kind, stage, pattern on "dso symbol")
    ("caller", "list: filter, reader gate, front", r"TLogDefList|LogDefListInternals|ReaderGate|Accepts|WriteLog|Enabled|VLog"),
    ("caller", "clock", r"clock_gettime|platform::Now|LocalTimeOf|localtime"),
    ("caller", "render: pattern, time text", r"LedgerInternals::LogConcurrent|RenderInto|RenderAndWrite|AppendTime|DateTimeFormat|LineWriter|_M_replace_aux|basic_string.*resize|memset"),
    ("caller", "queue: name, record, hand-off", r"deferred::|DeliveryScope|CurrentWriter|FileOutput|ComposeLogFileName|InHandler|ThreadQueue|Enqueue|QueueOf|ChunkQueue|memcmp|_M_assign|_M_append|LiveThreadObject"),
    ("caller", "copies (memmove)", r"memmove|memcpy"),
    ("caller", "kernel", r"\[kernel"),
    ("writer", "collect, merge, batch (copies included)", r"Writer::|Collect|merge|RoundLine|Batch|_M_append|memmove|memcpy|memcmp|Unpack|basic_string"),
    ("writer", "write, open, lock, stat (kernel)", r"\[kernel|write|pread|fcntl|flock|open|close|stat"),
]


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else "perf.data"
    hz = float(sys.argv[2]) if len(sys.argv) > 2 else 0
    lines = float(sys.argv[3]) if len(sys.argv) > 3 else 0
    out = subprocess.run(
        ["perf", "report", "-i", data, "--sort", "comm,dso,sym", "-F", "sample,comm,dso,sym", "--stdio",
         "--no-children"],
        capture_output=True, text=True, check=True).stdout
    totals = {}
    for line in out.splitlines():
        m = re.match(r"\s*([0-9]+)\s+(\S+)\s+(\S+)\s+\[[.k]\]\s+(.*)", line)
        if not m:
            continue
        samples, comm, dso, sym = int(m.group(1)), m.group(2), m.group(3), m.group(4)
        kind = "writer" if comm.startswith("uled-writer") else "caller"
        key = (kind, "other")
        text = dso + " " + sym
        if dso.startswith("[kernel"):
            text = "[kernel " + sym
        for k, stage, pattern in STAGES:
            if k == kind and re.search(pattern, text):
                key = (kind, stage)
                break
        totals[key] = totals.get(key, 0) + samples
    all_samples = sum(totals.values()) or 1
    per_line = 1e9 / hz / lines if hz > 0 and lines > 0 else 0

    def show(v):
        ns = f"{v * per_line:6.0f} ns  " if per_line else ""
        return f"{ns}{100.0 * v / all_samples:5.1f}%"

    for kind in ("caller", "writer"):
        kind_total = sum(v for (k, _), v in totals.items() if k == kind)
        print(f"{kind}: {show(kind_total)}")
        for (k, stage), v in sorted(totals.items(), key=lambda kv: -kv[1]):
            if k == kind:
                print(f"  {show(v)}  {stage}")


if __name__ == "__main__":
    main()
