/*
 * Keeps one definition's filters, file, rotation, collector keys and flood limit, and passes the
 * events they let through to its ledger. Setters store the configured text and bring the ledger,
 * its output or the limiter in line with it; a change of filter or limit is announced through
 * FiltersChanged. An event goes through LogView: the filters first, then the limit if there is
 * one, then the ledger. The limited paths share WriteLimited and differ only in the ledger call
 * that does the writing.
 */
#include <uled/log_def.h>

#include <uled/errors.h>
#include "defs/config_words.h"
#include "defs/log_def_internals.h"
#include "defs/rate_limit.h"
#include "ledger/filter_generation.h"
#include "ledger/ledger_impl.h"
#include "output/journal/journal_output.h"
#include "output/syslog/collector_keys.h"
#include "output/syslog/collector_output.h"
#include "platform/platform.h"
#include "text/ascii.h"
#include "text/int_text.h"

namespace uled {

std::uint64_t TLogDef::FilterGeneration() { return ledger::g_filter_generation.load(std::memory_order_acquire); }

TLogDef::TLogDef() : FLedger(std::string()) { ledger::FiltersChanged(); }

TLogDef::~TLogDef() { ledger::FiltersChanged(); }

void TLogDef::SetLevels(const std::string& CommaText) {
  FLevels.SetCommaText(CommaText);
  ledger::FiltersChanged();
}

// Takes a level's name in any case or a single digit from 0 to 7. Thus "3" gives 3, while "8",
// "03" and an empty text give -1.
int TLogDef::LevelNumber(std::string_view Text) {
  for (int level = 0; level < 8; ++level)
    if (text::EqualsNoCase(Text, LevelNames[level])) return level;
  if (Text.size() == 1 && Text[0] >= '0' && Text[0] <= '7') return Text[0] - '0';
  return -1;
}

// The text is kept as given even when it names no level; the threshold is then off, as it is for
// an empty text.
void TLogDef::SetMaxLevel(const std::string& Text) {
  const int level = LevelNumber(Text);
  FMaxLevelText = Text;
  FMaxLevel = level < 0 ? kNoMaxLevel : level;
  ledger::FiltersChanged();
}

void TLogDef::SetSObjects(const std::string& CommaText) {
  FSObjects.SetCommaText(CommaText);
  ledger::FiltersChanged();
}

void TLogDef::SetUsers(const std::string& CommaText) {
  FUsers.SetCommaText(CommaText);
  ledger::FiltersChanged();
}

void TLogDef::SetComputers(const std::string& CommaText) {
  FComputers.SetCommaText(CommaText);
  ledger::FiltersChanged();
}

// FPath is kept absolute and with a closing delimiter, so that a file name can be appended as it
// is. An empty path takes the file away from the ledger but leaves FFileName, so a later path
// brings the file back.
void TLogDef::SetPath(const std::string& P) {
  std::string path;
  if (!P.empty()) {
    path = platform::AbsolutePath(P);
    if (path.back() != platform::kPathDelim) path += platform::kPathDelim;
    if (!FFileName.empty()) FLedger.SetFileName(path + FFileName);
  } else {
    FLedger.SetFileName(std::string());
  }
  FPath = std::move(path);
}

// Without a path the name is only remembered, and SetPath joins the two later. With FPath "/logs/"
// and the name "a.log" the ledger gets "/logs/a.log".
void TLogDef::SetFileName(const std::string& F) {
  if (F.empty())
    FLedger.SetFileName(std::string());
  else if (!FPath.empty())
    FLedger.SetFileName(FPath + F);
  FFileName = F;
}

std::string TLogDef::Rotate() const {
  const TRotateMode mode = FLedger.RotateMode();
  if (mode < rmSize) return defs::kRotateWords[mode];
  return std::to_string(FLedger.MaxSize());
}

// The rotation words are tried first, in any case; other text is read as a size, with -1 handed on
// when it is no number. "weekly" sets a mode, "5000" a maximum size of 5000.
void TLogDef::SetRotate(const std::string& T) {
  if (const std::optional<TRotateMode> mode = defs::RotateWord(T)) {
    FLedger.SetRotate(*mode);
    return;
  }
  FLedger.SetMaxSize(text::ParseInt32Or(T, -1));
}

// Field is one of this definition's own members, so it must hold the new value before the keys are
// gathered from the members below. If the set of keys is refused, the old value is put back and
// the ledger's output has not been touched.
void TLogDef::SetCollectorKey(std::string& Field, const char* Key, const std::string& Value) {
  if (Field == Value) return;  // the output stays as it is
  std::string old = std::move(Field);
  Field = Value;
  // Filled by position: the order here must follow the fields of CollectorKeys, and a swapped pair
  // of texts would still compile.
  const syslog::CollectorKeys keys{FSyslog,         FFacility, FAppName,    FTlsCaFile,    FTlsCertFile,
                                    FTlsKeyFile,     FOverflow, FQueueLines, FQueueBytes,   FTlsCiphers,
                                    FMaxMessageSize, FSdId,     FJournal,    FJournalSocket};
  syslog::CollectorSettings settings;
  std::string bad_key, why;
  if (!syslog::BuildSettings(keys, settings, bad_key, why)) {
    Field = std::move(old);
    throw EConfigError(std::string(), std::string(), Key, Value, why);
  }
  // Each accepted change builds a new output from all the keys together. While neither the journal
  // nor Syslog is set, a key such as Facility is only stored, and it counts once a destination is
  // chosen.
  if (settings.journal) {
    LedgerInternals::SetOutput(FLedger, std::make_unique<journal::JournalOutput>(std::move(settings)));
  } else if (FSyslog.empty()) {
    // There was no collector (nor journal), and there is none.
    if (LedgerInternals::OtherOutput(FLedger) == nullptr) return;
    LedgerInternals::SetOutput(FLedger, nullptr);
  } else {
    LedgerInternals::SetOutput(
        FLedger, std::make_unique<output::CollectorOutput>(syslog::SyslogOutput::Make(std::move(settings))));
  }
  ledger::FiltersChanged();  // whether the ledger writes somewhere counts for uled::Enabled
}

void TLogDef::SetSyslog(const std::string& Url) { SetCollectorKey(FSyslog, "Syslog", Url); }
void TLogDef::SetFacility(const std::string& Name) { SetCollectorKey(FFacility, "Facility", Name); }
void TLogDef::SetAppName(const std::string& Name) { SetCollectorKey(FAppName, "AppName", Name); }
void TLogDef::SetTlsCaFile(const std::string& FileName) { SetCollectorKey(FTlsCaFile, "TlsCaFile", FileName); }
void TLogDef::SetTlsCertFile(const std::string& FileName) { SetCollectorKey(FTlsCertFile, "TlsCertFile", FileName); }
void TLogDef::SetTlsKeyFile(const std::string& FileName) { SetCollectorKey(FTlsKeyFile, "TlsKeyFile", FileName); }
void TLogDef::SetOverflow(const std::string& Policy) { SetCollectorKey(FOverflow, "Overflow", Policy); }
void TLogDef::SetQueueLines(const std::string& Lines) { SetCollectorKey(FQueueLines, "QueueLines", Lines); }
void TLogDef::SetQueueBytes(const std::string& Bytes) { SetCollectorKey(FQueueBytes, "QueueBytes", Bytes); }
void TLogDef::SetTlsCiphers(const std::string& List) { SetCollectorKey(FTlsCiphers, "TlsCiphers", List); }
void TLogDef::SetJournal(const std::string& Value) { SetCollectorKey(FJournal, "Journal", Value); }
void TLogDef::SetJournalSocket(const std::string& Path) { SetCollectorKey(FJournalSocket, "JournalSocket", Path); }
void TLogDef::SetMaxMessageSize(const std::string& Bytes) {
  SetCollectorKey(FMaxMessageSize, "MaxMessageSize", Bytes);
}
void TLogDef::SetSdId(const std::string& Id) { SetCollectorKey(FSdId, "SdId", Id); }

void TLogDef::SetRateLimit(const std::string& Text) {
  // The same text again leaves a running limiter and its counts alone.
  if (Text == FRateLimitText && FRateLimiter) return;
  FRateLimitText = Text;
  RateKeysChanged();
}

void TLogDef::SetRateBurst(const std::string& Text) {
  if (Text == FRateBurstText && FRateLimiter) return;
  FRateBurstText = Text;
  RateKeysChanged();
}

// Rebuilds the limiter from both texts. Without a usable RateLimit there is none, whatever
// RateBurst says; a RateBurst that does not parse leaves the burst that ParseRateLimit chose.
void TLogDef::RateKeysChanged() {
  ledger::FiltersChanged();  // a limit keeps the definition's events from being captured
  std::optional<defs::RateLimitSettings> settings = defs::ParseRateLimit(FRateLimitText);
  if (!settings) {
    FRateLimiter.reset();
    return;
  }
  if (const std::optional<std::uint32_t> burst = defs::ParseRateBurst(FRateBurstText)) settings->burst = *burst;
  FRateLimiter = std::make_unique<defs::RateLimiter>(*settings);
}

std::uint64_t TLogDef::SuppressedEvents() const { return FRateLimiter ? FRateLimiter->TotalSuppressed() : 0; }

// The caller must have seen that the definition has a limiter, since it is dereferenced untested;
// the same holds for LogConcurrentLimited.
[[gnu::noinline]] void LogDefInternals::LogLimited(TLogDef& d, TLogLevel level, std::string_view sobject,
                                                  std::string_view msg) {
  WriteLimited(*d.FRateLimiter, level, sobject, msg,
               [&d](TLogLevel l, std::string_view s, std::string_view m) { d.FLedger.LogView(l, s, m); });
}

[[gnu::noinline]] void LogDefInternals::LogConcurrentLimited(const TLogDef& d, TLogLevel level,
                                                            std::string_view sobject, std::string_view msg) {
  WriteLimited(*d.FRateLimiter, level, sobject, msg, [&d](TLogLevel l, std::string_view s, std::string_view m) {
    LedgerInternals::LogConcurrent(d.FLedger, l, s, m);
  });
}

// The summary goes straight to the ledger, past the filters and the limit, at the level the
// limiter reports. A count of zero writes nothing.
void LogDefInternals::WritePendingSummary(TLogDef& d) {
  if (!d.FRateLimiter) return;
  const defs::RateLimiter::Suppressed kept_out = d.FRateLimiter->TakeSuppressed();
  if (kept_out.count != 0)
    d.FLedger.LogView(kept_out.level, defs::kSuppressedSource, defs::SuppressedMessage(kept_out.count).View());
}

// An event must pass all the filters, and an empty list passes anything. Levels from 8 up have no
// name, so a Levels filter refuses them before the table is read. With MaxLevel 3 and no lists,
// level 3 passes and level 4 does not.
bool TLogDef::Accepts(TLogLevel Level, std::string_view SObject, std::string_view User,
                      std::string_view Computer) const {
  if (!FLevels.Empty() && (Level >= 8 || !FLevels.Contains(LevelNames[Level]))) return false;
  if (Level > FMaxLevel) return false;
  if (!FSObjects.Empty() && !FSObjects.Contains(SObject)) return false;
  if (!FUsers.Empty() && !FUsers.Contains(User)) return false;
  if (!FComputers.Empty() && !FComputers.Contains(Computer)) return false;
  return true;
}

// Asks with the user and computer names the ledger holds now, and also requires somewhere for the
// event to go: an output or an OnLog handler.
bool TLogDef::Takes(TLogLevel Level, std::string_view SObject) const {
  return Accepts(Level, SObject, FLedger.UserName, FLedger.ComputerName) &&
         (LedgerInternals::Writes(FLedger) || FLedger.OnLog);
}

void TLogDef::Log(TLogLevel Level, const std::string& SObject, const std::string& User,
                  const std::string& Computer, const std::string& Msg) {
  LogView(Level, SObject, User, Computer, Msg);
}

void TLogDef::LogView(TLogLevel Level, std::string_view SObject, std::string_view User,
                      std::string_view Computer, std::string_view Msg) {
  // An empty name stands for the one the ledger already holds. After an accepted event from user
  // "anna", an event without a user is filtered as hers.
  const std::string_view user = User.empty() ? std::string_view(FLedger.UserName) : User;
  const std::string_view computer = Computer.empty() ? std::string_view(FLedger.ComputerName) : Computer;
  if (!Accepts(Level, SObject, user, computer)) return;
  // The names are stored only after the filters have passed, so a refused event does not change
  // what later events without names fall back on.
  if (!User.empty()) FLedger.UserName.assign(User.data(), User.size());
  if (!Computer.empty()) FLedger.ComputerName.assign(Computer.data(), Computer.size());
  // The limit comes after the filters, so refused events do not count against it.
  if (FRateLimiter) {
    LogDefInternals::LogLimited(*this, Level, SObject, Msg);
    return;
  }
  FLedger.LogView(Level, SObject, Msg);
}

}  // namespace uled
