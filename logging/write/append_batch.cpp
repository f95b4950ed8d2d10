#include "write/append_batch.h"

#include <algorithm>
#include <functional>

#include "write/file_names.h"
#include "write/trim.h"

namespace uled::write {

namespace {

bool Earlier(const platform::LocalTime& a, const platform::LocalTime& b) {
  const int x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond};
  const int y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond};
  return std::lexicographical_compare(x, x + 7, y, y + 7);
}

// Under the file's lock: a file whose last byte is not a line end (a batch
// of a killed process, cut short) gets one, so that the next line starts a
// line of its own: CR LF, or LF alone when the lines to follow end so. The
// fragment itself stays. A file that cannot be read is left as it is.
bool EndFragment(platform::File& file, bool crlf) {
  const std::int64_t size = file.Size();
  char last = '\n';
  if (size <= 0 || file.ReadAt(size - 1, &last, 1) != 1 || last == '\n') return true;
  return last == '\r' || !crlf ? file.Append("\n", 1) : file.Append("\r\n", 2);
}

// Lines [from, to) in one open, lock, write and close. `size_after`, when
// given, receives the file's size after the write, measured under the lock.
bool AppendRange(Batch& batch, std::size_t from, std::size_t to, platform::ErrorCode& error,
                 std::int64_t* size_after = nullptr) {
  if (from == to) return true;
  const std::size_t begin = batch.lines[from].offset;
  const std::size_t end = batch.lines[to - 1].offset + batch.lines[to - 1].length;
  platform::File file;
  const platform::ShareMode mode =
      batch.end_fragment ? platform::ShareMode::AppendRead : platform::ShareMode::Append;
  if (!file.Open(batch.file_name.c_str(), mode, batch.rules, /*create_dirs=*/true) ||
      (batch.end_fragment && !EndFragment(file, end - begin < 2 || batch.data[end - 2] == '\r')) ||
      !file.Append(batch.data.data() + begin, end - begin)) {
    error = file.Error();
    file.Close();
    return false;
  }
  if (size_after) *size_after = file.Size();
  if (!file.Close()) {
    error = file.Error();
    return false;
  }
  batch.done = to;
  return true;
}

}  // namespace

bool AppendBatchAttempt(Batch& batch, platform::ErrorCode& error) {
  if (!batch.capped) return AppendRange(batch, batch.done, batch.lines.size(), error);

  // The size the file would have before each line, as the lookup of a
  // line-by-line write would find it: the lookup's size plus the lines
  // appended since, reset by each trim.
  const platform::EntryInfo entry = platform::LookupEntry(batch.file_name.c_str());
  bool found = entry.found;
  std::int64_t size = entry.found ? entry.size : 0;
  // Whether this process alone has written the file since it last looked.
  // Once another has, the archives it made carry stamps up to now, later
  // than the times of lines that waited in the queue: the stamps of this
  // process's archives go on from now.
  bool alone = true;
  auto note_other_writer = [&batch, &alone](bool foreign) {
    if (!foreign || !alone) return;
    alone = false;
    const platform::LocalTime now = platform::Now();
    if (Earlier(batch.last_stamp, now)) batch.last_stamp = now;
  };
  note_other_writer(entry.found && entry.size != batch.known_size);
  std::size_t from = batch.done;
  for (std::size_t i = batch.done; i < batch.lines.size(); ++i) {
    const BatchLine& line = batch.lines[i];
    if (found && line.max_size > 0 && size > line.max_size &&
        (!line.archive || batch.archive_backoff.Due(size))) {
      if (i > from) {
        std::int64_t after = -1;
        if (!AppendRange(batch, from, i, error, &after)) return false;
        note_other_writer(after != size);
        batch.known_size = after;
        size = after;
      }
      from = i;
      std::function<std::string(std::int64_t)> archive_name;
      if (line.archive)
        archive_name = [&batch, &line, &alone, &size, &note_other_writer](std::int64_t size_found) {
          note_other_writer(size_found != size);
          platform::LocalTime stamp = alone ? line.time : platform::Now();
          if (Earlier(stamp, batch.last_stamp)) stamp = batch.last_stamp;
          std::string name;
          ArchiveNameOf(batch.file_name, line.ext_length, stamp, name);
          // Taken already (two trims within a millisecond): fresh stamps,
          // as a line-by-line write takes them.
          while (platform::LookupEntry(name.c_str()).found) {
            stamp = platform::Now();
            ArchiveNameOf(batch.file_name, line.ext_length, stamp, name);
          }
          if (!Earlier(stamp, batch.last_stamp)) batch.last_stamp = stamp;
          return name;
        };
      TrimOutcome outcome;
      if (!TrimLogFile(batch.file_name, line.max_size, archive_name, outcome,
                       ArchiveRetention{line.keep_archives, line.ext_length}, batch.rules)) {
        error = outcome.error;
        batch.known_size = -1;
        return false;
      }
      if (outcome.archive_failed)
        batch.archive_backoff.Failed(outcome.size_after, line.max_size);
      else if (line.archive)
        batch.archive_backoff = ArchiveBackoff();
      size = outcome.size_after;
      batch.known_size = size;
    }
    size += static_cast<std::int64_t>(line.length);
    found = true;
  }
  std::int64_t after = -1;
  if (!AppendRange(batch, from, batch.lines.size(), error, &after)) return false;
  batch.known_size = after;
  return true;
}

}  // namespace uled::write
