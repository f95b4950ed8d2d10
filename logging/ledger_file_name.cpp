// File naming and rotation of a ledger. The name is composed afresh for every
// attempt to write, from the split file name, the mode and the local date:
//
//   rmNone, rmSize   PATH BASE                EXT     app.log
//   rmDaily          PATH BASE yyyymmdd       EXT     app20240315.log
//   rmWeekly         PATH BASE yyyymm W       EXT     app2024033.log
//   rmMonthly        PATH BASE yyyymm         EXT     app202403.log
//   archive          ... _yyyymmdd_hhnnss-zzz EXT     app_20240315_142501-123.log
#include "date_time_format.h"
#include "ledger_names.h"
#include <uled/ledger.h>
#include "platform.h"
#include "write/retention.h"

namespace uled {

namespace {

const DateTimeFormat& DayFormat() {
  static const DateTimeFormat f("yyyymmdd");
  return f;
}
const DateTimeFormat& MonthFormat() {
  static const DateTimeFormat f("yyyymm");
  return f;
}
const DateTimeFormat& StampFormat() {
  static const DateTimeFormat f("_yyyymmdd_hhnnss-zzz");
  return f;
}

}  // namespace

void TLedger::SetRotate(TRotateMode Mode) {
  FRotateMode = Mode;
  FRetainedPeriod.store(0, std::memory_order_relaxed);
  if (Mode != rmSize) FMaxSize = -1;
}

void TLedger::SetMaxSize(std::int32_t N) {
  if (N < 0) {
    FMaxSize = -1;
    if (FRotateMode == rmSize) FRotateMode = rmNone;
  } else {
    FMaxSize = N < 1024 ? 1024 : N;
    FRotateMode = rmSize;
  }
}

// All date parts of one name come from a single reading of the clock, so a
// name composed across midnight or a month's end never mixes two periods.
void ComposeLogFileName(const TLedger& ledger, const platform::LocalTime& now, bool archive, std::string& out) {
  out.assign(ledger.FilePath());
  out += ledger.FileBase();
  switch (ledger.RotateMode()) {
    case rmDaily: DayFormat().AppendTo(now, out); break;
    case rmWeekly:
      MonthFormat().AppendTo(now, out);
      out += static_cast<char>('0' + (now.day + 6) / 7);
      break;
    case rmMonthly: MonthFormat().AppendTo(now, out); break;
    case rmNone:
    case rmSize: break;
  }
  if (archive) StampFormat().AppendTo(now, out);
  out += ledger.FileExt();
  // The first name of a new period starts a new dated file: the oldest
  // ones beyond KeepFiles go (once per period, by whichever thread is first).
  if (!archive && ledger.KeepFiles > 0) {
    if (TRetentionAccess::StartsPeriod(ledger, PeriodKey(ledger.RotateMode(), now)))
      RemoveOldDatedFiles(ledger, out);
  }
}

void ArchiveNameOf(const std::string& fileName, std::size_t extLength, const platform::LocalTime& now,
                   std::string& out) {
  out.assign(fileName, 0, fileName.size() - extLength);
  StampFormat().AppendTo(now, out);
  out.append(fileName, fileName.size() - extLength, extLength);
}

void TLedger::ComposeFileName(bool Archive, std::string& Out) const {
  ComposeLogFileName(*this, platform::Now(), Archive, Out);
}

std::string TLedger::GetLogFileName(bool Archive) {
  std::string name;
  ComposeFileName(Archive, name);
  // An archive name must be new: take fresh stamps until nothing has it.
  while (Archive && platform::LookupEntry(name.c_str()).found) ComposeFileName(true, name);
  return name;
}

}  // namespace uled
