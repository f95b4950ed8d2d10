#include "ledger_batch.h"

#include <functional>

#include "ledger_names.h"
#include "ledger_trim.h"

namespace uled {

namespace {

// Lines [from, to) in one open, lock, write and close.
bool AppendRange(TBatch& batch, std::size_t from, std::size_t to, int& error) {
  if (from == to) return true;
  const std::size_t begin = batch.lines[from].offset;
  const std::size_t end = batch.lines[to - 1].offset + batch.lines[to - 1].length;
  platform::File file;
  if (!file.Open(batch.fileName.c_str(), platform::ShareMode::Append, /*createDirs=*/true)) {
    error = platform::LastError();
    return false;
  }
  if (!file.Append(batch.data.data() + begin, end - begin)) {
    error = platform::LastError();
    file.Close();
    return false;
  }
  if (!file.Close()) {
    error = platform::LastError();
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
  std::size_t from = batch.done;
  for (std::size_t i = batch.done; i < batch.lines.size(); ++i) {
    const TBatchLine& line = batch.lines[i];
    if (found && line.maxSize > 0 && size > line.maxSize) {
      if (!AppendRange(batch, from, i, error)) return false;
      from = i;
      std::function<std::string()> archiveName;
      if (line.archive)
        archiveName = [&batch, &line] {
          std::string name;
          ArchiveNameOf(batch.fileName, line.extLength, line.time, name);
          // Taken already (two trims within a millisecond): fresh stamps,
          // as a line-by-line write takes them.
          while (platform::LookupEntry(name.c_str()).found)
            ArchiveNameOf(batch.fileName, line.extLength, platform::Now(), name);
          return name;
        };
      std::int64_t after = size;
      if (!TrimLogFile(batch.fileName, line.maxSize, archiveName, &after)) {
        error = platform::LastError();
        return false;
      }
      size = after;
    }
    size += static_cast<std::int64_t>(line.length);
    found = true;
  }
  return AppendRange(batch, from, batch.lines.size(), error);
}

}  // namespace uled
