#include <uled/ledger.h>

#include <exception>

#include <uled/errors.h>
#include "ledger/filter_generation.h"
#include "ledger/ledger_impl.h"
#include "output/event_extras.h"
#include "platform/platform.h"
#include "text/escape_text.h"
#include "text/level_digits.h"

namespace uled {

const char* const LevelNames[8] = {"EMERG", "ALERT", "CRIT", "ERR", "WARN", "NOTICE", "INFO", "DEBUG"};

// Made before the library's start-up (front/library_startup.cpp, one step
// later) constructs the first ledger, and before any host code can set it.
std::string LogUserName __attribute__((init_priority(101)));

TLedger::TLedger(const std::string& FileName)
    : impl_(std::make_unique<Impl>(
          output::FileSettings{&FFilePath, &FFileBase, &FFileExt, &FRotateMode, &FMaxSize, &ArchiveTrimmed,
                               &KeepFiles, &KeepArchives, &FollowLinks, &FileMode, &LineEndLF})) {
  SetRotate(rmNone);
  UserName = LogUserName.empty() ? platform::UserName() : LogUserName;
  ComputerName = platform::ComputerName();
  SetFileName(FileName);
  SetFormat(DefaultFormat);
}

TLedger::~TLedger() = default;

void TLedger::SetFileName(const std::string& FileName) {
  if (FileName.empty()) {
    FFilePath.clear();
    FFileBase.clear();
    FFileExt.clear();
    impl_->file.NameSettingsChanged(false);
    ledger::FiltersChanged();  // whether the ledger writes a file counts for uled::Enabled
    return;
  }
  const std::string full = platform::AbsolutePath(FileName);
  const std::size_t slash = full.find_last_of(platform::kPathDelim);
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = full.find_last_of('.');
  const bool hasExt = dot != std::string::npos && dot >= nameStart;
  FFilePath = full.substr(0, nameStart);
  FFileBase = full.substr(nameStart, (hasExt ? dot : full.size()) - nameStart);
  FFileExt = hasExt ? full.substr(dot) : std::string();
  if (FFileExt.empty() || FFileExt == ".") FFileExt = ".log";
  impl_->file.NameSettingsChanged(false);
  ledger::FiltersChanged();
}

void TLedger::Log(const std::string& Msg) { Log(6, Msg); }

void TLedger::Log(TLogLevel Level, const std::string& Msg) { Log(Level, std::string(), Msg); }

void TLedger::LogView(TLogLevel Level, std::string_view SObject, std::string_view Msg) {
  // The fields are the event's working copy anyway (LedgerInternals::Render
  // stores into them, which is then a self-assignment); assign keeps their
  // buffers.
  FSObject.assign(SObject.data(), SObject.size());
  FMsg.assign(Msg.data(), Msg.size());
  Log(Level, FSObject, FMsg);
}

namespace {

// Lends the ledger's reusable line buffer to one event and takes it back
// when the event is done. An OnLog handler may log through the same ledger
// again (the list's lock is re-entrant); that inner event then renders into
// a buffer of its own and cannot overwrite the line of the outer one.
class BorrowedLine {
 public:
  explicit BorrowedLine(std::string& owner) : owner_(owner) { line_.swap(owner_); }
  ~BorrowedLine() {
    line_.clear();
    line_.swap(owner_);
  }
  BorrowedLine(const BorrowedLine&) = delete;
  BorrowedLine& operator=(const BorrowedLine&) = delete;
  std::string& get() { return line_; }

 private:
  std::string& owner_;
  std::string line_;
};

}  // namespace

void TLedger::Log(TLogLevel Level, const std::string& SObject, const std::string& Msg) {
  platform::LocalTime rendered;
  const bool timed = LedgerInternals::Render(*this, Level, SObject, Msg, rendered);
  if (impl_->line.empty()) return;
  BorrowedLine borrowed(impl_->line);
  std::string& line = borrowed.get();
  if (OnLog) OnLog(*this, FLevel, FSObject, UserName, ComputerName, FMsg, line);
  if (impl_->out == &impl_->file && FFileBase.empty()) return;
  const output::Event event{FLevel, FSObject, UserName, ComputerName, FMsg, timed ? &rendered : nullptr,
                            output::CurrentExtras()};
  impl_->out->Write(output::OutLine{event, line});
}

bool TLedger::AppendLine(const std::string& LineWithBreak) {
  platform::ErrorCode error = 0;
  return impl_->file.AppendOnce(LineWithBreak, LedgerInternals::Rules(*this), error);
}

bool TLedger::TrimFile() {
  platform::ErrorCode error = 0;
  return impl_->file.TrimOnce(ArchiveTrimmed, KeepArchives, LedgerInternals::Rules(*this), error);
}

void LedgerInternals::SetOutput(TLedger& l, std::unique_ptr<output::Output> output) {
  l.impl_->other = std::move(output);
  l.impl_->out = l.impl_->other ? l.impl_->other.get() : &l.impl_->file;
}

// ---- value providers --------------------------------------------------------

void TLedger::LevelText(const TFormatItem&, std::string& Out) const {
  char digits[3];
  Out.append(digits, text::LevelDigits(FLevel, digits));
}

void TLedger::LevelNameText(const TFormatItem& Item, std::string& Out) const {
  if (FLevel < 8)
    Out += LevelNames[FLevel];
  else
    LevelText(Item, Out);  // no name: the number
}

void TLedger::SObjectText(const TFormatItem&, std::string& Out) const {
  text::AppendFieldText(Out, FSObject, EscapeControl);
}
void TLedger::ComputerText(const TFormatItem&, std::string& Out) const { Out += ComputerName; }
void TLedger::UserText(const TFormatItem&, std::string& Out) const { Out += UserName; }
void TLedger::MsgText(const TFormatItem&, std::string& Out) const {
  text::AppendFieldText(Out, FMsg, EscapeControl);
}

void TLedger::ExceptionText(const TFormatItem&, std::string& Out) const {
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    Out += e.what();
  } catch (...) {
  }
}

}  // namespace uled
