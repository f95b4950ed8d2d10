#include <uled/log_def_list.h>

#include <mutex>

#include "deferred_writer.h"
#include "filter_summary.h"
#include "ini_reader.h"
#include "platform.h"

namespace uled {

TLogDefList::TLogDefList() { InitDefault(); }

TLogDefList::~TLogDefList() {
  std::lock_guard<const TLogDefList> guard(*this);  // a broadcast under way completes first
  FList.clear();
}

void TLogDefList::InitDefault() {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) FList.push_back(std::make_unique<TLogDef>());
  const std::string exe = platform::AbsolutePath(platform::ExecutablePath());
  const std::size_t slash = exe.find_last_of(platform::PathDelim);
  // The base name drops the executable's extension, in any letter case
  // ("a.b.exe" and "A.B.EXE" write "a.b.log" and "A.B.log"); POSIX systems
  // have none: "a.b" writes "a.b.log".
  std::string name = exe.substr(slash + 1);
  const std::string suffix = platform::ExecutableSuffix;
  if (!suffix.empty() && name.size() > suffix.size() &&
      UpperAscii(name.substr(name.size() - suffix.size())) == UpperAscii(suffix))
    name.resize(name.size() - suffix.size());
  TLogDef& global = *FList.front();
  global.SetPath(exe.substr(0, slash + 1));
  global.SetFileName(name + ".log");
}

TLogDef* TLogDefList::GlobalDef() {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) InitDefault();
  return FList.front().get();
}

int TLogDefList::Count() const {
  std::lock_guard<const TLogDefList> guard(*this);
  return FList.size() >= 2 ? static_cast<int>(FList.size()) - 1 : 0;
}

TLogDef* TLogDefList::Items(int i) {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) InitDefault();
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= FList.size()) return nullptr;
  return FList[static_cast<std::size_t>(i) + 1].get();
}

int TLogDefList::AddDef() {
  std::lock_guard<const TLogDefList> guard(*this);
  auto def = std::make_unique<TLogDef>();
  const TLogDef* global = GlobalDef();
  def->SetPath(global->Path());
  def->SetRotate(global->Rotate());
  def->SetFormat(global->Format());
  FList.push_back(std::move(def));
  return static_cast<int>(FList.size()) - 2;
}

void TLogDefList::Reset() {
  std::lock_guard<const TLogDefList> guard(*this);
  FList.clear();
  InitDefault();
}

void TLogDefList::Log(TLogLevel Level, std::string_view SObject, std::string_view User,
                      std::string_view Computer, std::string_view Msg) {
  const deferred::BroadcastScope deferredScope;  // waits for room in the queue before taking the lock
  std::lock_guard<const TLogDefList> guard(*this);
  const std::size_t n = FList.size();  // a definition added meanwhile gets the next event
  for (std::size_t p = 0; p < n; ++p) FList[p]->LogView(Level, SObject, User, Computer, Msg);
}

bool TLogDefList::Takes(TLogLevel Level, std::string_view SObject) const {
  std::lock_guard<const TLogDefList> guard(*this);
  for (const auto& def : FList)
    if (def->Takes(Level, SObject)) return true;
  return false;
}

std::shared_ptr<const TFilterSummary> TLogDefList::FilterSummary(std::uint64_t& Generation) const {
  std::lock_guard<const TLogDefList> guard(*this);
  // Read before the definitions: a change made meanwhile (which the lock
  // keeps out when changes are made under it) shows as a newer generation.
  const std::uint64_t now = TLogDef::FilterGeneration();
  if (!FSummary || FSummaryGeneration != now) {
    auto summary = std::make_shared<TFilterSummary>();
    for (const auto& def : FList) summary->Add(*def);
    FSummary = std::move(summary);
    FSummaryGeneration = now;
  }
  Generation = FSummaryGeneration;
  return FSummary;
}

}  // namespace uled
