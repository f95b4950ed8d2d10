// TLogTabReader: reads what was appended to the log tabs' files on a thread
// of its own, so that the window's thread never waits for a disk, and hands
// the text over ready to be shown.
#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/log_follower.h>

namespace leddemo {

// One log tab's file and the follower that reads it. Once handed to the
// reader, its follower is used on the reader's thread alone.
struct TTabSource {
  explicit TTabSource(std::string FileName);
  const std::string FileName;
  uled::TLogFollower Follower;
  bool Found = false;  // some text of the file has been read
};

// Some whole lines of a file as the tab shows them: line breaks as '\n',
// with the file's byte count of each line.
struct TTextPiece {
  QString Text;
  std::vector<std::uint32_t> LineBytes;
};

// What one read found in one file.
struct TTabText {
  std::shared_ptr<TTabSource> Source;
  bool First = false;         // the first text of the file: it replaces the tab's placeholder
  bool OlderSkipped = false;  // older lines were passed over: the tab starts again with these
  bool MissedLines = false;  // lines were cut from the file before they could be read (how many is not known)
  std::vector<TTextPiece> Pieces;
};

class TLogTabReader {
 public:
  // Called on the reader's thread after each read, with the read's number
  // and what it found (only the files that had something new).
  using TReadDone = std::function<void(unsigned Read, std::vector<TTabText> Texts)>;

  // The most a tab shows, in bytes of its file, and so the most one read
  // takes of a file.
  static constexpr std::size_t MaxTabBytes = 1 << 20;
  // The most text in one piece, so the window can show a large read a
  // piece at a time.
  static constexpr std::size_t MaxPieceBytes = 32 << 10;

  explicit TLogTabReader(TReadDone OnReadDone);
  // Waits for a read in progress to end.
  ~TLogTabReader();
  TLogTabReader(const TLogTabReader&) = delete;
  TLogTabReader& operator=(const TLogTabReader&) = delete;

  // Asks for read number `Read` of `Sources` and returns at once. A request
  // made while a read runs replaces any earlier one still waiting.
  void Request(unsigned Read, std::vector<std::shared_ptr<TTabSource>> Sources);

  // What a follower's text looks like on a tab: cut into pieces of whole
  // lines of at most about MaxPieceBytes.
  static std::vector<TTextPiece> Pieces(const std::string& FileText);

 private:
  void Run();
  static TTabText ReadOne(const std::shared_ptr<TTabSource>& Source);

  TReadDone FOnReadDone;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  bool FWaiting = false;
  unsigned FRead = 0;
  std::vector<std::shared_ptr<TTabSource>> FSources;
  std::thread FThread;
};

}  // namespace leddemo
