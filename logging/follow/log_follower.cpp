// The follower keeps, for the file it follows, the position up to which it
// has returned lines and a little of the text before that position (the
// context). Every poll it reads under the readers' shared lock, so no trim is
// ever seen half done, and checks that the context still stands just before
// the position:
//
//   still there         nothing was cut: go on from the position.
//   archives appeared   the trims of a capped file moved heads into archive
//                       files beside it; the archives (oldest first) followed
//                       by the file are the same text the file was, so the
//                       position still holds in that joined text.
//   moved up            a trim without archive cut the file's head: go on
//                       just after the context where it is now.
//   gone                the trim cut past the position: the lines between
//                       are lost, and nothing of them is left to count (a
//                       judgement from the file's pace came out too small
//                       whenever the writer sped up), so the loss is
//                       reported as one of unknown size.
//
// Sizes alone would mislead: between two polls a file can be cut and grow
// back past the old position, several times.
//
// A file first seen after the follower started is read from its start; it
// may have been cut before that first read (lost_lines.h). Files renamed away
// from the name by a rotation are found by their identity (renamed_files.h).
//
// A poll limited to MaxBytes that finds the context in place reads only the
// newest stretch of the new text: the lines it returns, the context it keeps
// for the next poll and a byte before each to tell where a line starts. What
// lies between the position and that stretch is counted as skipped, unread.
#include <uled/log_follower.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "follow/follow_text.h"
#include "follow/lost_lines.h"
#include "follow/renamed_files.h"
#include "follow/shared_file.h"
#include "platform/platform.h"

namespace uled {

namespace {

using Clock = std::chrono::steady_clock;

using follow::OpenResult;
using follow::OpenShared;
using follow::ReadRange;

// Appends text[from, to) of the text being followed to `out`; false when it
// cannot be read whole.
using Reader = std::function<bool(std::int64_t from, std::int64_t to, std::string& out)>;

// A stretch of the text being followed and the lines chosen in it, in the
// text's own offsets.
struct LineSpan {
  std::string text;  // text[from, from + text.size())
  std::int64_t from = 0;
  std::int64_t start = 0, end = 0;  // the lines to return: text[start, end)
};

// A MaxBytes of 0 sets no limit.
std::int64_t Limit(std::size_t max_bytes) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(max_bytes, std::uint64_t{1} << 62));
}

// Where reading the new text that runs to `total` begins, `lo` at the
// earliest: with a limit, only the newest bytes that can be returned, the
// context before them and a byte more to tell whether a line starts there.
std::int64_t WindowStart(std::int64_t lo, std::int64_t total, std::size_t max_bytes) {
  const std::int64_t limit = Limit(max_bytes);
  if (limit == 0) return lo;
  return std::max(lo, total - limit - static_cast<std::int64_t>(follow::kContextMax) - 2);
}

// Chooses the lines to return from `lines_from` (a line start) on: up to the
// last line end, and only the newest that fit in max_bytes when more are new.
// On entry `lines` holds text[lines.from, end of the text); what more the
// choice and the next context need is read back, from `lo` on at the
// earliest, and nothing else. When the stretch first read holds no line end
// (one line longer than it is still being written), nothing is chosen until
// that line ends. False on a read error.
bool TakeLines(const Reader& read, std::int64_t lo, std::int64_t lines_from, std::size_t max_bytes,
               LineSpan& lines) {
  const std::size_t scan = static_cast<std::size_t>(std::max(lines_from, lines.from) - lines.from);
  const std::size_t last = follow::EndOfLastLine(lines.text, scan, lines.text.size());
  lines.end = last == scan ? lines_from : lines.from + static_cast<std::int64_t>(last);

  const std::int64_t limit = Limit(max_bytes);
  const std::int64_t back = std::max<std::int64_t>(limit, static_cast<std::int64_t>(follow::kContextMax)) + 1;
  const std::int64_t need = std::max(lo, lines.end - back);
  if (need < lines.from) {
    // Nothing after `end` is needed: when it lies before the stretch read,
    // the stretch is dropped rather than joined up.
    std::string head;
    if (!read(need, std::min(lines.from, lines.end), head)) return false;
    if (lines.end < lines.from) {
      lines.text.swap(head);
    } else {
      lines.text.insert(0, head);
    }
    lines.from = need;
  }

  lines.start = lines_from;
  if (limit > 0 && lines.end - lines_from > limit) {
    const std::size_t end = static_cast<std::size_t>(lines.end - lines.from);
    lines.start = lines.from + static_cast<std::int64_t>(follow::LineStartAtOrAfter(
                                   lines.text, end - static_cast<std::size_t>(limit), end, true));
  }
  return true;
}

}  // namespace

struct TLogFollower::State {
  std::function<std::string()> current_file;
  std::string path;
  std::string dir, base, ext;  // `path` split: archives are dir base _stamp ext
  TFollowStart start_mode = TFollowStart::End;
  std::uint64_t count = 0;

  bool placed = false;                   // the start position has been taken
  std::int64_t pos = 0;                  // returned up to here (a line boundary)
  std::string context;                   // the text just before `pos`, all inside the file
  std::set<std::string> known_archives;  // archives already taken into account
  platform::FileId file_id;              // the file that was read last
  bool announce = false;                 // report the file as new at its next read
  // The files renamed away from the name, by identity.
  follow::RenamedFiles renamed;
  // The follower began without the file, and has not found it since.
  bool waiting = false;
  // The file read from its start at its first sight may have been cut
  // before: settled by the next trim seen.
  follow::FirstReadDoubt first_read;

  void SetPath(std::string new_path);
  std::vector<std::string> NewArchives(std::set<std::string>& present) const;
  void Place();
  void PlaceAt(platform::File& file, std::int64_t size);
  enum class StepResult { Done, Missing, Busy };
  // Reads the new lines; with a max_bytes limit only the newest that fit.
  StepResult Step(TFollowResult& result, std::size_t max_bytes);
  void FinishMoved(TFollowResult& result, std::size_t max_bytes);
  // A file that left the name, still to be read to its end.
  struct Moved {
    platform::FileId id;
    std::int64_t pos;
    std::string context;
    Clock::time_point since;
  };
  std::optional<Moved> pending;
  void FinishPending(TFollowResult& result, std::size_t max_bytes);
  // Reads the renamed files that no poll saw under the name.
  void ReadUnseen(TFollowResult& result, const platform::FileId& current);
};

void TLogFollower::State::SetPath(std::string new_path) {
  path = std::move(new_path);
  const std::size_t slash = path.find_last_of(platform::kPathDelim == '\\' ? "\\/" : "/");
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && dot >= name_start;
  dir = path.substr(0, name_start);
  base = path.substr(name_start, (has_ext ? dot : path.size()) - name_start);
  ext = has_ext ? path.substr(dot) : std::string();
}

// The archives of the file that have not been taken into account, oldest
// first: their stamps sort as their times do. `present` receives all of the
// file's archives there are.
std::vector<std::string> TLogFollower::State::NewArchives(std::set<std::string>& present) const {
  std::vector<std::string> found;
  present.clear();
  for (const std::string& entry : platform::ListDirectory(dir)) {
    if (!follow::IsArchiveOf(entry, base, ext, platform::kPathDelim == '\\')) continue;
    present.insert(entry);
    if (known_archives.count(entry) == 0) found.push_back(entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void TLogFollower::State::Place() {
  platform::File file;
  const OpenResult opened = OpenShared(path, file);
  if (opened != OpenResult::Busy) {
    TFollowResult none;  // what is there at the start is no news
    renamed.Restart();
    ReadUnseen(none, opened == OpenResult::Ok ? file.Identity() : platform::FileId());
  }
  switch (opened) {
    case OpenResult::Busy: return;  // the next poll places
    case OpenResult::Missing:
      // Whatever the file holds once it appears was appended after now.
      NewArchives(known_archives);
      pos = 0;
      context.clear();
      file_id = platform::FileId();
      placed = true;
      waiting = true;
      return;
    case OpenResult::Ok: break;
  }
  file_id = file.Identity();
  NewArchives(known_archives);
  const std::int64_t size = file.Size();
  if (size < 0) return;
  PlaceAt(file, size);
}

// Finds the start position within the file's last bytes, reading further
// back until the answer is certain.
void TLogFollower::State::PlaceAt(platform::File& file, std::int64_t size) {
  if (start_mode == TFollowStart::Beginning) {
    pos = 0;
    context.clear();
    placed = true;
    return;
  }
  std::int64_t window = 64 * 1024;
  for (;;) {
    const std::int64_t from = std::max<std::int64_t>(0, size - window);
    const bool complete = from == 0;
    std::string text;
    if (!ReadRange(file, from, size, text)) return;
    const std::size_t end = follow::EndOfLastLine(text, 0, text.size());
    std::size_t start = std::string::npos;
    if (end == 0 && !complete) {
      start = std::string::npos;  // no line end yet in this stretch
    } else if (start_mode == TFollowStart::End) {
      start = end;
    } else if (start_mode == TFollowStart::LastLines) {
      start = follow::StartOfLastLines(text, end, count, complete);
    } else {
      const std::size_t target = count >= end ? 0 : end - static_cast<std::size_t>(count);
      start = follow::LineStartAtOrAfter(text, target, end, complete);
    }
    if (start != std::string::npos && (start >= follow::kContextMax || complete)) {
      pos = from + static_cast<std::int64_t>(start);
      context = follow::ContextBefore(text, 0, start);
      placed = true;
      return;
    }
    if (complete) return;  // not reached: a whole file always answers
    window *= 4;
  }
}

// Reads a file that was renamed away under the name from the position to its
// end, when it can still be found beside the name (a rotation that renames).
// One that is busy (a writer that opened it under the name still appends)
// is finished at a later poll.
void TLogFollower::State::FinishMoved(TFollowResult& result, std::size_t max_bytes) {
  // Also from 0: a file whose every line came after the last poll.
  if (!file_id.valid) return;
  if (pending) {  // the one before is still busy: a last try
    pending->since = Clock::time_point();
    FinishPending(result, max_bytes);
  }
  pending = Moved{file_id, pos, context, Clock::now()};
  FinishPending(result, max_bytes);
}

void TLogFollower::State::FinishPending(TFollowResult& result, std::size_t max_bytes) {
  if (!pending) return;
  platform::File file;
  const OpenResult opened = follow::OpenMoved(dir, base, ext, path, pending->id, file);
  if (opened == OpenResult::Busy && Clock::now() - pending->since < std::chrono::seconds(2)) return;  // later
  const Moved moved = *pending;
  pending.reset();
  if (opened != OpenResult::Ok) return;
  const std::int64_t resume_at = moved.pos;
  const std::int64_t size = file.Size();
  std::string context_now;
  if (size < resume_at ||
      !ReadRange(file, resume_at - static_cast<std::int64_t>(moved.context.size()), resume_at, context_now) ||
      context_now != moved.context)
    return;  // not the text it was
  const Reader read = [&](std::int64_t from, std::int64_t to, std::string& out) {
    return ReadRange(file, from, to, out);
  };
  LineSpan lines;
  lines.from = WindowStart(resume_at, size, max_bytes);
  if (!read(lines.from, size, lines.text) || !TakeLines(read, resume_at, resume_at, max_bytes, lines)) return;
  result.SkippedBytes += static_cast<std::uint64_t>(lines.start - resume_at);
  result.Text.append(lines.text, static_cast<std::size_t>(lines.start - lines.from),
                     static_cast<std::size_t>(lines.end - lines.start));
}

void TLogFollower::State::ReadUnseen(TFollowResult& result, const platform::FileId& current) {
  renamed.ReadUnseen(dir, base + ext, file_id, current, result.Text);
}

TLogFollower::State::StepResult TLogFollower::State::Step(TFollowResult& result, std::size_t max_bytes) {
  FinishPending(result, max_bytes);
  platform::File file;
  switch (OpenShared(path, file)) {
    case OpenResult::Busy: return StepResult::Busy;
    case OpenResult::Missing:
      if (file_id.valid) {
        // Renamed away or removed: finish it if it is still beside the name,
        // then wait for a new file under the name.
        FinishMoved(result, max_bytes);
        file_id = platform::FileId();
        pos = 0;
        context.clear();
        announce = true;
      }
      ReadUnseen(result, platform::FileId());
      return StepResult::Missing;
    case OpenResult::Ok: break;
  }
  const platform::FileId id = file.Identity();
  // A file not read before (it appeared, or replaced the one read), read
  // from its start.
  const bool fresh = id != file_id;
  if (file_id.valid && id != file_id) {
    FinishMoved(result, max_bytes);  // replaced under its name
    pos = 0;
    context.clear();
    announce = true;
  }
  ReadUnseen(result, id);
  file_id = id;
  if (announce) {
    result.NewFile = path;
    announce = false;
  }

  // The archives are complete: a trim holds the file exclusively until its
  // archive is written, and the shared lock keeps new trims out meanwhile.
  std::set<std::string> present;
  const std::vector<std::string> archives = NewArchives(present);
  std::vector<std::int64_t> archive_sizes;
  std::int64_t archived = 0;
  for (const std::string& a : archives) {
    archive_sizes.push_back(std::max<std::int64_t>(0, platform::LookupEntry((dir + a).c_str()).size));
    archived += archive_sizes.back();
  }
  const std::int64_t size = file.Size();
  if (size < 0) return StepResult::Busy;

  // The joined text: the new archives, oldest first, then the file.
  const std::int64_t total = archived + size;
  const Reader read = [&](std::int64_t from, std::int64_t to, std::string& out) {
    std::int64_t at = 0;
    for (std::size_t i = 0; i < archives.size() && from < to; ++i) {
      const std::int64_t stop = at + archive_sizes[i];
      if (from < stop) {
        const std::int64_t up_to = std::min(to, stop);
        platform::File archive;
        if (OpenShared(dir + archives[i], archive) != OpenResult::Ok ||
            !ReadRange(archive, from - at, up_to - at, out))
          return false;
        from = up_to;
      }
      at = stop;
    }
    return ReadRange(file, from - archived, to - archived, out);
  };

  const std::int64_t context_from = pos - static_cast<std::int64_t>(context.size());
  LineSpan lines;
  bool in_place = false;
  if (pos <= total) {
    if (!read(context_from, pos, lines.text)) return StepResult::Busy;
    in_place = lines.text == context;
  }
  std::int64_t lines_from = pos;
  std::int64_t lo = context_from;  // reading never needs to begin before
  lines.text.clear();
  if (in_place) {
    lines.from = WindowStart(context_from, total, max_bytes);
    if (!read(lines.from, total, lines.text)) return StepResult::Busy;
  } else {
    // Search all of it for where the context went; the archives need no
    // lock, nothing writes them again.
    if (!read(archived, total, lines.text)) return StepResult::Busy;
    file.Close();
    std::string head;
    if (!read(0, archived, head)) return StepResult::Busy;
    lines.text.insert(0, head);
    lo = 0;
    const std::size_t after = follow::FindAfterContext(lines.text, context);
    if (after != std::string::npos) {
      lines_from = static_cast<std::int64_t>(after);
    } else {
      // Cut past the position with no archive to show what was there.
      lines_from = 0;
      result.MissedUnknown = true;
    }
  }
  if (!TakeLines(read, lo, lines_from, max_bytes, lines)) return StepResult::Busy;
  file.Close();

  const std::size_t start = static_cast<std::size_t>(lines.start - lines.from);
  const std::size_t end = static_cast<std::size_t>(lines.end - lines.from);
  result.SkippedBytes += static_cast<std::uint64_t>(lines.start - lines_from);
  result.Text.append(lines.text, start, end - start);
  if (fresh) {
    first_read.FirstRead(!archives.empty(), lines_from, total, follow::LongestLine(lines.text, start, end));
  } else if (first_read.LaterRead(!archives.empty(), in_place)) {
    result.MissedUnknown = true;
  }
  waiting = false;

  // The new position, in the file's own offsets; the context stays inside the
  // file.
  pos = std::max<std::int64_t>(0, lines.end - archived);
  const std::size_t file_start =
      archived > lines.from ? static_cast<std::size_t>(archived - lines.from) : std::size_t{0};
  context = file_start < end ? follow::ContextBefore(lines.text, file_start, end) : std::string();
  if (pos == 0) context.clear();
  known_archives.swap(present);  // archives removed meanwhile are forgotten
  return StepResult::Done;
}

TLogFollower::TLogFollower(std::string FileName, TFollowStart Start, std::uint64_t Count)
    : FState(new State) {
  FState->SetPath(platform::AbsolutePath(FileName));
  FState->start_mode = Start;
  FState->count = Count;
  FState->Place();
}

TLogFollower::TLogFollower(std::function<std::string()> CurrentFile, TFollowStart Start, std::uint64_t Count)
    : FState(new State) {
  FState->current_file = std::move(CurrentFile);
  FState->SetPath(FState->current_file());
  FState->start_mode = Start;
  FState->count = Count;
  FState->Place();
}

TLogFollower::~TLogFollower() = default;
TLogFollower::TLogFollower(TLogFollower&&) noexcept = default;
TLogFollower& TLogFollower::operator=(TLogFollower&&) noexcept = default;

TFollowResult TLogFollower::Poll(std::size_t MaxBytes) {
  TFollowResult result;
  State& s = *FState;
  if (!s.placed) {
    s.Place();
    if (!s.placed) return result;
  }
  if (s.current_file) {
    std::string next = s.current_file();
    if (!next.empty() && next != s.path) {
      // Read the old file to its end first; a busy one is tried again later.
      if (s.Step(result, MaxBytes) == State::StepResult::Busy) return result;
      s.SetPath(std::move(next));
      s.pos = 0;
      s.context.clear();
      s.file_id = platform::FileId();
      s.known_archives.clear();  // the new file's archives are its own beginning
      s.renamed.Restart();       // nor are files renamed from the new name news
      s.announce = true;
    }
  }
  s.Step(result, MaxBytes);
  if (MaxBytes > 0 && result.Text.size() > MaxBytes) {
    // Keep the newest whole lines that fit: an old file's last lines and the
    // new file's may each fill MaxBytes.
    std::size_t cut = result.Text.size() - MaxBytes;
    if (cut > 0 && result.Text[cut - 1] != '\n') {
      const std::size_t lf = result.Text.find('\n', cut);
      cut = lf == std::string::npos ? result.Text.size() : lf + 1;
    }
    result.SkippedBytes += cut;
    result.Text.erase(0, cut);
  }
  return result;
}

const std::string& TLogFollower::FileName() const { return FState->path; }

bool TLogFollower::Waiting() const { return FState->waiting; }

}  // namespace uled
