// Decimal numbers appended to a string without going through a locale or a
// format string: the digits of times, sizes and ids in rendered lines.
#pragma once

#include <string>
#include <type_traits>

namespace uled::text {

// `value` in decimal, without leading zeros.
template <class Unsigned>
inline std::enable_if_t<std::is_unsigned_v<Unsigned>> AppendNumber(std::string& out, Unsigned value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

// `value` in decimal, a negative one as 0.
inline void AppendNumber(std::string& out, int value) {
  AppendNumber(out, value < 0 ? 0ul : static_cast<unsigned long>(value));
}

// `value` (a negative one as 0) in at least `width` digits, padded on the
// left with `pad`.
inline void AppendPadded(std::string& out, int value, int width, char pad = '0') {
  const unsigned long v = value < 0 ? 0ul : static_cast<unsigned long>(value);
  unsigned long rest = v;
  int n = 1;
  while (rest >= 10) {
    rest /= 10;
    ++n;
  }
  if (n < width) out.append(static_cast<std::size_t>(width - n), pad);
  AppendNumber(out, v);
}

// The last `width` digits of `value` (a negative one as 0), with leading
// zeros.
inline void AppendDigits(std::string& out, int value, int width) {
  char buf[12];
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace uled::text
