// What each output of the library has done with the events handed to it:
// how many wait in its queue, how many left, how many were dropped by its
// overflow policy or lost to errors, and its latest error. A service reads
// these to export them (docs/operations.md shows how) or to tell an operator
// that a collector is down before anyone misses a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uled {

struct OutputStats {
  // "files" for the log files (every definition that writes one), the
  // collector's URL as configured, or "journal:" and the journal socket's
  // path for a definition that sends to the systemd journal.
  std::string Name;
  // Events queued now and not yet written or sent, and their bytes.
  std::uint64_t QueuedLines = 0;
  std::uint64_t QueuedBytes = 0;
  // Events written to their file or accepted by the collector (acknowledged,
  // over RELP), ever, and their bytes.
  std::uint64_t WrittenLines = 0;
  std::uint64_t WrittenBytes = 0;
  // Events the overflow policy dropped because the queue was full.
  std::uint64_t DroppedLines = 0;
  std::uint64_t DroppedBytes = 0;
  // Events given up after an error (a file that cannot be written, a
  // collector that stayed unreachable at shut-down, an event the collector
  // refused each time it was sent, a connection given up with events sent
  // over it and not confirmed).
  std::uint64_t LostLines = 0;
  // Events sent cut short, with the marker "[cut]", because they were longer
  // than the collector's MaxMessageSize or than one datagram takes (0 for
  // the files).
  std::uint64_t CutLines = 0;
  // Events of the ULED_ macros captured for the writer (SetDeferredCapture)
  // since the process began, for the files (0 for collectors).
  std::uint64_t CapturedEvents = 0;
  // Threads waiting for room in the queue right now.
  std::uint64_t WaitingCallers = 0;
  // The latest error ("" when none) and when it happened, in seconds since
  // 1970-01-01 UTC (0 when none).
  std::string LastError;
  std::int64_t LastErrorTime = 0;
};

// The counters of every output alive in this process, the files first.
std::vector<OutputStats> GetOutputStats();

}  // namespace uled
