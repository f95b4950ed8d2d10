// Reading a signed 32-bit integer from text: leading blanks, then an optional
// sign and decimal digits, or "$", "x", "X", "0x", "0X" and hexadecimal digits
// taken as a 32-bit pattern ("$FFFFFFFF" is -1). Nothing may follow the
// digits; a decimal value outside the 32-bit range is no integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace uled::text {

std::optional<std::int32_t> ParseInt32(const std::string& text);

// ParseInt32, or `fallback` when the text is no integer.
std::int32_t ParseInt32Or(const std::string& text, std::int32_t fallback);

// A file mode written in octal: digits 0-7 only ("640", "0640", "02750"),
// of a value up to 07777; nothing else is a mode.
std::optional<int> ParseFileMode(const std::string& text);

}  // namespace uled::text
