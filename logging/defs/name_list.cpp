/*
 * Keeps a set of names ordered without regard to ASCII case, in two parallel vectors: names_ holds
 * the spelling given, keys_ the folded form at the same index. Add keeps both sorted and aligned,
 * which the binary searches in Contains rely on. SetCommaText and CommaText turn comma-separated
 * text into the set and back.
 */
#include <uled/name_list.h>

#include <algorithm>

#include "text/ascii.h"
#include "text/comma_text.h"

namespace uled {

namespace {
inline unsigned char Fold(char c) { return static_cast<unsigned char>(text::UpperAscii(c)); }
bool Less(std::string_view a, std::string_view b) { return TNameList::Compare(a, b) < 0; }
}  // namespace

int TNameList::Compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter sorts first: "AB" comes before "abc".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool TNameList::Add(const std::string& name) {
  std::string key(name.size(), '\0');
  for (std::size_t i = 0; i < name.size(); ++i) key[i] = static_cast<char>(Fold(name[i]));
  // Ordering the folded keys bytewise (as unsigned) is the order of Compare.
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  // A name differing only in case is a duplicate: after "Foo", adding "FOO" returns false and
  // "Foo" stays.
  if (it != keys_.end() && *it == key) return false;
  const auto at = it - keys_.begin();
  names_.insert(names_.begin() + at, name);
  keys_.insert(it, std::move(key));
  return true;
}

bool TNameList::Contains(std::string_view name) const {
  char folded[64];
  // Names over 64 bytes do not fit the stack buffer, so they are folded during comparison against
  // names_, which has the same order as keys_.
  if (name.size() > sizeof folded) {
    const auto it = std::lower_bound(names_.begin(), names_.end(), name,
                                     [](const std::string& a, std::string_view b) { return Less(a, b); });
    return it != names_.end() && Compare(*it, name) == 0;
  }
  for (std::size_t i = 0; i < name.size(); ++i) folded[i] = static_cast<char>(Fold(name[i]));
  const std::string_view key(folded, name.size());
  const auto it =
      std::lower_bound(keys_.begin(), keys_.end(), key,
                       [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return it != keys_.end() && *it == key;
}

void TNameList::SetCommaText(const std::string& text) {
  Clear();
  for (const std::string& item : text::SplitCommaText(text)) Add(item);
}

std::string TNameList::CommaText() const {
  std::string out;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i) out += ',';
    const std::string& s = names_[i];
    // An empty name needs quotes to show at all; inner quotes are doubled, so a"b becomes "a""b".
    const bool quote = s.empty() || s.find_first_of(",\" ") != std::string::npos ||
                       std::any_of(s.begin(), s.end(), [](char c) {
                         return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
                       });
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace uled
