// TLogFollower: reads the lines that are appended to a log file written by
// uLed, each exactly once, in file order and never as a torn fragment.
//
// A plain tailer is lost on the library's files: a size-capped file is cut
// down in place (its head moved into an archive or dropped), and a dated
// file is replaced by the next period's. The follower recognises a trim, reads
// lines that moved into an archive before it saw them from that archive, and
// counts the lines that were trimmed away without one. Reads take the same
// shared lock as any reader, so they never see a trim half done.
//
//   uled::TLogFollower follower("app.log", uled::TFollowStart::LastLines, 10);
//   for (;;) {
//     uled::TFollowResult r = follower.Poll();
//     std::fwrite(r.Text.data(), 1, r.Text.size(), stdout);
//     ...wait a little...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace uled {

// Where the first Poll begins.
enum class TFollowStart : std::uint8_t {
  Beginning,  // the whole file
  End,        // only what is appended after the follower was made
  LastLines,  // the last Count lines
  LastBytes,  // whole lines within the last Count bytes
};

struct TFollowResult {
  // Complete lines, line breaks kept byte for byte (CR LF), in file order.
  std::string Text;
  // Lines were lost before they could be read: a capped file was cut past
  // the point read up to, with no archive left that holds what was cut (no
  // archives, or archives that retention removed first), or a file that
  // appeared after the follower started may have been cut before its first
  // read. Nothing of those lines is left to count, so their number is not
  // known; it may be any number, even none when a cut ended just at the
  // point read up to.
  bool MissedUnknown = false;
  // Lines known to be lost, counted exactly. The follower has no such count
  // to give (what it misses is reported by MissedUnknown), so this stays 0;
  // it is kept for code written when it was an estimate.
  std::uint64_t MissedLines = 0;
  // Bytes passed over because more than Poll's MaxBytes were new; Text then
  // holds the newest whole lines that fit.
  std::uint64_t SkippedBytes = 0;
  // The file followed from now on, when it changed (date rotation, or the
  // file was replaced), else empty.
  std::string NewFile;
};

class TLogFollower {
 public:
  // Follows the file FileName. It need not exist yet: lines are returned
  // once it does.
  TLogFollower(std::string FileName, TFollowStart Start = TFollowStart::End, std::uint64_t Count = 0);
  // Follows whatever file CurrentFile() names at each Poll: the current file
  // of a definition that rotates by day, week or month. A new name is
  // followed from its beginning once the old file has been read to its end.
  TLogFollower(std::function<std::string()> CurrentFile, TFollowStart Start = TFollowStart::End,
               std::uint64_t Count = 0);
  ~TLogFollower();
  TLogFollower(TLogFollower&&) noexcept;
  TLogFollower& operator=(TLogFollower&&) noexcept;

  // Reads what was appended since the last call. MaxBytes (0: no limit)
  // bounds the size of Text; when more is new, only about the newest
  // MaxBytes are read, however large the backlog (old archives are passed
  // over whole), and while those hold no line end at all (one long line
  // still being written) nothing is returned yet. A missing or unreadable
  // file gives an empty result; Poll never throws for the file's sake.
  TFollowResult Poll(std::size_t MaxBytes = 0);

  // The file being followed.
  const std::string& FileName() const;
  // True while the file has not appeared since the follower began without it:
  // its first lines are read at the first Poll that finds it, so polling
  // often meanwhile keeps a fast writer from trimming them away first.
  bool Waiting() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace uled
