// What the definitions of a list let through, summed up by level and source
// object, so that most events are told apart without the list's lock.
#pragma once

#include <cstdint>
#include <string_view>

#include <uled/log_def.h>
#include <uled/name_list.h>

namespace uled::defs {

struct FilterSummary {
  // Levels 0..7 by number; slot 8 stands for every level outside the table,
  // which only a definition without a Levels filter and without a MaxLevel
  // passes.
  static constexpr int kSlots = 9;

  enum class Answer : std::uint8_t { No, Maybe, Yes };

  // Adds what one definition lets through.
  void Add(const TLogDef& Def);

  // No: no definition added passes the level and the source object. Yes: one
  // of them passes them, has no user or computer filter and writes a file.
  // Maybe: whether one takes the event depends on what the summary leaves
  // out: user and computer names, OnLog handlers.
  Answer Ask(TLogLevel Level, std::string_view SObject) const {
    const int slot = Level < 8 ? Level : 8;
    const std::uint32_t bit = 1u << slot;
    if (SureAnySource & bit) return Answer::Yes;
    const bool any = (AnySource & bit) != 0;
    if (!any && Sources[slot].Empty()) return Answer::No;
    if (!SureSources[slot].Empty() && SureSources[slot].Contains(SObject)) return Answer::Yes;
    return any || Sources[slot].Contains(SObject) ? Answer::Maybe : Answer::No;
  }

  // Whether an event that Answer gives Yes for may be captured for the
  // deferred writer: every definition that passes its level and source
  // renders it the same on any thread (no user or computer filter, a file,
  // no OnLog handler, no flood limit, no %x).
  bool Capturable(TLogLevel Level, std::string_view SObject) const {
    const int slot = Level < 8 ? Level : 8;
    if (UncapturableAnySource & (1u << slot)) return false;
    return UncapturableSources[slot].Empty() || !UncapturableSources[slot].Contains(SObject);
  }

  // Bits per slot: a definition without a SObjects filter passes the level
  // (Sure: and it has no user or computer filter and writes a file).
  std::uint32_t AnySource = 0;
  std::uint32_t SureAnySource = 0;
  // Per slot: the source objects named by definitions that pass the level
  // (Sure: by those that, besides, have no user or computer filter and write
  // a file).
  TNameList Sources[kSlots];
  TNameList SureSources[kSlots];
  // The same for definitions whose events may not be captured.
  std::uint32_t UncapturableAnySource = 0;
  TNameList UncapturableSources[kSlots];
};

}  // namespace uled::defs
