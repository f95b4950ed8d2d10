// Fuzz target: the date-time format language (DateTimeFormat). The whole
// input is the format; it is rendered at a few fixed, valid local times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/date_time_format.h"
#include "fuzz_support.h"

namespace {
uled::platform::LocalTime Make(int y, int mo, int d, int h, int mi, int s, int ms, int wd) {
  uled::platform::LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.millisecond = ms;
  t.weekday = wd;
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string format(reinterpret_cast<const char*>(data), size);
  const uled::text::DateTimeFormat compiled(format);
  const uled::platform::LocalTime times[] = {
      Make(2024, 3, 15, 14, 25, 1, 123, 5), Make(1999, 12, 31, 23, 59, 59, 999, 5),
      Make(2000, 1, 1, 0, 0, 0, 0, 6),      Make(9999, 2, 29, 9, 5, 7, 8, 0),
      Make(1, 1, 1, 0, 0, 0, 0, 1),
  };
  for (const auto& t : times) {
    const std::string text = compiled.Format(t);
    // Rendering is a pure function of the format and the time.
    ULED_FUZZ_CHECK(uled::text::DateTimeFormat(format).Format(t) == text);
    std::string appended = "x";
    compiled.AppendTo(t, appended);
    ULED_FUZZ_CHECK(appended == "x" + text);
    // Every byte of the format gives a bounded amount of text.
    ULED_FUZZ_CHECK(text.size() <= 64 + 64 * format.size());
  }
  // Formats without letters, quotes or separators are copied unchanged.
  bool plain = !format.empty();
  for (char c : format)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || c == '"' || c == ':' || c == '/')
      plain = false;
  if (plain) ULED_FUZZ_CHECK(compiled.Format(times[0]) == format);
  return 0;
}
