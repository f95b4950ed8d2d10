// Splitting of comma text, the text form of a name list.
//
// Commas, characters with codes 1..32, or both separate items; an item that
// starts with a double quote runs to the next undoubled double quote (a
// doubled one stands for one, commas and blanks inside are kept); two commas
// in a row and a comma at the end give empty items. A quote that is never
// closed takes the rest of the text as the item.
#pragma once

#include <string>
#include <vector>

namespace uled::text {

std::vector<std::string> SplitCommaText(const std::string& text);

}  // namespace uled::text
