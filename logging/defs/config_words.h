// The words of a configuration file besides its keys: which sections are
// read, and the names of the dated rotations.
#pragma once

#include <optional>
#include <string_view>

#include <uled/ledger.h>
#include "text/ascii.h"

namespace uled::defs {

// The section of the global definition, and of the process-wide keys.
inline constexpr std::string_view kGlobalSection = "Global";

inline bool IsGlobalSection(std::string_view name) { return text::EqualsNoCase(name, kGlobalSection); }

// A section that adds a definition: its name begins with "Log-", in any case.
inline bool IsLogSection(std::string_view name) {
  return name.size() >= 4 && text::EqualsNoCase(name.substr(0, 4), "LOG-");
}

// The words of Rotate other than a size, indexed by their TRotateMode.
inline constexpr const char* kRotateWords[] = {"None", "Daily", "Weekly", "Monthly"};
static_assert(rmNone == 0 && rmDaily == 1 && rmWeekly == 2 && rmMonthly == 3,
              "kRotateWords follows TRotateMode");

// The mode a Rotate word names (any case), or nullopt for anything else.
inline std::optional<TRotateMode> RotateWord(std::string_view text) {
  for (int i = 0; i < 4; ++i)
    if (text::EqualsNoCase(text, kRotateWords[i])) return static_cast<TRotateMode>(i);
  return std::nullopt;
}

}  // namespace uled::defs
