// The keys of a configuration file, in one table: how the load reads each
// one, how the checker checks it, and its line in the documentation's table
// of keys (docs/configuration.md, which a test holds to this table).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <uled/log_def.h>
#include "defs/config_key_checks.h"

namespace uled::defs {

enum class KeyScope {
  kDefinition,   // in [Global] and every Log- section, for that section's definition
  kDestination,  // as kDefinition, and it chooses where the definition's lines go
  kProcess,      // in [Global] only, for the whole process
};

// A definition key's value as the load reads it, with what a default may
// depend on.
struct KeySource {
  std::optional<std::string> value;  // nullopt: the section lacks the key
  const std::string& global_path;    // the global definition's Path
  bool elsewhere;                    // the section sends its lines to a collector or the journal

  std::string Or(const std::string& fallback) const { return value ? *value : fallback; }
};

struct ConfigKey {
  const char* name;
  KeyScope scope;
  // Sets the definition from the key's value (kDefinition, kDestination).
  void (*load)(TLogDef& def, const KeySource& source);
  // Applies a value that [Global] gives (kProcess).
  void (*apply)(const std::string& value);
  // Checks one line of the key; null when every value reads as it seems (a
  // collector key is checked with its definition's others).
  KeyCheckFn check;
  // The key's row in the documentation: the default when absent, and the
  // meaning, as Markdown.
  const char* doc_default;
  const char* doc_meaning;
};

// Every key, in the order of the checker's suggestions; the load sets a
// definition's keys in this order, but the kDestination keys last: each
// output is made once, with every other key already in place.
struct ConfigKeyRange {
  const ConfigKey* first;
  const ConfigKey* last;
  const ConfigKey* begin() const { return first; }
  const ConfigKey* end() const { return last; }
};
ConfigKeyRange ConfigKeys();

// The key of that name (any case), or null.
const ConfigKey* FindConfigKey(std::string_view name);

}  // namespace uled::defs
