// Pieces of the size cap's trim, apart for testing.
#pragma once

#include <cstdint>

#include "platform.h"

namespace uled {

// tenths / 10 rounded to the nearest integer, an exact half to the even one.
std::int64_t RoundTenthsHalfEven(std::int64_t tenths);

// The position just after the first CR LF that begins at or after `start`,
// or `size` when there is none; -1 on a read error.
std::int64_t FindCut(platform::File& file, std::int64_t start, std::int64_t size);

}  // namespace uled
