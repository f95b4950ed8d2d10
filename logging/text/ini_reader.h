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

#include <cstddef>

#include "text/ascii.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace uled::text {

class IniFile {
 public:
  static IniFile Parse(const std::string& text);

  // One line of the text that is not a comment, as the parser took it: for
  // readers that explain a file (line numbers count from 1).
  struct Line {
    enum class Kind {
      kSection,  // "[name]": `name`
      kKey,      // "key=value" inside a section: `name` as written, `value`
      kOutside,  // a line before the first section header
      kStray,    // inside a section, neither a header nor a key line
    };
    Kind kind;
    int number;
    std::size_t section;  // index of the section occurrence it belongs to; npos before the first
    std::string name;
    std::string value;
    std::string text;  // the trimmed line
  };
  const std::vector<Line>& Lines() const { return lines_; }
  // The line at which a NUL ended the text; 0 when none did.
  int NulLine() const { return nul_line_; }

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
  std::unordered_map<std::string, std::size_t> last_occurrence_;  // upper-cased name
  std::vector<Line> lines_;
  int nul_line_ = 0;
};


}  // namespace uled::text
