// Fuzz target: the line pattern compiler (TLedger::SetFormat) and renderer
// (BuildLine, and Log without a file through OnLog). The whole input is the
// pattern.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include <uled/ledger.h>

using uled::TLedger;
using uled::TLogLevel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  uled_fuzz::UseFixedClock();
  const std::string pattern(reinterpret_cast<const char*>(data), size);
  const TLogLevel level = static_cast<TLogLevel>(size % 8);

  TLedger ledger;  // no file: only rendering and OnLog
  ledger.UserName = "user";
  ledger.ComputerName = "HOST";
  ledger.SetFormat(pattern);
  ULED_FUZZ_CHECK(ledger.Format() == (pattern.empty() ? std::string(TLedger::DefaultFormat) : pattern));
  // Each item comes from at least one byte of the pattern (plus the flush).
  ULED_FUZZ_CHECK(ledger.FormatItems().size() <= ledger.Format().size() + 1);

  const std::string line = ledger.BuildLine(level, "Src", "message");
  ULED_FUZZ_CHECK(ledger.Level() == level && ledger.SObject() == "Src" && ledger.Msg() == "message");
  // Rendering keeps nothing between events: with the clock fixed the same
  // event gives the same line.
  ULED_FUZZ_CHECK(ledger.BuildLine(level, "Src", "message") == line);
  // Text without codes or escapes is copied as it is.
  if (!pattern.empty() && pattern.find_first_of("%\\") == std::string::npos) ULED_FUZZ_CHECK(line == pattern);

  // The pipeline without a file hands exactly the rendered line to OnLog.
  int calls = 0;
  std::string seen;
  ledger.OnLog = [&](TLedger&, TLogLevel, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string& l) {
    ++calls;
    seen = l;
  };
  ledger.Log(level, "Src", "message");
  ULED_FUZZ_CHECK(calls == (line.empty() ? 0 : 1));
  ULED_FUZZ_CHECK(seen == (line.empty() ? std::string() : line));

  // "%x" inside a handler reads the exception being handled.
  try {
    throw std::runtime_error("being handled");
  } catch (const std::exception&) {
    (void)ledger.BuildLine(level, std::string(), std::string(size, 'm'));
  }

  // Recompiling over an existing pattern replaces it whole.
  ledger.SetFormat("%m");
  ULED_FUZZ_CHECK(ledger.BuildLine(level, "", pattern) == pattern);
  return 0;
}
