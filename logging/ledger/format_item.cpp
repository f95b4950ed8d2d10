/*
 * A new format item's provider appends the item's own Text; GetText collects AppendText's output
 * in a fresh string.
 */
#include <uled/format_item.h>

namespace uled {

TFormatItem::TFormatItem() : Provider(&TFormatItem::DefaultText) {}

std::string TFormatItem::GetText() const {
  std::string out;
  AppendText(out);
  return out;
}

void TFormatItem::DefaultText(const TFormatItem& item, std::string& out) { out += item.Text; }

}  // namespace uled
