/*
 * Splits comma text in one pass from left to right: each round of the main loop reads a quoted or
 * a plain item, then the blanks and at most one comma after it.
 */
#include "text/comma_text.h"

namespace uled::text {

namespace {
bool IsBlank(char c) {
  // A zero byte is no blank, so it stays part of an item.
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
}  // namespace

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skip_blanks();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;  // closing quote
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !IsBlank(text[i])) item += text[i++];
    }
    items.push_back(std::move(item));
    skip_blanks();
    // One comma at most is consumed here, so a second one makes the next round push an empty item:
    // "a,,b" gives "a", "" and "b".
    if (i < n && text[i] == ',') {
      // No round follows a comma that ends the text, so its empty item is added here: "a," gives
      // "a" and "".
      if (i + 1 == n) items.emplace_back();
      ++i;
      skip_blanks();
    }
  }
  return items;
}

}  // namespace uled::text
