// Reader of ini-style configuration text.
//
// Lines end at CR LF, LF or CR and are trimmed of codes 0..32; empty lines and
// lines starting with ";" are comments; "[name]" opens a section; "key=value"
// inside a section sets a key (the first "=" splits, both sides trimmed).
// Lines before the first section are ignored, a NUL ends the text, names are
// matched ignoring ASCII case, values are taken as written. A section that
// occurs more than once is listed once per occurrence, but lookups read its
// last occurrence only; within a section the last line of a key wins.
#pragma once

#include "text/ascii.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace uled {

class IniFile {
 public:
  static IniFile Parse(const std::string& text);

  // Section names in file order, duplicates included.
  std::vector<std::string> SectionNames() const;

  // The key's value in the last occurrence of `section`; nullopt when the
  // section or the key is missing.
  std::optional<std::string> Read(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // upper-cased key, value
  };
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> lastOccurrence_;  // upper-cased name
};


}  // namespace uled
