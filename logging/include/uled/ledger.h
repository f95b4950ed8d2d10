// TLedger: the writer of one log file.
//
// Each event is rendered through the compiled line pattern, handed to the
// optional OnLog handler and appended, with CR LF, to the file that the
// rotation mode names for now. A failed attempt is repeated as its cause
// calls for: another process's hold on the file is waited out (10 s at most),
// an error that retrying cannot cure (permission denied, a directory in the
// way, no space left, ...) gives up within milliseconds. Then ELogWriteError
// ("Can't write to log file", with the file's name and the system's reason)
// is raised. No file is held open between events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format_item.h"
#include "rotate_mode.h"

namespace uled {

using TLogLevel = std::uint8_t;

// Level names by level number: 0 "EMERG" ... 7 "DEBUG".
extern const char* const LevelNames[8];

class TLedger;

// Handler called with every rendered line, before it is written.
using TLogEvent = std::function<void(TLedger& Sender, TLogLevel Level, const std::string& SObject,
                                     const std::string& UserName, const std::string& ComputerName,
                                     const std::string& Msg, const std::string& Line)>;

// Process-wide override of the system's user name for ledgers constructed
// while it is non-empty.
extern std::string LogUserName;

namespace detail {
// The library's start-up and shut-down, which make LogDefs before the host's
// code runs and close the outputs after it, are one unit of the library that
// nothing else in it refers to. Each unit of the host that includes this
// header refers to it, so that a static link takes it in whichever part of
// the library the host uses.
extern const char kLibraryLifetime;
#if !defined(ULED_BUILDING_LIBRARY) && defined(__GNUC__)
namespace {
[[gnu::used]] const char* const kLibraryLifetimeAnchor = &kLibraryLifetime;
}  // namespace
#endif
}  // namespace detail

class TLedger {
 public:
  static constexpr const char* DefaultFormat = "%t %l %s %c %u : %m";

  explicit TLedger(const std::string& FileName = std::string());
  virtual ~TLedger();
  TLedger(const TLedger&) = delete;
  TLedger& operator=(const TLedger&) = delete;

  // Log(Msg) uses level 6 (INFO); Log(Level, Msg) an empty source object.
  // Every event reaches the three-argument form.
  virtual void Log(const std::string& Msg);
  virtual void Log(TLogLevel Level, const std::string& Msg);
  virtual void Log(TLogLevel Level, const std::string& SObject, const std::string& Msg);
  // The same event given as views, which the ledger copies into strings it
  // keeps for reuse (no allocation once they have grown) before it runs the
  // event through the three-argument Log above.
  void LogView(TLogLevel Level, std::string_view SObject, std::string_view Msg);

  // --- file name ---
  // Made absolute and split into directory, base name and extension (".log"
  // when there is none). An empty name stops the ledger writing a file.
  void SetFileName(const std::string& FileName);
  const std::string& FilePath() const { return FFilePath; }
  const std::string& FileBase() const { return FFileBase; }
  const std::string& FileExt() const { return FFileExt; }

  // --- line pattern ---
  void SetFormat(const std::string& Pattern);
  const std::string& Format() const { return FFormat; }
  const std::vector<TFormatItem>& FormatItems() const { return FFormatItems; }
  // Stores the event in Level, SObject and Msg and renders it.
  std::string BuildLine(TLogLevel Level, const std::string& SObject, const std::string& Msg);

  // --- rotation and size cap ---
  void SetRotate(TRotateMode Mode);
  void SetMaxSize(std::int32_t N);
  TRotateMode RotateMode() const { return FRotateMode; }
  std::int32_t MaxSize() const { return FMaxSize; }
  // The file to write now or, with `Archive`, a new archive name that does
  // not exist yet.
  std::string GetLogFileName(bool Archive);

  // --- the event being written ---
  TLogLevel Level() const { return FLevel; }
  const std::string& SObject() const { return FSObject; }
  const std::string& Msg() const { return FMsg; }

  std::string UserName;
  std::string ComputerName;
  bool ArchiveTrimmed = false;
  // How the lines of the file end: CR LF (the default) or LF alone. The
  // line is rendered without it; OnLog handlers get it without it too.
  bool LineEndLF = false;
  // Retention: with a dated rotation, when a new file starts, only the
  // KeepFiles newest dated files of the name stay (the new one included);
  // with ArchiveTrimmed, when an archive is made, only the KeepArchives
  // newest archives of the file stay. 0 keeps every file.
  int KeepFiles = 0;
  int KeepArchives = 0;
  // A log file or archive that is a symbolic link: false (the default)
  // refuses it, the write failing with "Is a symbolic link"; true follows a
  // link that root or the process's own user owns. Either way only a
  // regular file is ever trimmed, archived or removed.
  bool FollowLinks = false;
  // The permission bits of the files the ledger creates (e.g. 0640: exactly
  // these, whatever the umask) and of its directories (a search bit for
  // each read bit: 0750); -1 (the default) gives 0666 and 0777 less the
  // umask. Ignored on Windows.
  int FileMode = -1;
  // true: CR, LF, other control characters and the backslash in the message
  // and source object are written escaped (\r, \n, \xNN, \\), so that
  // an event is always one line; false (the default) writes them as given.
  bool EscapeControl = false;
  // true: each line is one JSON object (time, level, source, user, computer,
  // message, the place in the code and the fields) in place of the
  // pattern's line; false (the default) renders the pattern.
  bool JsonLayout = false;
  TLogEvent OnLog;

  // --- value providers of the pattern's fields ---
  void LevelText(const TFormatItem& Item, std::string& Out) const;
  // The level's name ("EMERG" .. "DEBUG"); the number for levels above 7.
  void LevelNameText(const TFormatItem& Item, std::string& Out) const;
  void SObjectText(const TFormatItem& Item, std::string& Out) const;
  void ComputerText(const TFormatItem& Item, std::string& Out) const;
  void UserText(const TFormatItem& Item, std::string& Out) const;
  void MsgText(const TFormatItem& Item, std::string& Out) const;
  void ExceptionText(const TFormatItem& Item, std::string& Out) const;

 protected:
  // Appends `LineWithBreak` to the current file in one attempt; false on
  // any failure, with the file left as it was.
  bool AppendLine(const std::string& LineWithBreak);
  // Cuts the current file down under MaxSize at a line boundary in one
  // attempt; false when it cannot.
  bool TrimFile();

 private:
  // The library's own access to the ledger's workings.
  friend struct LedgerInternals;
  struct Impl;

  std::string FFilePath, FFileExt, FFileBase;
  std::string FSObject;
  TLogLevel FLevel = 4;
  std::string FMsg;
  TRotateMode FRotateMode = rmNone;
  std::int32_t FMaxSize = -1;
  std::string FFormat;
  std::vector<TFormatItem> FFormatItems;
  std::unique_ptr<Impl> impl_;  // rendering and writing
};

}  // namespace uled
