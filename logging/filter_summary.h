// What the level and source-object filters of a set of definitions let
// through, for telling a rejected event apart without the list's lock.
#pragma once

#include <cstdint>
#include <string_view>

#include <uled/log_def.h>
#include <uled/name_list.h>

namespace uled {

struct TFilterSummary {
  // Levels 0..7 by number; slot 8 stands for every level outside the table,
  // which only a definition without a Levels filter passes.
  static constexpr int kSlots = 9;

  // Adds what one definition's Levels and SObjects filters pass.
  void Add(const TLogDef& Def);

  // False when no definition added passes an event of this level and source
  // object; true when one may (its user and computer filters, its file and
  // its handler are not looked at).
  bool MayPass(TLogLevel Level, std::string_view SObject) const {
    const int slot = Level < 8 ? Level : 8;
    if (AnySource & (1u << slot)) return true;
    return !Sources[slot].Empty() && Sources[slot].Contains(SObject);
  }

  // Bit per slot: a definition without a SObjects filter passes the level.
  std::uint32_t AnySource = 0;
  // Per slot: the source objects named by definitions that pass the level.
  TNameList Sources[kSlots];
};

}  // namespace uled
