// Fuzz target: comma text (SplitCommaText) and the name list that reads and
// writes it (TNameList::SetCommaText, CommaText, Contains). The whole input
// is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/comma_text.h"
#include "fuzz_support.h"
#include <uled/name_list.h>

using uled::TNameList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto items = uled::text::SplitCommaText(text);
  // Each item but an added trailing empty one takes at least one byte.
  ULED_FUZZ_CHECK(items.size() <= size + 1);

  TNameList list;
  list.SetCommaText(text);
  ULED_FUZZ_CHECK(list.Count() <= items.size());
  // Sorted, each name once ignoring case.
  for (std::size_t i = 1; i < list.Count(); ++i)
    ULED_FUZZ_CHECK(TNameList::Compare(list[i - 1], list[i]) < 0);
  // Every item is found, also in another case.
  for (const std::string& item : items) {
    ULED_FUZZ_CHECK(list.Contains(item));
    std::string upper = item;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ULED_FUZZ_CHECK(list.Contains(upper));
  }
  // The text form reads back as the same list.
  TNameList again;
  again.SetCommaText(list.CommaText());
  ULED_FUZZ_CHECK(again.Names() == list.Names());
  return 0;
}
