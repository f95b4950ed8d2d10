#include <uled/ledger.h>

#include <exception>

#include <uled/errors.h>
#include "deferred_writer.h"
#include "filter_generation.h"
#include "ledger_names.h"
#include "output/syslog/syslog_output.h"
#include "platform.h"
#include "write_retry.h"

namespace uled {

TLedger::TLedger(const std::string& FileName) {
  SetRotate(rmNone);
  UserName = LogUserName.empty() ? platform::UserName() : LogUserName;
  ComputerName = platform::ComputerName();
  SetFileName(FileName);
  SetFormat(DefaultFormat);
}

TLedger::~TLedger() = default;

void TLedger::SetCollector(std::unique_ptr<syslog::SyslogOutput> Output) {
  FCollector = std::move(Output);
  FiltersChanged();  // whether the ledger writes somewhere counts for uled::Enabled
}

void TLedger::SetFileName(const std::string& FileName) {
  if (FileName.empty()) {
    FFilePath.clear();
    FFileBase.clear();
    FFileExt.clear();
    FiltersChanged();  // whether the ledger writes a file counts for uled::Enabled
    return;
  }
  const std::string full = platform::AbsolutePath(FileName);
  const std::size_t slash = full.find_last_of(platform::PathDelim);
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = full.find_last_of('.');
  const bool hasExt = dot != std::string::npos && dot >= nameStart;
  FFilePath = full.substr(0, nameStart);
  FFileBase = full.substr(nameStart, (hasExt ? dot : full.size()) - nameStart);
  FFileExt = hasExt ? full.substr(dot) : std::string();
  if (FFileExt.empty() || FFileExt == ".") FFileExt = ".log";
  FiltersChanged();
}

void TLedger::Log(const std::string& Msg) { Log(6, Msg); }

void TLedger::Log(TLogLevel Level, const std::string& Msg) { Log(Level, std::string(), Msg); }

void TLedger::LogView(TLogLevel Level, std::string_view SObject, std::string_view Msg) {
  // The fields are the event's working copy anyway (RenderLine stores into
  // them, which is then a self-assignment); assign keeps their buffers.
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
  RenderLine(Level, SObject, Msg);
  if (FLine.empty()) return;
  platform::LocalTime rendered;
  const bool timed = TakeRenderTime(rendered);
  BorrowedLine borrowed(FLine);
  std::string& line = borrowed.get();
  if (OnLog) OnLog(*this, FLevel, FSObject, UserName, ComputerName, FMsg, line);
  if (FCollector) return FCollector->Write(FLevel, FSObject, ComputerName, line, deferred::On());
  if (FFileBase.empty()) return;
  // Deferred: the writer thread appends it, to the file named by the line's
  // own time.
  if (deferred::On() && deferred::Queue(*this, line, timed ? &rendered : nullptr)) return;
  line += "\r\n";
  FLastAttempts = 0;
  const bool written = RetryWrite([&] {
    ++FLastAttempts;
    return Attempt(line) ? TAttemptResult::Written : FailedWith(FLastError);
  });
  if (!written) throw ELogWriteError(FFileName, platform::ErrorText(FLastError));
}

bool TLedger::Attempt(const std::string& LineWithBreak) {
  ComposeFileName(false, FFileName);
  const platform::EntryInfo entry = platform::LookupEntry(FFileName.c_str());
  if (entry.found && FMaxSize > 0 && entry.size > FMaxSize && TrimDue(entry.size) && !TrimFile()) return false;
  return AppendLine(LineWithBreak);
}

bool TLedger::AppendLine(const std::string& LineWithBreak) {
  platform::File file;
  const bool written = file.Open(FFileName.c_str(), platform::ShareMode::Append, /*createDirs=*/true) &&
                       file.Append(LineWithBreak.data(), LineWithBreak.size());
  const bool closed = file.Close();
  if (written && closed) return true;
  FLastError = file.Error();
  return false;
}

// ---- value providers --------------------------------------------------------

void TLedger::LevelText(const TFormatItem&, std::string& Out) const {
  if (FLevel >= 100) Out += static_cast<char>('0' + FLevel / 100);
  if (FLevel >= 10) Out += static_cast<char>('0' + FLevel / 10 % 10);
  Out += static_cast<char>('0' + FLevel % 10);
}

void TLedger::SObjectText(const TFormatItem&, std::string& Out) const { Out += FSObject; }
void TLedger::ComputerText(const TFormatItem&, std::string& Out) const { Out += ComputerName; }
void TLedger::UserText(const TFormatItem&, std::string& Out) const { Out += UserName; }
void TLedger::MsgText(const TFormatItem&, std::string& Out) const { Out += FMsg; }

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
