#include "ledger_batch.h"

#include <algorithm>
#include <functional>

#include "ledger_names.h"
#include "ledger_trim.h"

namespace uled {

namespace {

bool Earlier(const platform::LocalTime& a, const platform::LocalTime& b) {
  const int x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond};
  const int y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond};
  return std::lexicographical_compare(x, x + 7, y, y + 7);
}

// Lines [from, to) in one open, lock, write and close. `sizeAfter`, when
// given, receives the file's size after the write, measured under the lock.
bool AppendRange(TBatch& batch, std::size_t from, std::size_t to, int& error, std::int64_t* sizeAfter = nullptr) {
  if (from == to) return true;
  const std::size_t begin = batch.lines[from].offset;
  const std::size_t end = batch.lines[to - 1].offset + batch.lines[to - 1].length;
  platform::File file;
  if (!file.Open(batch.fileName.c_str(), platform::ShareMode::Append, /*createDirs=*/true) ||
      !file.Append(batch.data.data() + begin, end - begin)) {
    error = file.Error();
    file.Close();
    return false;
  }
  if (sizeAfter) *sizeAfter = file.Size();
  if (!file.Close()) {
    error = file.Error();
    return false;
  }
  batch.done = to;
  return true;
}

}  // namespace

bool AppendBatchAttempt(TBatch& batch, int& error) {
  if (!batch.capped) return AppendRange(batch, batch.done, batch.lines.size(), error);

  // The size the file would have before each line, as the lookup of a
  // line-by-line write would find it: the lookup's size plus the lines
  // appended since, reset by each trim.
  const platform::EntryInfo entry = platform::LookupEntry(batch.fileName.c_str());
  bool found = entry.found;
  std::int64_t size = entry.found ? entry.size : 0;
  // Whether this process alone has written the file since it last looked.
  // Once another has, the archives it made carry stamps up to now, later
  // than the times of lines that waited in the queue: the stamps of this
  // process's archives go on from now.
  bool alone = true;
  auto seen = [&batch, &alone](bool foreign) {
    if (!foreign || !alone) return;
    alone = false;
    const platform::LocalTime now = platform::Now();
    if (Earlier(batch.lastStamp, now)) batch.lastStamp = now;
  };
  seen(entry.found && entry.size != batch.knownSize);
  std::size_t from = batch.done;
  for (std::size_t i = batch.done; i < batch.lines.size(); ++i) {
    const TBatchLine& line = batch.lines[i];
    if (found && line.maxSize > 0 && size > line.maxSize && (!line.archive || batch.archiveBackoff.Due(size))) {
      if (i > from) {
        std::int64_t after = -1;
        if (!AppendRange(batch, from, i, error, &after)) return false;
        seen(after != size);
        batch.knownSize = after;
        size = after;
      }
      from = i;
      std::function<std::string(std::int64_t)> archiveName;
      if (line.archive)
        archiveName = [&batch, &line, &alone, &size, &seen](std::int64_t sizeFound) {
          seen(sizeFound != size);
          platform::LocalTime stamp = alone ? line.time : platform::Now();
          if (Earlier(stamp, batch.lastStamp)) stamp = batch.lastStamp;
          std::string name;
          ArchiveNameOf(batch.fileName, line.extLength, stamp, name);
          // Taken already (two trims within a millisecond): fresh stamps,
          // as a line-by-line write takes them.
          while (platform::LookupEntry(name.c_str()).found) {
            stamp = platform::Now();
            ArchiveNameOf(batch.fileName, line.extLength, stamp, name);
          }
          if (!Earlier(stamp, batch.lastStamp)) batch.lastStamp = stamp;
          return name;
        };
      TTrimOutcome outcome;
      if (!TrimLogFile(batch.fileName, line.maxSize, archiveName, outcome,
                       TArchiveRetention{line.keepArchives, line.extLength})) {
        error = outcome.error;
        batch.knownSize = -1;
        return false;
      }
      if (outcome.archiveFailed)
        batch.archiveBackoff.Failed(outcome.sizeAfter, line.maxSize);
      else if (line.archive)
        batch.archiveBackoff = TArchiveBackoff();
      size = outcome.sizeAfter;
      batch.knownSize = size;
    }
    size += static_cast<std::int64_t>(line.length);
    found = true;
  }
  std::int64_t after = -1;
  if (!AppendRange(batch, from, batch.lines.size(), error, &after)) return false;
  batch.knownSize = after;
  return true;
}

}  // namespace uled
