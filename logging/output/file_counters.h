// The counters of the file output, kept for every line that goes to a log
// file, in the calling thread or through the deferred writer.
#pragma once

#include <cstddef>

#include <uled/errors.h>
#include <uled/output_stats.h>

namespace uled {
namespace output {

void CountFileLinesWritten(std::size_t lines, std::size_t bytes) noexcept;
void CountFileLinesLost(std::size_t lines, const ELogWriteError& error);
// Fills the counters (not the queue's, which the deferred writer adds).
void FileStats(OutputStats& out);

}  // namespace output
}  // namespace uled
