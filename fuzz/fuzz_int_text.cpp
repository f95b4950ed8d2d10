// Fuzz target: integer text (ParseInt32) and the rotation text of a log
// definition (TLogDef::SetRotate / Rotate) that uses it. The whole input is
// the text. ParseInt32 is checked against the C library's reading of the
// same forms.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "text/int_text.h"
#include <uled/log_def.h>

namespace {

bool AllOf(const std::string& s, std::size_t from, const char* set) {
  return from < s.size() && s.find_first_not_of(set, from) == std::string::npos;
}

// What the text should read as, by the C library; nullopt for no integer.
std::optional<std::int32_t> Expected(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  static const char kHex[] = "0123456789abcdefABCDEF";
  std::size_t hex = std::string::npos;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X')
    hex = i + 1;
  else if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0)
    hex = i + 2;
  if (hex != std::string::npos) {
    if (!AllOf(text, hex, kHex)) return std::nullopt;
    const std::size_t first = text.find_first_not_of('0', hex);
    if (first != std::string::npos && text.size() - first > 8) return std::nullopt;
    const unsigned long v = std::strtoul(text.c_str() + hex, nullptr, 16);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  std::size_t digits = i;
  if (text[i] == '+' || text[i] == '-') ++digits;
  if (!AllOf(text, digits, "0123456789")) return std::nullopt;
  errno = 0;
  const long long v = std::strtoll(text.c_str() + i, nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto value = uled::text::ParseInt32(text);
  ULED_FUZZ_CHECK(value == Expected(text));
  ULED_FUZZ_CHECK(uled::text::ParseInt32Or(text, 77) == (value ? *value : 77));

  for (const char* before : {"None", "Daily", "1500"}) {
    uled::TLogDef def;
    def.SetRotate(before);
    def.SetRotate(text);
    const uled::TLedger& l = def.Ledger();
    // The cap is -1, or at least 1024 and only in rmSize.
    ULED_FUZZ_CHECK(l.MaxSize() == -1 || (l.MaxSize() >= 1024 && l.RotateMode() == uled::rmSize));
    ULED_FUZZ_CHECK(l.RotateMode() != uled::rmSize || l.MaxSize() >= 1024);
    if (value && *value >= 0) ULED_FUZZ_CHECK(l.MaxSize() == (*value < 1024 ? 1024 : *value));
    // What Rotate reads back sets the same state again.
    uled::TLogDef copy;
    copy.SetRotate(def.Rotate());
    ULED_FUZZ_CHECK(copy.Ledger().RotateMode() == l.RotateMode() && copy.Ledger().MaxSize() == l.MaxSize());
  }
  return 0;
}
