// uled::Enabled: the level check in front of uled::Log and the ULED_ macros.
//
// Each thread keeps the list's filter summary of the latest filter
// generation it saw. While no definition changes, the answer for an event
// that no definition's level and source filters pass, or that one passes
// which has no user or computer filter and writes a file, is a generation
// compare and a lookup, with no lock. Otherwise (user or computer filters,
// OnLog handlers) the list decides exactly under its lock.
#include <memory>

#include <uled/log_def_list.h>
#include "filter_summary.h"
#include "thread_object.h"

namespace uled {

void TFilterSummary::Add(const TLogDef& Def) {
  const TNameList& levels = Def.Levels();
  const TNameList& sources = Def.SObjects();
  const bool sure = Def.Users().Empty() && Def.Computers().Empty() && (!Def.Ledger().FileBase().empty() || Def.Ledger().Collector());
  for (int slot = 0; slot < kSlots; ++slot) {
    const bool passes = levels.Empty() || (slot < 8 && levels.Contains(LevelNames[slot]));
    if (!passes) continue;
    if (sources.Empty()) {
      AnySource |= 1u << slot;
      if (sure) SureAnySource |= 1u << slot;
    } else {
      for (const std::string& name : sources.Names()) {
        Sources[slot].Add(name);
        if (sure) SureSources[slot].Add(name);
      }
    }
  }
}

namespace {

struct TSummaryCache {
  const TLogDefList* list = nullptr;
  std::uint64_t generation = 0;
  std::shared_ptr<const TFilterSummary> summary;
};

}  // namespace

bool Enabled(TLogLevel Level, std::string_view SObject) {
  TLogDefList* defs = LogDefs;
  if (defs == nullptr) return false;
  TSummaryCache& cache = ThreadObject<TSummaryCache>();
  if (cache.list != defs || !cache.summary || cache.generation != TLogDef::FilterGeneration()) {
    cache.summary = defs->FilterSummary(cache.generation);
    cache.list = defs;
  }
  switch (cache.summary->Answer(Level, SObject)) {
    case TFilterSummary::TAnswer::No: return false;
    case TFilterSummary::TAnswer::Yes: return true;
    case TFilterSummary::TAnswer::Maybe: break;
  }
  return defs->Takes(Level, SObject);
}

}  // namespace uled
