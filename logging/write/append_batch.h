// The one way the library writes a log file: a batch of lines for one file,
// appended in as few operations as the size cap allows (one lookup, and one
// open, lock, write and close for the lines between two trims), attempt
// after attempt under the retry policy. A write in the calling thread is a
// batch of one line; the deferred writer's batches hold many. The trims fall
// where writing the lines one by one would put them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "write/archive_backoff.h"
#include "write/write_retry.h"

namespace uled::write {

// One line of a batch, with the size cap of the ledger that wrote it.
struct BatchLine {
  std::size_t offset = 0;  // in Batch::data
  std::size_t length = 0;  // CR LF included
  platform::LocalTime time{};  // when the line was handed in: stamps the archive of a trim it sets off
  std::int32_t max_size = -1;
  int keep_archives = 0;         // archives of the file kept after one is made (0: all)
  std::uint32_t ext_length = 0;  // length of the file name's extension
  platform::LogFileRules rules;  // how the ledger that wrote it reaches and makes its files
  bool archive = false;          // whether a trim it sets off keeps the head in an archive
  bool from_handler = false;     // logged by the error handler: its failure does not call the handler again
};

// The lines for one file, in the order they were handed in.
struct Batch {
  std::string file_name;
  std::string data;  // the lines, one after the other
  std::vector<BatchLine> lines;
  std::size_t done = 0;  // lines already in the file
  bool capped = false;   // some line carries a size cap
  // How the file is reached and made: links followed only when every line's
  // ledger allows it; the mode of the first line's ledger.
  platform::LogFileRules rules;
  // Whether a file that ends amid a line (left so by a process killed while
  // it wrote) gets a line end before the batch: set by writers of large
  // batches, the ones a kill can cut short. Kept across Clear.
  bool end_fragment = false;
  // The file's size as this process last left it, -1 when unknown; kept
  // from batch to batch by the caller. A file found at another size has
  // been written by someone else since.
  std::int64_t known_size = -1;
  // The stamp of the latest archive this process made of the file; archive
  // stamps never go back before it. Kept by the caller like known_size.
  platform::LocalTime last_stamp{};
  // After an archive could not be made, when the next trim is due. Kept by
  // the caller like known_size.
  ArchiveBackoff archive_backoff;

  void Clear() {
    data.clear();
    lines.clear();
    done = 0;
    capped = false;
    rules = platform::LogFileRules();
  }
  void Add(const BatchLine& line) {
    if (lines.empty()) rules = line.rules;
    rules.follow_links = rules.follow_links && line.rules.follow_links;
    lines.push_back(line);
    if (line.max_size > 0) capped = true;
  }
};

// One attempt at writing the lines of `batch` from `done` on. Before each
// line, a file grown past that line's cap is trimmed first. The archive is
// named with the line's time, the moment at which a line-by-line write would
// have trimmed, as long as nobody else has written the file since this
// process last did; otherwise (another process shares the file) with the
// time of the trim, and from then on never before the moment that was
// noticed, so that archive names keep the order of the trims. A name already
// taken gets fresh stamps. True when every line is in the file. On failure
// `error` holds the system's error code and `done` counts the lines that did
// reach the file, so that another attempt goes on from there and writes no
// line twice.
bool AppendBatchAttempt(Batch& batch, platform::ErrorCode& error);

// Attempts until every line is written or the retry policy gives up; before
// each attempt, `before_attempt(batch)` may name the file afresh. `attempts`
// counts the attempts made. True when every line is in the file.
template <class BeforeAttempt>
bool WriteBatch(Batch& batch, platform::ErrorCode& error, int& attempts, BeforeAttempt&& before_attempt) {
  attempts = 0;
  return RetryWrite([&] {
    before_attempt(batch);
    ++attempts;
    return AppendBatchAttempt(batch, error) ? AttemptResult::Written : FailedWith(error);
  });
}

}  // namespace uled::write
