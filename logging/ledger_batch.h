// Appending a run of queued lines to one log file in as few operations as
// the size cap allows: one lookup, and one open, lock, write and close for
// the lines between two trims. The trims fall where writing the lines one by
// one would put them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <uled/ledger.h>
#include "platform.h"

namespace uled {

// One line of a batch, with the size cap of the ledger that wrote it.
struct TBatchLine {
  std::size_t offset = 0;  // in TBatch::data
  std::size_t length = 0;  // CR LF included
  std::int32_t maxSize = -1;
  bool archive = false;        // ArchiveTrimmed of the ledger
  int keepArchives = 0;        // KeepArchives of the ledger
  std::size_t extLength = 0;   // length of the file name's extension
  platform::LocalTime time{};  // when the line was handed in: stamps the archive of a trim it sets off
};

// The lines queued for one file, in the order they were handed in.
struct TBatch {
  std::string fileName;
  std::string data;  // the lines, one after the other
  std::vector<TBatchLine> lines;
  std::size_t done = 0;  // lines already in the file
  bool capped = false;   // some line carries a size cap
  // The file's size as this process last left it, -1 when unknown; kept
  // from batch to batch by the caller. A file found at another size has
  // been written by someone else since.
  std::int64_t knownSize = -1;
  // The stamp of the latest archive this process made of the file; archive
  // stamps never go back before it. Kept by the caller like knownSize.
  platform::LocalTime lastStamp{};
  // After an archive could not be made, when the next trim is due. Kept by
  // the caller like knownSize.
  TArchiveBackoff archiveBackoff;

  void Clear() {
    data.clear();
    lines.clear();
    done = 0;
    capped = false;
  }
};

// One attempt at writing the lines of `batch` from `done` on. Before each
// line, a file grown past that line's cap is trimmed first. The archive is
// named with the line's time, the moment at which a line-by-line write would
// have trimmed, as long as nobody else has written the file since this
// process last did; otherwise (another process shares the file) with the
// time of the trim, and from then on never before the moment that was
// noticed, so that archive names keep the order of the trims.
// A name already taken gets fresh stamps. True when
// every line is in the file. On failure `error` holds the system's error
// code and `done` counts the lines that did reach the file, so that another
// attempt goes on from there and writes no line twice.
bool AppendBatchAttempt(TBatch& batch, int& error);

}  // namespace uled
