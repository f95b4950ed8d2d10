/*
 * Parses the text in one pass into two records: the sections with their keys, which serve lookups,
 * and a list of the non-comment lines, for explaining the file. Parse upper-cases keys and the
 * names in the section index, and Read does the same to its arguments, so both sides must keep
 * using the same conversion. Lookups go through the index to one section and then search its keys.
 */
#include "text/ini_reader.h"

#include <algorithm>
#include <utility>

namespace uled::text {

namespace {

// The cast keeps bytes from 0x80 up, negative where char is signed, from being trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(const std::string& s, std::size_t from, std::size_t to) {
  while (from < to && IsTrimmed(s[from])) ++from;
  while (to > from && IsTrimmed(s[to - 1])) --to;
  return s.substr(from, to - from);
}

}  // namespace

IniFile IniFile::Parse(const std::string& input) {
  IniFile ini;
  // Without a NUL, find gives npos, the largest size_t, and min picks the whole text.
  const std::size_t end = std::min(input.size(), input.find('\0'));
  Section* current = nullptr;
  std::size_t pos = 0;
  int number = 0;
  while (pos < end) {
    ++number;
    std::size_t eol = pos;
    while (eol < end && input[eol] != '\r' && input[eol] != '\n') ++eol;
    const std::string line = Trim(input, pos, eol);
    pos = eol;
    if (pos < end) pos += (input[pos] == '\r' && pos + 1 < end && input[pos + 1] == '\n') ? 2 : 1;

    if (line.empty() || line[0] == ';') continue;
    const std::size_t section_index = current ? ini.sections_.size() - 1 : std::string::npos;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      ini.sections_.push_back(Section{Trim(line, 1, line.size() - 1), {}});
      // Replaces the index of an earlier section of the same name, whose keys stay stored but are
      // no longer found by Read.
      ini.last_occurrence_[UpperAscii(ini.sections_.back().name)] = ini.sections_.size() - 1;
      // push_back may move the sections in memory, so the pointer is taken anew after each one.
      current = &ini.sections_.back();
      ini.lines_.push_back(
          Line{Line::Kind::kSection, number, ini.sections_.size() - 1, current->name, std::string(), line});
      continue;
    }
    const std::size_t eq = line.find('=');
    if (current == nullptr || eq == std::string::npos) {
      ini.lines_.push_back(Line{current ? Line::Kind::kStray : Line::Kind::kOutside, number, section_index,
                                std::string(), std::string(), line});
      continue;
    }
    std::string key = Trim(line, 0, eq);
    std::string value = Trim(line, eq + 1, line.size());
    ini.lines_.push_back(Line{Line::Kind::kKey, number, section_index, key, value, line});
    current->keys.emplace_back(UpperAscii(std::move(key)), std::move(value));
  }
  if (end < input.size()) {
    // The line holding the NUL: one more than the line breaks before it.
    int nul_line = 1;
    for (std::size_t i = 0; i < end; ++i)
      if (input[i] == '\n' || (input[i] == '\r' && (i + 1 >= end || input[i + 1] != '\n'))) ++nul_line;
    ini.nul_line_ = nul_line;
  }
  return ini;
}

std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::optional<std::string> IniFile::Read(const std::string& section, const std::string& key) const {
  const auto it = last_occurrence_.find(UpperAscii(section));
  if (it == last_occurrence_.end()) return std::nullopt;
  const std::string upper_key = UpperAscii(key);
  const auto& keys = sections_[it->second].keys;
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    if (k->first == upper_key) return k->second;
  return std::nullopt;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  auto v = Read(section, key);
  return v ? *v : fallback;
}

}  // namespace uled::text
