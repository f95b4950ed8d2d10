// One item of a compiled line pattern: a literal text or a field whose text
// comes from a provider bound to the ledger that compiled the pattern.
#pragma once

#include <functional>
#include <string>

namespace uled {

class TFormatItem {
 public:
  // Appends the item's text to `out`. Appending (rather than returning a new
  // string) lets a whole line render into one reused buffer.
  using TFormatProvider = std::function<void(const TFormatItem& item, std::string& out)>;

  // An empty text, rendered by `DefaultText`.
  TFormatItem();

  // Literal text; the date-time format of a time item; empty for other fields.
  std::string Text;
  TFormatProvider Provider;

  // The provider's text, or `Text` when no provider is set.
  std::string GetText() const;
  void AppendText(std::string& out) const {
    if (Provider)
      Provider(*this, out);
    else
      out += Text;
  }

  // The default provider: `Text` unchanged.
  static void DefaultText(const TFormatItem& item, std::string& out);
};

}  // namespace uled
