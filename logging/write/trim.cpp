// The size cap: before a line is appended to a file that has grown past
// MaxSize, the file is cut down to its newest lines, at a line boundary.
//
//   without archive: keep what follows the first CR LF at or after
//                    size - 0.9 * MaxSize (the file ends under 0.9 * MaxSize)
//   with archive:    move what precedes the first CR LF at or after
//                    0.9 * MaxSize into a new archive file, keep the rest;
//                    when the archive cannot be made, keep it all and try
//                    again after a back-off (1 s, doubling up to 30 s) or
//                    when the file has grown by another tenth of MaxSize
#include <algorithm>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "write/retention.h"
#include "write/trim.h"

namespace uled::write {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// The one buffer of a trim, left uninitialised: every byte is read before it
// is used.
struct TrimBuffer {
  explicit TrimBuffer(std::size_t size) : data(new char[size]), size(size) {}
  std::unique_ptr<char[]> data;
  std::size_t size;
};

// Moves the bytes from `from` to the end (`size`) down to the start of the
// file, in chunks of at most `from` bytes, so that a chunk is read before any
// byte of it is overwritten.
bool MoveTailToStart(platform::File& file, std::int64_t from, std::int64_t size, TrimBuffer& buf) {
  const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(from, buf.size));
  for (std::int64_t src = from; src < size;) {
    const std::int64_t got = file.ReadAt(src, buf.data.get(), chunk);
    if (got <= 0) return got == 0;
    if (!file.WriteAt(src - from, buf.data.get(), static_cast<std::size_t>(got))) return false;
    src += got;
  }
  return true;
}

// Copies the first `cut` bytes of `file` into a new file `archive_name`. A
// failed copy leaves no archive file behind.
bool CopyHead(platform::File& file, std::int64_t cut, const std::string& archive_name, TrimBuffer& buf,
              const platform::LogFileRules& rules) {
  platform::File archive;
  // A new file: never a link, whatever the rules.
  platform::LogFileRules own = rules;
  own.follow_links = false;
  if (!archive.Open(archive_name.c_str(), platform::ShareMode::CreateNew, own, false)) return false;
  bool ok = true;
  for (std::int64_t pos = 0; ok && pos < cut;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(cut - pos, buf.size));
    const std::int64_t got = file.ReadAt(pos, buf.data.get(), want);
    ok = got == static_cast<std::int64_t>(want) && archive.WriteAt(pos, buf.data.get(), want);
    pos += got;
  }
  ok = ok && archive.Sync();
  ok = archive.Close() && ok;
  if (!ok) platform::RemoveRegularFile(archive_name);
  return ok;
}

}  // namespace

std::int64_t RoundTenthsHalfEven(std::int64_t tenths) {
  const std::int64_t q = tenths / 10;
  const std::int64_t r = tenths % 10;
  if (r > 5 || (r == 5 && (q % 2) != 0)) return q + 1;
  return q;
}

std::int64_t FindCut(platform::File& file, std::int64_t start, std::int64_t size) {
  if (start < 0) start = 0;
  // The file's lines end as its last line does: with CR LF, a LF inside a
  // message ends no line; with LF alone (LineEnd=LF), every LF does.
  char end[2] = {'\r', '\n'};
  const bool lf_lines = size >= 2 && file.ReadAt(size - 2, end, 2) == 2 && end[1] == '\n' && end[0] != '\r';
  char buf[65536];
  std::int64_t pos = start;
  while (pos + 1 < size) {
    const std::int64_t got = file.ReadAt(pos, buf, sizeof buf);
    if (got < 0) return -1;
    if (got < 2) break;
    for (std::int64_t i = 0; i + 1 < got; ++i) {
      if (lf_lines && buf[i] == '\n') return pos + i + 1;
      if (buf[i] == '\r' && buf[i + 1] == '\n') return pos + i + 2;
    }
    pos += got - 1;  // the last byte may begin a pair that the next read ends
  }
  return size;
}

bool TrimLogFile(const std::string& file_name, std::int32_t max_size,
                 const std::function<std::string(std::int64_t)>& archive_name, TrimOutcome& outcome,
                 const ArchiveRetention& retention, const platform::LogFileRules& rules) {
  platform::File file;
  const auto fail = [&] {
    outcome.error = file.Error();
    return false;
  };
  if (!file.Open(file_name.c_str(), platform::ShareMode::Exclusive, rules, false)) return fail();
  // Measured under the exclusive lock: lines appended by another process
  // since the lookup count too.
  const std::int64_t size = file.Size();
  if (size < 0) return fail();
  outcome.size_after = size;
  if (size <= max_size) return true;  // trimmed by someone else meanwhile

  const bool archive = static_cast<bool>(archive_name);
  const std::int64_t start = archive ? RoundTenthsHalfEven(std::int64_t{9} * max_size)
                                     : RoundTenthsHalfEven(10 * size - std::int64_t{9} * max_size);
  const std::int64_t cut = FindCut(file, start, size);
  if (cut < 0) return fail();
  // One buffer serves the whole trim, no larger than the bytes that move:
  // without archive the retained tail moves in chunks of the cut-off head;
  // with archive the head goes to the archive and the (short) tail moves.
  const std::int64_t moving = std::max<std::int64_t>(
      1, std::min<std::int64_t>(archive ? std::max(cut, size - cut) : std::min(cut, size - cut), kChunk));
  TrimBuffer buf(static_cast<std::size_t>(moving));
  // A head that cannot be archived stays in the file: nothing is lost and
  // the line is appended all the same. The caller backs off before it tries
  // again (ArchiveBackoff): copying most of the cap for every event, on a
  // full disk, would fail each time.
  std::string archive_file;
  if (archive && !CopyHead(file, cut, archive_file = archive_name(size), buf, rules)) {
    outcome.archive_failed = true;
    return true;
  }
  if (!MoveTailToStart(file, cut, size, buf) || !file.Truncate(size - cut) || !file.Sync()) return fail();
  outcome.size_after = size - cut;
  if (!file.Close()) return fail();
  // Every archive, by any writer of the file, is made here.
  if (archive) RemoveOldArchives(file_name, retention.ext_length, archive_file, retention.keep_archives);
  return true;
}

}  // namespace uled::write
