/*
 * Folds a definition's filters into per-level bit masks and source name lists, adding to what
 * earlier definitions left there, so that Ask and Capturable answer for all of them at once.
 */
#include "defs/filter_summary.h"

#include "defs/log_def_internals.h"
#include "ledger/ledger_impl.h"

namespace uled::defs {

void FilterSummary::Add(const TLogDef& Def) {
  const TNameList& levels = Def.Levels();
  const TNameList& sources = Def.SObjects();
  const bool sure = Def.Users().Empty() && Def.Computers().Empty() && LedgerInternals::Writes(Def.Ledger());
  const bool capturable =
      sure && LedgerInternals::Capturable(Def.Ledger()) && LogDefInternals::Limiter(Def) == nullptr;
  for (int slot = 0; slot < kSlots; ++slot) {
    // Slot 8 (levels above 7) passes a threshold only when there is none.
    const bool below_max = Def.MaxLevelNumber() == TLogDef::kNoMaxLevel || slot <= Def.MaxLevelNumber();
    // Slot 8 has no entry in LevelNames, so the slot test must precede the lookup; a Levels filter
    // thus rules that slot out.
    const bool passes = below_max && (levels.Empty() || (slot < 8 && levels.Contains(LevelNames[slot])));
    if (!passes) continue;
    if (sources.Empty()) {
      AnySource |= 1u << slot;
      if (sure) SureAnySource |= 1u << slot;
      // One definition that bars capture is enough to bar it for the level.
      if (!capturable) UncapturableAnySource |= 1u << slot;
    } else {
      for (const std::string& name : sources.Names()) {
        Sources[slot].Add(name);
        if (sure) SureSources[slot].Add(name);
        if (!capturable) UncapturableSources[slot].Add(name);
      }
    }
  }
}

}  // namespace uled::defs
