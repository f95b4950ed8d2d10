/*
 * Parses octal file modes and signed 32-bit integers strictly: an unexpected character or a value
 * out of range gives nullopt, never a partial result. ParseInt32Or turns that into the caller's
 * fallback.
 */
#include "text/int_text.h"

namespace uled::text {

std::optional<int> ParseFileMode(const std::string& text) {
  // Six octal digits stay below 262144, so the sum cannot overflow an int before the range check.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + (c - '0');
  }
  if (mode > 07777) return std::nullopt;
  return mode;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::int32_t> ParseInt32(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  if (i == n) return std::nullopt;

  std::size_t hex_start = std::string::npos;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X')
    hex_start = i + 1;
  else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    hex_start = i + 2;

  if (hex_start != std::string::npos) {
    if (hex_start >= n) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t k = hex_start; k < n; ++k) {
      const int d = HexValue(text[k]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
      // Checked after every digit, so leading zeros do no harm and the 64-bit value cannot
      // overflow, however long the text.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= n) return std::nullopt;
  std::int64_t value = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Lets 2147483648 through, one past the largest int, because a minus sign makes it the
    // smallest one; without the sign the check below refuses it.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t ParseInt32Or(const std::string& text, std::int32_t fallback) {
  const auto v = ParseInt32(text);
  return v ? *v : fallback;
}

}  // namespace uled::text
