// Pieces of the size cap's trim, apart for testing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace uled::write {

// tenths / 10 rounded to the nearest integer, an exact half to the even one.
std::int64_t RoundTenthsHalfEven(std::int64_t tenths);

// The position just after the first line end that begins at or after
// `start`, or `size` when there is none; -1 on a read error. A line end is CR
// LF, or also a LF alone when the file's last line ends with LF alone.
std::int64_t FindCut(platform::File& file, std::int64_t start, std::int64_t size);

// What a trim found and did.
struct TrimOutcome {
  std::int64_t size_after = -1;   // the file's length afterwards
  bool archive_failed = false;    // the archive could not be made: the head stayed
  platform::ErrorCode error = 0;  // why the trim failed, when it did
};

// Cuts the file `file_name` down under `max_size` at a line boundary when it
// holds more, measured under its exclusive lock. With `archive_name` set, the
// cut-off head goes to the new file that it names (asked only when a head is
// cut, and given the size found); when that file cannot be made, the head
// stays and the trim still succeeds, with `archive_failed` set. False when the
// file cannot be opened or changed.
// After an archive has been made, only the `keep_archives` newest archives
// of the file stay (0 keeps all); `ext_length` is the length of the file
// name's extension. The file and the archive are opened under `rules`: only
// a regular file is trimmed, a symbolic link only as the rules allow, and
// the archive gets the rules' mode.
struct ArchiveRetention {
  int keep_archives = 0;
  std::size_t ext_length = 0;
};
bool TrimLogFile(const std::string& file_name, std::int32_t max_size,
                 const std::function<std::string(std::int64_t)>& archive_name, TrimOutcome& outcome,
                 const ArchiveRetention& retention = ArchiveRetention(),
                 const platform::LogFileRules& rules = platform::LogFileRules());

}  // namespace uled::write
