// A set of names kept sorted, compared without regard to ASCII letter case,
// each name once. Looked up by binary search; an empty list is no filter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace uled {

class TNameList {
 public:
  // Adds `name` unless an equal one (ignoring case) is present; the result
  // says whether it was added.
  bool Add(const std::string& name);
  bool Contains(std::string_view name) const;
  void Clear() {
    names_.clear();
    keys_.clear();
  }
  // Replaces the content with the items of comma text.
  void SetCommaText(const std::string& text);
  std::string CommaText() const;

  std::size_t Count() const { return names_.size(); }
  bool Empty() const { return names_.empty(); }
  const std::string& operator[](std::size_t i) const { return names_[i]; }
  const std::vector<std::string>& Names() const { return names_; }

  // Three-way comparison ignoring ASCII case.
  static int Compare(std::string_view a, std::string_view b);

 private:
  std::vector<std::string> names_;
  // The names with their letters folded to upper case, in the same order:
  // what a lookup compares, byte by byte, so that folding happens once per
  // name and once per looked-up value rather than in every comparison.
  std::vector<std::string> keys_;
};

}  // namespace uled
