// The seam between what a line is and how it leaves. A ledger filters,
// renders and names; its output decides when and how the line goes out:
// appended to a file now or by the deferred writer (FileOutput), or, in the
// same place, sent to a collector.
//
//   ledger:  render  ->  OnLog  ->  output.Write(line)
//   output:  now (the calling thread)  |  queued (a writer thread)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace uled {
namespace output {

// A rendered line on its way out.
struct OutLine {
  std::string_view text;            // without a line break
  const platform::LocalTime* time;  // the time the line shows, or null when it shows none
  bool archive_trimmed;             // the ledger's ArchiveTrimmed, read for this line
  int keep_files;                   // the ledger's KeepFiles
  int keep_archives;                // the ledger's KeepArchives
  std::uint8_t level;               // the event's level
  std::string_view sobject;         // the event's source object
  const std::string& computer;      // the ledger's computer name
  bool lf_line_end = false;         // ends with LF alone instead of CR LF
};

class Output {
 public:
  virtual ~Output();
  // Whether many threads may call Write at once, each with its own line,
  // without the definition list's lock. Write then changes nothing in the
  // output that another thread reads.
  virtual bool Concurrent() const noexcept = 0;
  // Sends the line on. A failure to write it now raises ELogWriteError.
  virtual void Write(const OutLine& line) = 0;
};

}  // namespace output
}  // namespace uled
