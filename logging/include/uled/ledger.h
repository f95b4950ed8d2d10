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

namespace uled {

using TLogLevel = std::uint8_t;

enum TRotateMode : std::uint8_t {
  rmNone = 0,     // one file, no date in its name
  rmDaily = 1,    // NAMEyyyymmdd.EXT
  rmWeekly = 2,   // NAMEyyyymmW.EXT, W = week of the month 1..5
  rmMonthly = 3,  // NAMEyyyymm.EXT
  rmSize = 4,     // one file, held under MaxSize bytes
};

class TLedger;
namespace syslog {
class SyslogOutput;
}

// The back-off of archiving once an archive could not be created: the head
// then stays in the file, and no new trim is tried before the steady clock
// reaches `retryAt` (ns) unless the file reaches `retrySize` bytes. The wait
// is 1 s after the first failure and doubles with each one, up to 30 s; all
// zero while archives are made.
struct TArchiveBackoff {
  std::int64_t retryAt = 0;
  std::int64_t retrySize = 0;
  std::int64_t delay = 0;
  bool Due(std::int64_t Size) const;
  void Failed(std::int64_t Size, std::int32_t MaxSize);
};

// Handler called with every rendered line, before it is written.
using TLogEvent = std::function<void(TLedger& Sender, TLogLevel Level, const std::string& SObject,
                                     const std::string& UserName, const std::string& ComputerName,
                                     const std::string& Msg, const std::string& Line)>;

// Process-wide override of the system's user name for ledgers constructed
// while it is non-empty.
extern std::string LogUserName;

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

  // --- collector ---
  // A syslog collector that takes the ledger's lines instead of its file
  // (docs/collectors.md); null when the ledger writes its file. Set by the
  // definition's Syslog key.
  syslog::SyslogOutput* Collector() const { return FCollector.get(); }
  void SetCollector(std::unique_ptr<syslog::SyslogOutput> Output);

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
  TLogEvent OnLog;

  // --- value providers of the pattern's fields ---
  void TimeText(const TFormatItem& Item, std::string& Out) const;
  void LevelText(const TFormatItem& Item, std::string& Out) const;
  void SObjectText(const TFormatItem& Item, std::string& Out) const;
  void ComputerText(const TFormatItem& Item, std::string& Out) const;
  void UserText(const TFormatItem& Item, std::string& Out) const;
  void MsgText(const TFormatItem& Item, std::string& Out) const;
  void ExceptionText(const TFormatItem& Item, std::string& Out) const;

 protected:
  // Appends `LineWithBreak` to the current file; false on any failure, with
  // the file left as it was and the system's error code in FLastError.
  bool AppendLine(const std::string& LineWithBreak);
  // Cuts the current file down under MaxSize at a line boundary; false when
  // it cannot (the attempt then fails and is repeated), with the system's
  // error code in FLastError.
  bool TrimFile();

 private:
  friend struct LedgerTestAccess;
  friend class TLogDef;

  // What kind of provider an item has: RenderLine dispatches on it rather
  // than calling through each item's provider object, which gives the same
  // text.
  enum class TItemKind : std::uint8_t { Literal, Time, Level, SObject, Computer, User, Msg, Exception };
  struct TTimeField;  // a time item's compiled format and the text of its current second
  struct TRenderStep {
    TItemKind kind;
    TTimeField* time;  // owned by the item's provider
  };

  void RenderLine(TLogLevel Level, std::string_view SObject, std::string_view Msg);
  // Renders into `Line`; `Time` appends a time item's text.
  template <class TimeAppend>
  void RenderInto(TLogLevel Level, std::string_view SObject, std::string_view Msg, std::string& Line,
                  const TimeAppend& Time) const;
  // Deferred writing while the definition list lets many threads log at
  // once: renders into the thread's own buffer, with the thread's own
  // caches of the time items, and queues the line. Changes nothing in the
  // ledger. Only for a ledger without OnLog.
  void QueueShared(TLogLevel Level, std::string_view SObject, std::string_view Msg) const;
  void AddItem(std::string& Pending, const std::string& S, TFormatItem::TFormatProvider P,
               TItemKind Kind = TItemKind::Literal, TTimeField* Time = nullptr);
  bool Attempt(const std::string& LineWithBreak);
  // Whether a file of `Size` bytes is to be trimmed now (see
  // TArchiveBackoff).
  bool TrimDue(std::int64_t Size) const;
  void ComposeFileName(bool Archive, std::string& Out) const;

  std::string FFilePath, FFileExt, FFileBase;
  std::string FSObject;
  TLogLevel FLevel = 4;
  std::string FMsg;
  TRotateMode FRotateMode = rmNone;
  std::int32_t FMaxSize = -1;
  std::string FFormat;
  std::vector<TFormatItem> FFormatItems;
  std::vector<TRenderStep> FRenderSteps;  // one per item of FFormatItems

  std::string FLine;      // the line being rendered, reused between events
  std::string FFileName;  // the current file name, reused between events
  int FLastAttempts = 0;  // attempts made by the latest write
  int FLastError = 0;     // the system's error code of the latest failed attempt

  TArchiveBackoff FArchiveBackoff;
  std::unique_ptr<syslog::SyslogOutput> FCollector;
};

}  // namespace uled
