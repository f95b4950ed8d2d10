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
//                       are lost. Their number is judged from the rate at
//                       which the file has grown, since nothing of them is
//                       left.
//
// Sizes alone would mislead: between two polls a file can be cut and grow
// back past the old position, several times.
//
// A poll limited to MaxBytes that finds the context in place reads only the
// newest stretch of the new text: the lines it returns, the context it keeps
// for the next poll and a byte before each to tell where a line starts. What
// lies between the position and that stretch is counted as skipped, unread.
#include <uled/log_follower.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "follow/follow_text.h"
#include "platform/platform.h"

namespace uled {

namespace {

using Clock = std::chrono::steady_clock;

// A writer holds its lock only while it appends one line; wait that long.
constexpr int kLockTries = 200;
constexpr auto kLockPause = std::chrono::microseconds(500);

enum class OpenResult { Ok, Missing, Busy };

OpenResult OpenShared(const std::string& name, platform::File& file) {
  for (int i = 0; i < kLockTries; ++i) {
    if (file.Open(name.c_str(), platform::ShareMode::ReadShared)) return OpenResult::Ok;
    const platform::EntryInfo entry = platform::LookupEntry(name.c_str());
    if (!entry.found || entry.is_directory) return OpenResult::Missing;
    std::this_thread::sleep_for(kLockPause);
  }
  return OpenResult::Busy;
}

// Appends file[from, to) to `out`; false on a read error or when the file
// holds less.
bool ReadRange(platform::File& file, std::int64_t from, std::int64_t to, std::string& out) {
  if (to <= from) return true;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(to - from));
  if (file.ReadAt(from, &out[at], static_cast<std::size_t>(to - from)) != to - from) {
    out.resize(at);
    return false;
  }
  return true;
}

// Appends text[from, to) of the text being followed to `out`; false when it
// cannot be read whole.
using Reader = std::function<bool(std::int64_t from, std::int64_t to, std::string& out)>;

// A stretch of the text being followed and the lines chosen in it, in the
// text's own offsets.
struct TLines {
  std::string Text;  // text[From, From + Text.size())
  std::int64_t From = 0;
  std::int64_t Start = 0, End = 0;  // the lines to return: text[Start, End)
};

// A MaxBytes of 0 sets no limit.
std::int64_t Limit(std::size_t maxBytes) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(maxBytes, std::uint64_t{1} << 62));
}

// Where reading the new text that runs to `total` begins, `lo` at the
// earliest: with a limit, only the newest bytes that can be returned, the
// context before them and a byte more to tell whether a line starts there.
std::int64_t WindowStart(std::int64_t lo, std::int64_t total, std::size_t maxBytes) {
  const std::int64_t limit = Limit(maxBytes);
  if (limit == 0) return lo;
  return std::max(lo, total - limit - static_cast<std::int64_t>(follow::kContextMax) - 2);
}

// Chooses the lines to return from `linesFrom` (a line start) on: up to the
// last line end, and only the newest that fit in maxBytes when more are new.
// On entry `lines` holds text[lines.From, end of the text); what more the
// choice and the next context need is read back, from `lo` on at the
// earliest, and nothing else. When the stretch first read holds no line end
// (one line longer than it is still being written), nothing is chosen until
// that line ends. False on a read error.
bool TakeLines(const Reader& read, std::int64_t lo, std::int64_t linesFrom, std::size_t maxBytes,
               TLines& lines) {
  const std::size_t scan = static_cast<std::size_t>(std::max(linesFrom, lines.From) - lines.From);
  const std::size_t last = follow::EndOfLastLine(lines.Text, scan, lines.Text.size());
  lines.End = last == scan ? linesFrom : lines.From + static_cast<std::int64_t>(last);

  const std::int64_t limit = Limit(maxBytes);
  const std::int64_t back = std::max<std::int64_t>(limit, static_cast<std::int64_t>(follow::kContextMax)) + 1;
  const std::int64_t need = std::max(lo, lines.End - back);
  if (need < lines.From) {
    // Nothing after End is needed: when End lies before the stretch read,
    // the stretch is dropped rather than joined up.
    std::string head;
    if (!read(need, std::min(lines.From, lines.End), head)) return false;
    if (lines.End < lines.From) {
      lines.Text.swap(head);
    } else {
      lines.Text.insert(0, head);
    }
    lines.From = need;
  }

  lines.Start = linesFrom;
  if (limit > 0 && lines.End - linesFrom > limit) {
    const std::size_t end = static_cast<std::size_t>(lines.End - lines.From);
    lines.Start = lines.From + static_cast<std::int64_t>(follow::LineStartAtOrAfter(
                                   lines.Text, end - static_cast<std::size_t>(limit), end, true));
  }
  return true;
}

}  // namespace

struct TLogFollower::TState {
  std::function<std::string()> CurrentFile;
  std::string Name;
  std::string Dir, Base, Ext;  // Name split: archives are Dir Base _stamp Ext
  TFollowStart Start = TFollowStart::End;
  std::uint64_t Count = 0;

  bool Placed = false;          // the start position has been taken
  std::int64_t Pos = 0;         // returned up to here (a line boundary)
  std::string Context;          // the text just before Pos, all inside the file
  std::set<std::string> Known;  // archives already taken into account
  platform::FileId Id;          // the file that was read last
  bool Announce = false;        // report the file as new at its next read
  // Files beside the name whose names begin with it ("app.log.1"), by
  // identity: those there were at the start, and every one read since. One
  // that appears with another identity was renamed away from the name
  // before a poll saw it, and is read whole.
  std::vector<platform::FileId> Seen;
  bool SeenTaken = false;

  // For judging the number of lost lines.
  bool HaveTime = false;
  Clock::time_point LastTime;
  double Rate = 0;     // bytes per second
  double LineLen = 0;  // bytes per line
  std::int64_t Largest = 0;  // the largest size the file was seen at: about its cap

  void SetName(std::string name);
  std::vector<std::string> NewArchives(std::set<std::string>& present) const;
  void Place();
  void PlaceAt(platform::File& file, std::int64_t size);
  enum class StepResult { Done, Missing, Busy };
  // Reads the new lines; with a maxBytes limit only the newest that fit.
  StepResult Step(TFollowResult& result, std::size_t maxBytes);
  void FinishMoved(TFollowResult& result, std::size_t maxBytes);
  // A file that left the name, still to be read to its end.
  struct TMoved {
    platform::FileId id;
    std::int64_t pos;
    std::string context;
    Clock::time_point since;
  };
  std::optional<TMoved> Moved;
  void FinishPending(TFollowResult& result, std::size_t maxBytes);
  OpenResult OpenMoved(const platform::FileId& id, platform::File& file) const;
  // Reads the renamed files that no poll saw under the name.
  void ReadUnseen(TFollowResult& result, const platform::FileId& current);
  void Learn(bool measured, double grown, const std::string& text, std::size_t from, std::size_t to);
  std::uint64_t JudgeLost(double seen);
};

void TLogFollower::TState::SetName(std::string name) {
  Name = std::move(name);
  const std::size_t slash = Name.find_last_of(platform::PathDelim == '\\' ? "\\/" : "/");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = Name.find_last_of('.');
  const bool hasExt = dot != std::string::npos && dot >= nameStart;
  Dir = Name.substr(0, nameStart);
  Base = Name.substr(nameStart, (hasExt ? dot : Name.size()) - nameStart);
  Ext = hasExt ? Name.substr(dot) : std::string();
}

// The archives of the file that have not been taken into account, oldest
// first: their stamps sort as their times do. `present` receives all of the
// file's archives there are.
std::vector<std::string> TLogFollower::TState::NewArchives(std::set<std::string>& present) const {
  std::vector<std::string> found;
  present.clear();
  for (const std::string& entry : platform::ListDirectory(Dir)) {
    if (!follow::IsArchiveOf(entry, Base, Ext, platform::PathDelim == '\\')) continue;
    present.insert(entry);
    if (Known.count(entry) == 0) found.push_back(entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void TLogFollower::TState::Place() {
  platform::File file;
  const OpenResult opened = OpenShared(Name, file);
  if (opened != OpenResult::Busy) {
    TFollowResult none;  // what is there at the start is no news
    SeenTaken = false;
    ReadUnseen(none, opened == OpenResult::Ok ? file.Identity() : platform::FileId());
  }
  switch (opened) {
    case OpenResult::Busy: return;  // the next poll places
    case OpenResult::Missing:
      // Whatever the file holds once it appears was appended after now.
      NewArchives(Known);
      Pos = 0;
      Context.clear();
      Id = platform::FileId();
      Placed = true;
      return;
    case OpenResult::Ok: break;
  }
  Id = file.Identity();
  NewArchives(Known);
  const std::int64_t size = file.Size();
  if (size < 0) return;
  PlaceAt(file, size);
}

// Finds the start position within the file's last bytes, reading further
// back until the answer is certain.
void TLogFollower::TState::PlaceAt(platform::File& file, std::int64_t size) {
  if (Start == TFollowStart::Beginning) {
    Pos = 0;
    Context.clear();
    Placed = true;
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
    } else if (Start == TFollowStart::End) {
      start = end;
    } else if (Start == TFollowStart::LastLines) {
      start = follow::StartOfLastLines(text, end, Count, complete);
    } else {
      const std::size_t target = Count >= end ? 0 : end - static_cast<std::size_t>(Count);
      start = follow::LineStartAtOrAfter(text, target, end, complete);
    }
    if (start != std::string::npos && (start >= follow::kContextMax || complete)) {
      Pos = from + static_cast<std::int64_t>(start);
      Context = follow::ContextBefore(text, 0, start);
      Placed = true;
      return;
    }
    if (complete) return;  // not reached: a whole file always answers
    window *= 4;
  }
}

namespace {

// A name that logrotate and the like give a renamed file: the followed
// file's name and more ("app.log.1", "app.log-20240315"), not compressed.
bool IsRenamedOf(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() || entry.compare(0, name.size(), name) != 0) return false;
  for (const char* packed : {".gz", ".bz2", ".xz", ".zst", ".Z", ".lz4", ".zip"}) {
    const std::size_t n = std::char_traits<char>::length(packed);
    if (entry.size() >= n && entry.compare(entry.size() - n, n, packed) == 0) return false;
  }
  return true;
}

// Oldest first: a higher number is older ("app.log.2" before "app.log.1"),
// otherwise the names sort as their dates do.
bool OlderRename(const std::string& a, const std::string& b, std::size_t prefix) {
  auto number = [prefix](const std::string& s) -> long long {
    if (s.size() <= prefix + 1 || s[prefix] != '.') return -1;
    long long n = 0;
    for (std::size_t i = prefix + 1; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9' || n > 1000000000) return -1;
      n = n * 10 + (s[i] - '0');
    }
    return n;
  };
  const long long x = number(a), y = number(b);
  if (x >= 0 && y >= 0) return x > y;
  return a < b;
}

}  // namespace

// Opens the file of identity `id` among the files beside the name whose
// names begin with its base name (where a rotation renames it to). Names
// move on while logrotate runs ("app.log.1" becomes "app.log.2"): they are
// looked at newest first, so that a file moving one number up is looked at
// again under its next name, and the search is repeated when the file went
// elsewhere between the look and the open.
OpenResult TLogFollower::TState::OpenMoved(const platform::FileId& id, platform::File& file) const {
  const std::string name = Base + Ext;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<std::string> entries;
    for (const std::string& entry : platform::ListDirectory(Dir))
      if (entry.compare(0, Base.size(), Base) == 0 && Dir + entry != Name) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [&name](const std::string& a, const std::string& b) { return OlderRename(b, a, name.size()); });
    for (const std::string& entry : entries) {
      if (platform::IdentityOf(Dir + entry) != id) continue;
      const OpenResult opened = OpenShared(Dir + entry, file);
      if (opened != OpenResult::Ok) return opened;
      if (file.Identity() == id) return OpenResult::Ok;
      file.Close();
      break;  // renamed again meanwhile: look again
    }
  }
  return OpenResult::Missing;
}

// Reads a file that was renamed away under the name from the position to its
// end, when it can still be found beside the name (a rotation that renames).
// One that is busy (a writer that opened it under the name still appends)
// is finished at a later poll.
void TLogFollower::TState::FinishMoved(TFollowResult& result, std::size_t maxBytes) {
  // Also from 0: a file whose every line came after the last poll.
  if (!Id.valid) return;
  if (Moved) {  // the one before is still busy: a last try
    Moved->since = Clock::time_point();
    FinishPending(result, maxBytes);
  }
  Moved = TMoved{Id, Pos, Context, Clock::now()};
  FinishPending(result, maxBytes);
}

void TLogFollower::TState::FinishPending(TFollowResult& result, std::size_t maxBytes) {
  if (!Moved) return;
  platform::File file;
  const OpenResult opened = OpenMoved(Moved->id, file);
  if (opened == OpenResult::Busy && Clock::now() - Moved->since < std::chrono::seconds(2)) return;  // later
  const TMoved moved = *Moved;
  Moved.reset();
  if (opened != OpenResult::Ok) return;
  const std::int64_t pos = moved.pos;
  const std::int64_t size = file.Size();
  std::string context;
  if (size < pos || !ReadRange(file, pos - static_cast<std::int64_t>(moved.context.size()), pos, context) ||
      context != moved.context)
    return;  // not the text it was
  const Reader read = [&](std::int64_t from, std::int64_t to, std::string& out) {
    return ReadRange(file, from, to, out);
  };
  TLines lines;
  lines.From = WindowStart(pos, size, maxBytes);
  if (!read(lines.From, size, lines.Text) || !TakeLines(read, pos, pos, maxBytes, lines)) return;
  result.SkippedBytes += static_cast<std::uint64_t>(lines.Start - pos);
  result.Text.append(lines.Text, static_cast<std::size_t>(lines.Start - lines.From),
                     static_cast<std::size_t>(lines.End - lines.Start));
}

void TLogFollower::TState::ReadUnseen(TFollowResult& result, const platform::FileId& current) {
  const std::string name = Base + Ext;
  auto names = [this, &name] {
    std::vector<std::string> found;
    for (const std::string& entry : platform::ListDirectory(Dir))
      if (IsRenamedOf(entry, name)) found.push_back(entry);
    // Newest first: while logrotate moves every file one number up, each
    // file is then looked at again under its next name, never passed over.
    std::sort(found.begin(), found.end(),
              [&name](const std::string& a, const std::string& b) { return OlderRename(b, a, name.size()); });
    return found;
  };
  auto list = [this, &names] {
    std::vector<std::pair<std::string, platform::FileId>> present;
    for (const std::string& entry : names()) present.emplace_back(entry, platform::IdentityOf(Dir + entry));
    return present;
  };
  const auto present = list();
  std::vector<platform::FileId> seen;
  std::vector<std::pair<std::string, platform::FileId>> unseen;
  // Whether the look accounted for every file: no name came or went while
  // it looked (a rename to a new number would hide a file from it).
  std::vector<std::string> before;
  for (const auto& p : present) before.push_back(p.first);
  bool clean = before == names();
  for (const auto& [entry, id] : present) {
    if (!id.valid) {
      clean = false;  // renamed between the listing and the look: the next poll sees it
      continue;
    }
    const bool known = id == Id || id == current || std::find(Seen.begin(), Seen.end(), id) != Seen.end();
    if (SeenTaken && !known)
      unseen.emplace_back(entry, id);
    else
      seen.push_back(id);
  }
  std::sort(unseen.begin(), unseen.end(),
            [&name](const auto& a, const auto& b) { return OlderRename(a.first, b.first, name.size()); });
  for (const auto& [entry, id] : unseen) {
    // Names move on while logrotate runs ("app.log.1" becomes "app.log.2"
    // and the next file takes its name): only the file of that identity is
    // read, wherever it went meanwhile; one not found is tried again at the
    // next poll.
    platform::File file;
    bool found = OpenShared(Dir + entry, file) == OpenResult::Ok && file.Identity() == id;
    for (const auto& [moved, movedId] : found ? decltype(present)() : list()) {
      if (movedId != id) continue;
      file.Close();
      found = OpenShared(Dir + moved, file) == OpenResult::Ok && file.Identity() == id;
      break;
    }
    if (!found) continue;
    const std::int64_t size = file.Size();
    std::string text;
    if (size > 0 && !ReadRange(file, 0, size, text)) continue;
    result.Text += text;
    seen.push_back(id);
  }
  if (current.valid) seen.push_back(current);
  // Files removed meanwhile are forgotten, but only after a listing that
  // accounted for every entry.
  if (!clean)
    for (const platform::FileId& id : Seen)
      if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  Seen.swap(seen);
  SeenTaken = true;
}

void TLogFollower::TState::Learn(bool measured, double grown, const std::string& text, std::size_t from, std::size_t to) {
  const Clock::time_point now = Clock::now();
  if (HaveTime && measured) {
    const double seconds = std::chrono::duration<double>(now - LastTime).count();
    if (seconds > 0) Rate = Rate == 0 ? grown / seconds : 0.7 * Rate + 0.3 * (grown / seconds);
  }
  const std::uint64_t lines = follow::CountLines(text, from, to);
  if (lines > 0) {
    const double len = static_cast<double>(to - from) / static_cast<double>(lines);
    LineLen = LineLen == 0 ? len : 0.7 * LineLen + 0.3 * len;
  }
  LastTime = now;
  HaveTime = true;
}

// The lines lost to trims that cut past the position: the bytes cut away
// beyond the position, divided by the mean line length. Nothing of them is
// left, so the bytes are judged two ways and the larger judgement counts:
//   - what the file would have grown by since the last poll at its recent
//     rate, less the `seen` bytes that are there;
//   - the fewest trims that cut past the position: a trim cuts what lies
//     before the newest nine tenths of the cap (the cap being about the
//     largest size the file was seen at), so k trims cut about k tenths.
// The rate is then corrected to what the judgement implies, so that a
// writer that speeds up between polls is not judged by its old pace. At
// least one line, since the file was cut past the position.
std::uint64_t TLogFollower::TState::JudgeLost(double seen) {
  if (!HaveTime || LineLen <= 0) return 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - LastTime).count();
  const double byRate = Rate * seconds - seen;
  const double perTrim = 0.1 * static_cast<double>(Largest);
  const double byTrims =
      perTrim > 0 ? (std::floor(static_cast<double>(Pos) / perTrim) + 1) * perTrim - static_cast<double>(Pos)
                  : 0;
  const double cut = std::max(byRate, byTrims);
  if (seconds > 0 && cut + seen > Rate * seconds) Rate = (cut + seen) / seconds;
  const double lost = cut / LineLen;
  return lost < 1.5 ? 1 : static_cast<std::uint64_t>(std::llround(lost));
}

TLogFollower::TState::StepResult TLogFollower::TState::Step(TFollowResult& result, std::size_t maxBytes) {
  FinishPending(result, maxBytes);
  platform::File file;
  switch (OpenShared(Name, file)) {
    case OpenResult::Busy: return StepResult::Busy;
    case OpenResult::Missing:
      if (Id.valid) {
        // Renamed away or removed: finish it if it is still beside the name,
        // then wait for a new file under the name.
        FinishMoved(result, maxBytes);
        Id = platform::FileId();
        Pos = 0;
        Context.clear();
        Announce = true;
      }
      ReadUnseen(result, platform::FileId());
      return StepResult::Missing;
    case OpenResult::Ok: break;
  }
  const platform::FileId id = file.Identity();
  if (Id.valid && id != Id) {
    FinishMoved(result, maxBytes);  // replaced under its name
    Pos = 0;
    Context.clear();
    Announce = true;
  }
  ReadUnseen(result, id);
  Id = id;
  if (Announce) {
    result.NewFile = Name;
    Announce = false;
  }

  // The archives are complete: a trim holds the file exclusively until its
  // archive is written, and the shared lock keeps new trims out meanwhile.
  std::set<std::string> present;
  const std::vector<std::string> archives = NewArchives(present);
  std::vector<std::int64_t> archiveSizes;
  std::int64_t archived = 0;
  for (const std::string& a : archives) {
    archiveSizes.push_back(std::max<std::int64_t>(0, platform::LookupEntry((Dir + a).c_str()).size));
    archived += archiveSizes.back();
  }
  const std::int64_t size = file.Size();
  if (size < 0) return StepResult::Busy;
  Largest = std::max(Largest, size);

  // The joined text: the new archives, oldest first, then the file.
  const std::int64_t total = archived + size;
  const Reader read = [&](std::int64_t from, std::int64_t to, std::string& out) {
    std::int64_t at = 0;
    for (std::size_t i = 0; i < archives.size() && from < to; ++i) {
      const std::int64_t stop = at + archiveSizes[i];
      if (from < stop) {
        const std::int64_t upTo = std::min(to, stop);
        platform::File archive;
        if (OpenShared(Dir + archives[i], archive) != OpenResult::Ok ||
            !ReadRange(archive, from - at, upTo - at, out))
          return false;
        from = upTo;
      }
      at = stop;
    }
    return ReadRange(file, from - archived, to - archived, out);
  };

  const std::int64_t contextFrom = Pos - static_cast<std::int64_t>(Context.size());
  TLines lines;
  bool inPlace = false;
  if (Pos <= total) {
    if (!read(contextFrom, Pos, lines.Text)) return StepResult::Busy;
    inPlace = lines.Text == Context;
  }
  std::int64_t linesFrom = Pos;
  std::int64_t lo = contextFrom;  // reading never needs to begin before
  lines.Text.clear();
  if (inPlace) {
    lines.From = WindowStart(contextFrom, total, maxBytes);
    if (!read(lines.From, total, lines.Text)) return StepResult::Busy;
  } else {
    // Search all of it for where the context went; the archives need no
    // lock, nothing writes them again.
    if (!read(archived, total, lines.Text)) return StepResult::Busy;
    file.Close();
    std::string head;
    if (!read(0, archived, head)) return StepResult::Busy;
    lines.Text.insert(0, head);
    lo = 0;
    const std::size_t after = follow::FindAfterContext(lines.Text, Context);
    if (after != std::string::npos) {
      linesFrom = static_cast<std::int64_t>(after);
    } else {
      // Cut past the position with no archive to show what was there.
      linesFrom = 0;
      result.MissedLines += JudgeLost(static_cast<double>(total));
    }
  }
  if (!TakeLines(read, lo, linesFrom, maxBytes, lines)) return StepResult::Busy;
  file.Close();

  const std::size_t start = static_cast<std::size_t>(lines.Start - lines.From);
  const std::size_t end = static_cast<std::size_t>(lines.End - lines.From);
  result.SkippedBytes += static_cast<std::uint64_t>(lines.Start - linesFrom);
  result.Text.append(lines.Text, start, end - start);
  // No rate is measured over a gap: how much went into it is not known.
  Learn(inPlace || linesFrom > 0, static_cast<double>(total - linesFrom), lines.Text, start, end);

  // The new position, in the file's own offsets; the context stays inside the
  // file.
  Pos = std::max<std::int64_t>(0, lines.End - archived);
  const std::size_t fileStart =
      archived > lines.From ? static_cast<std::size_t>(archived - lines.From) : std::size_t{0};
  Context = fileStart < end ? follow::ContextBefore(lines.Text, fileStart, end) : std::string();
  if (Pos == 0) Context.clear();
  Known.swap(present);  // archives removed meanwhile are forgotten
  return StepResult::Done;
}

TLogFollower::TLogFollower(std::string FileName, TFollowStart Start, std::uint64_t Count)
    : FState(new TState) {
  FState->SetName(platform::AbsolutePath(FileName));
  FState->Start = Start;
  FState->Count = Count;
  FState->Place();
}

TLogFollower::TLogFollower(std::function<std::string()> CurrentFile, TFollowStart Start, std::uint64_t Count)
    : FState(new TState) {
  FState->CurrentFile = std::move(CurrentFile);
  FState->SetName(FState->CurrentFile());
  FState->Start = Start;
  FState->Count = Count;
  FState->Place();
}

TLogFollower::~TLogFollower() = default;
TLogFollower::TLogFollower(TLogFollower&&) noexcept = default;
TLogFollower& TLogFollower::operator=(TLogFollower&&) noexcept = default;

TFollowResult TLogFollower::Poll(std::size_t MaxBytes) {
  TFollowResult result;
  TState& s = *FState;
  if (!s.Placed) {
    s.Place();
    if (!s.Placed) return result;
  }
  if (s.CurrentFile) {
    std::string next = s.CurrentFile();
    if (!next.empty() && next != s.Name) {
      // Read the old file to its end first; a busy one is tried again later.
      if (s.Step(result, MaxBytes) == TState::StepResult::Busy) return result;
      s.SetName(std::move(next));
      s.Pos = 0;
      s.Context.clear();
      s.Id = platform::FileId();
      s.Known.clear();  // the new file's archives are its own beginning
      s.SeenTaken = false;  // nor are files renamed from the new name news
      s.Announce = true;
      s.HaveTime = false;
      s.Largest = 0;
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

const std::string& TLogFollower::FileName() const { return FState->Name; }

}  // namespace uled
