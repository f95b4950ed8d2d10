// A level number as the line shows it: decimal, without leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uled::text {

// Writes the digits of `level` to `out` and returns how many.
inline std::size_t LevelDigits(std::uint8_t level, char (&out)[3]) {
  std::size_t n = 0;
  if (level >= 100) out[n++] = static_cast<char>('0' + level / 100);
  if (level >= 10) out[n++] = static_cast<char>('0' + level / 10 % 10);
  out[n++] = static_cast<char>('0' + level % 10);
  return n;
}

}  // namespace uled::text
