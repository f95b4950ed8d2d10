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
#include <uled/log_follower.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "follow_text.h"
#include "platform.h"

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
    if (!entry.found || entry.isDirectory) return OpenResult::Missing;
    std::this_thread::sleep_for(kLockPause);
  }
  return OpenResult::Busy;
}

// Appends file[from, to) to `out`; false on a read error.
bool ReadRange(platform::File& file, std::int64_t from, std::int64_t to, std::string& out) {
  if (to <= from) return true;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(to - from));
  const std::int64_t got = file.ReadAt(from, &out[at], static_cast<std::size_t>(to - from));
  if (got < 0) {
    out.resize(at);
    return false;
  }
  out.resize(at + static_cast<std::size_t>(got));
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

  // For judging the number of lost lines.
  bool HaveTime = false;
  Clock::time_point LastTime;
  double Rate = 0;     // bytes per second
  double LineLen = 0;  // bytes per line

  void SetName(std::string name);
  std::vector<std::string> NewArchives(std::set<std::string>& present) const;
  void Place();
  void PlaceAt(platform::File& file, std::int64_t size);
  enum class StepResult { Done, Missing, Busy };
  StepResult Step(TFollowResult& result);
  void FinishMoved(TFollowResult& result);
  void Learn(bool measured, double grown, const std::string& text, std::size_t from, std::size_t to);
  std::uint64_t JudgeLost(double seen) const;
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
  switch (OpenShared(Name, file)) {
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

// Reads a file that was renamed away under the name from the position to its
// end, when it can still be found beside the name (a rotation that renames).
void TLogFollower::TState::FinishMoved(TFollowResult& result) {
  if (!Id.valid || Pos == 0) return;
  for (const std::string& entry : platform::ListDirectory(Dir)) {
    if (entry.compare(0, Base.size(), Base) != 0) continue;
    const std::string candidate = Dir + entry;
    if (candidate == Name || platform::IdentityOf(candidate) != Id) continue;
    platform::File file;
    if (OpenShared(candidate, file) != OpenResult::Ok) return;
    const std::int64_t from = Pos - static_cast<std::int64_t>(Context.size());
    const std::int64_t size = file.Size();
    std::string text;
    if (from < 0 || size < Pos || !ReadRange(file, from, size, text)) return;
    if (text.compare(0, Context.size(), Context) != 0) return;  // not the text it was
    const std::size_t end = follow::EndOfLastLine(text, Context.size(), text.size());
    result.Text.append(text, Context.size(), end - Context.size());
    return;
  }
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

// The lines lost to a trim that cut past the position: what the file would
// have grown by since the last poll at its recent rate, less the `seen` bytes
// that are there. At least one, since the file was cut past the position.
std::uint64_t TLogFollower::TState::JudgeLost(double seen) const {
  if (!HaveTime || LineLen <= 0) return 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - LastTime).count();
  const double lost = (Rate * seconds - seen) / LineLen;
  return lost < 1.5 ? 1 : static_cast<std::uint64_t>(std::llround(lost));
}

TLogFollower::TState::StepResult TLogFollower::TState::Step(TFollowResult& result) {
  platform::File file;
  switch (OpenShared(Name, file)) {
    case OpenResult::Busy: return StepResult::Busy;
    case OpenResult::Missing:
      if (Id.valid) {
        // Renamed away or removed: finish it if it is still beside the name,
        // then wait for a new file under the name.
        FinishMoved(result);
        Id = platform::FileId();
        Pos = 0;
        Context.clear();
        Announce = true;
      }
      return StepResult::Missing;
    case OpenResult::Ok: break;
  }
  const platform::FileId id = file.Identity();
  if (Id.valid && id != Id) {
    FinishMoved(result);  // replaced under its name
    Pos = 0;
    Context.clear();
    Announce = true;
  }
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
    archiveSizes.push_back(platform::LookupEntry((Dir + a).c_str()).size);
    archived += archiveSizes.back();
  }
  const std::int64_t size = file.Size();
  if (size < 0) return StepResult::Busy;

  // The joined text (new archives, then the file) is read from `from` on.
  const std::int64_t contextFrom = Pos - static_cast<std::int64_t>(Context.size());
  std::string fileText;
  std::int64_t fileFrom = std::max<std::int64_t>(0, contextFrom - archived);
  if (!ReadRange(file, fileFrom, size, fileText)) return StepResult::Busy;
  bool inPlace = false;
  if (contextFrom >= archived) {
    inPlace = fileText.compare(0, Context.size(), Context) == 0;
    if (!inPlace && fileFrom > 0) {
      // Search the whole file for where the context went.
      std::string head;
      if (!ReadRange(file, 0, fileFrom, head)) return StepResult::Busy;
      fileText.insert(0, head);
      fileFrom = 0;
    }
  }
  file.Close();  // the archives need no lock: nothing writes them again

  std::string text;  // the joined text from `from` on
  std::int64_t from = archived + fileFrom;
  if (fileFrom == 0 && !archives.empty()) {
    // Only what lies after the context's start is needed, unless the context
    // is not there: then all of it.
    std::int64_t skip = std::max<std::int64_t>(0, contextFrom);
    for (int pass = 0; pass < 2; ++pass) {
      text.clear();
      std::int64_t at = 0;
      for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::int64_t begin = std::max<std::int64_t>(skip, at), stop = at + archiveSizes[i];
        if (begin < stop) {
          platform::File archive;
          if (OpenShared(Dir + archives[i], archive) == OpenResult::Ok)
            ReadRange(archive, begin - at, stop - at, text);
        }
        at = stop;
      }
      from = std::min(skip, archived);
      text += fileText;
      inPlace = contextFrom >= from && text.compare(static_cast<std::size_t>(contextFrom - from),
                                                    Context.size(), Context) == 0;
      if (inPlace || skip == 0) break;
      skip = 0;
    }
  } else {
    text.swap(fileText);
  }

  std::size_t start;  // in `text`
  if (inPlace) {
    start = static_cast<std::size_t>(Pos - from);
  } else {
    const std::size_t after = follow::FindAfterContext(text, Context);
    if (after != std::string::npos) {
      start = after;
    } else {
      // Cut past the position with no archive to show what was there.
      start = 0;
      result.MissedLines += JudgeLost(static_cast<double>(text.size()));
    }
  }
  const std::size_t end = follow::EndOfLastLine(text, start, text.size());
  result.Text.append(text, start, end - start);
  // No rate is measured over a gap: how much went into it is not known.
  Learn(inPlace || start > 0, static_cast<double>(text.size() - start), text, start, end);

  // The new position, in the file's own offsets; the context stays inside the
  // file.
  const std::int64_t endInJoined = from + static_cast<std::int64_t>(end);
  Pos = std::max<std::int64_t>(0, endInJoined - archived);
  const std::size_t fileStartInText =
      archived > from ? static_cast<std::size_t>(archived - from) : std::size_t{0};
  Context = fileStartInText < end ? follow::ContextBefore(text, fileStartInText, end) : std::string();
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
      if (s.Step(result) == TState::StepResult::Busy) return result;
      s.SetName(std::move(next));
      s.Pos = 0;
      s.Context.clear();
      s.Id = platform::FileId();
      s.Known.clear();  // the new file's archives are its own beginning
      s.Announce = true;
      s.HaveTime = false;
    }
  }
  s.Step(result);
  if (MaxBytes > 0 && result.Text.size() > MaxBytes) {
    // Keep the newest whole lines that fit.
    std::size_t cut = result.Text.size() - MaxBytes;
    if (cut > 0 && result.Text[cut - 1] != '\n') {
      const std::size_t lf = result.Text.find('\n', cut);
      cut = lf == std::string::npos ? result.Text.size() : lf + 1;
    }
    result.SkippedBytes = cut;
    result.Text.erase(0, cut);
  }
  return result;
}

const std::string& TLogFollower::FileName() const { return FState->Name; }

}  // namespace uled
