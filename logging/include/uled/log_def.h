// TLogDef: one log definition, a ledger with four filters (level name, source
// object, user, computer) and the ledger's settings as text properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ledger.h"
#include "name_list.h"

namespace uled {

namespace defs {
class RateLimiter;
}  // namespace defs

class TLogDef {
 public:
  TLogDef();
  virtual ~TLogDef();
  TLogDef(const TLogDef&) = delete;
  TLogDef& operator=(const TLogDef&) = delete;

  TLedger& Ledger() { return FLedger; }
  const TLedger& Ledger() const { return FLedger; }

  // Directory of the log file: absolute, ending with the delimiter, or empty.
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& P);
  // Name of the log file within Path, as given (may hold subdirectories).
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& F);
  // The ledger's line pattern.
  const std::string& Format() const { return FLedger.Format(); }
  void SetFormat(const std::string& Pattern) { FLedger.SetFormat(Pattern); }
  // "None", "Daily", "Weekly", "Monthly", or the size cap in bytes.
  std::string Rotate() const;
  void SetRotate(const std::string& T);

  // --- collector (docs/collectors.md) ---
  // Where the definition's lines go instead of its file: "local",
  // "unix:PATH", "udp://HOST[:PORT]", "tcp://HOST[:PORT]",
  // "tls://HOST[:PORT]" or "relp://HOST:PORT"; empty (the default) for the
  // file. Facility is a name "kern" .. "local7" (empty: "user"); AppName
  // the header's application name (empty: the executable's base name); the
  // TLS files are PEM files: the CA that the collector's certificate must
  // chain to (empty: the system's), and an optional client certificate and
  // key; TlsCiphers the TLS 1.2 cipher list (empty: forward-secret AEAD
  // ciphers only); MaxMessageSize the longest message in bytes, header
  // included (empty: 8096), longer ones being cut. The setters check the
  // value and raise EConfigError, leaving the definition as it was, when it
  // is not valid.
  const std::string& Syslog() const { return FSyslog; }
  void SetSyslog(const std::string& Url);
  const std::string& Facility() const { return FFacility; }
  void SetFacility(const std::string& Name);
  const std::string& AppName() const { return FAppName; }
  void SetAppName(const std::string& Name);
  const std::string& TlsCaFile() const { return FTlsCaFile; }
  void SetTlsCaFile(const std::string& FileName);
  const std::string& TlsCertFile() const { return FTlsCertFile; }
  void SetTlsCertFile(const std::string& FileName);
  const std::string& TlsKeyFile() const { return FTlsKeyFile; }
  void SetTlsKeyFile(const std::string& FileName);
  // What the collector does with an event that finds its queue full, in
  // deferred writing: "block" (the default: the thread waits for room, at
  // most 10 seconds, then that event and the next ones are dropped until
  // there is room again), "block:SECONDS", or "drop" (at once). Drops are
  // counted (GetOutputStats). QueueLines and QueueBytes bound the queue
  // (empty: the deferred queue's capacity in lines, and 16 MiB).
  const std::string& Overflow() const { return FOverflow; }
  void SetOverflow(const std::string& Policy);
  const std::string& QueueLines() const { return FQueueLines; }
  void SetQueueLines(const std::string& Lines);
  const std::string& QueueBytes() const { return FQueueBytes; }
  void SetQueueBytes(const std::string& Bytes);
  const std::string& TlsCiphers() const { return FTlsCiphers; }
  void SetTlsCiphers(const std::string& List);
  const std::string& MaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(const std::string& Bytes);
  // The SD-ID of the structured-data element that carries an event's fields
  // (empty: "fields@32473").
  const std::string& SdId() const { return FSdId; }
  void SetSdId(const std::string& Id);

  // --- the systemd journal (docs/collectors.md#the-systemd-journal) ---
  // "1": the definition's lines go to the systemd journal instead of its
  // file, one entry each, over the journal's native protocol; "0" or empty
  // (the default): not. Not together with Syslog. JournalSocket is the
  // journal's socket (empty: /run/systemd/journal/socket). Facility,
  // AppName, Overflow, QueueLines and QueueBytes apply as for a collector.
  const std::string& Journal() const { return FJournal; }
  void SetJournal(const std::string& Value);
  const std::string& JournalSocket() const { return FJournalSocket; }
  void SetJournalSocket(const std::string& Path);

  // Filters, written as comma text; an empty list lets everything pass.
  void SetLevels(const std::string& CommaText);
  void SetSObjects(const std::string& CommaText);
  void SetUsers(const std::string& CommaText);
  void SetComputers(const std::string& CommaText);
  const TNameList& Levels() const { return FLevels; }
  const TNameList& SObjects() const { return FSObjects; }
  const TNameList& Users() const { return FUsers; }
  const TNameList& Computers() const { return FComputers; }

  // A threshold beside Levels: the level given (a name in any case, or a
  // number 0..7) and every more severe one, numerically lower, pass. An event
  // passes when both Levels and MaxLevel let it; empty (the default) or text
  // that is no level sets no threshold. MaxLevelNumber() is 0..7, or
  // kNoMaxLevel without a threshold.
  static constexpr int kNoMaxLevel = 255;
  void SetMaxLevel(const std::string& Text);
  const std::string& MaxLevel() const { return FMaxLevelText; }
  int MaxLevelNumber() const { return FMaxLevel; }
  // A level name ("EMERG" .. "DEBUG", any case) or a number 0..7 as the level
  // number; -1 for anything else.
  static int LevelNumber(std::string_view Text);

  // A flood limit beside the filters, off by default. RateLimit is
  // "EVENTS/SECONDS" (two whole numbers above 0): the definition writes at
  // most RateBurst events at once (a whole number above 0; empty: EVENTS),
  // and EVENTS more for every SECONDS that pass (a token bucket). Events over
  // the limit are not written by this definition, and are counted; the next
  // event it writes comes after one summary line in its format, with the
  // message "N events suppressed", the source object "uLed" and the most
  // severe level of those events. Empty or text that is no such value sets
  // no limit. Changing either starts a full bucket and a count of 0. An
  // OnLog handler gets the summary line as any other.
  void SetRateLimit(const std::string& Text);
  const std::string& RateLimit() const { return FRateLimitText; }
  void SetRateBurst(const std::string& Text);
  const std::string& RateBurst() const { return FRateBurstText; }
  // Events the limit kept out since it was last set (0 without a limit).
  std::uint64_t SuppressedEvents() const;

  bool Accepts(TLogLevel Level, std::string_view SObject, std::string_view User,
               std::string_view Computer) const;
  // Whether an event would reach this definition's ledger (Log's filter
  // test, with the ledger's own user and computer) and come out of it: the
  // ledger writes a file or has an OnLog handler.
  bool Takes(TLogLevel Level, std::string_view SObject) const;

  // Filters the event (an empty User or Computer stands for the ledger's
  // own) and hands an accepted one to the ledger. A non-empty User or
  // Computer of an accepted event becomes the ledger's.
  virtual void Log(TLogLevel Level, const std::string& SObject, const std::string& User,
                   const std::string& Computer, const std::string& Msg);
  // The same for an event given as views; the list hands every event over
  // this way, which copies nothing unless the definition accepts it.
  void LogView(TLogLevel Level, std::string_view SObject, std::string_view User, std::string_view Computer,
               std::string_view Msg);

  // Changes, in the whole process, with every definition made or destroyed,
  // every change of a definition's filters and every file name given to a
  // ledger: what uled::Enabled's summary of the definitions is built from.
  static std::uint64_t FilterGeneration();

 private:
  friend struct LogDefInternals;
  // Makes the flood limiter that RateLimit and RateBurst now call for.
  void RateKeysChanged();
  // Sets `Field` to `Value` and the ledger's collector to what the keys now
  // say; raises EConfigError (and keeps the old value) when they are not
  // valid.
  void SetCollectorKey(std::string& Field, const char* Key, const std::string& Value);

  TLedger FLedger;
  std::string FPath;
  std::string FFileName;
  TNameList FLevels;
  std::string FMaxLevelText;
  int FMaxLevel = kNoMaxLevel;
  std::unique_ptr<defs::RateLimiter> FRateLimiter;  // null without a limit; beside the filters it follows
  TNameList FSObjects;
  TNameList FUsers;
  TNameList FComputers;
  std::string FSyslog, FFacility, FAppName, FTlsCaFile, FTlsCertFile, FTlsKeyFile, FTlsCiphers,
      FMaxMessageSize, FSdId;
  std::string FOverflow, FQueueLines, FQueueBytes;
  std::string FRateLimitText, FRateBurstText;
  std::string FJournal, FJournalSocket;
};

}  // namespace uled
