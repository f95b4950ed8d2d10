// The size cap's fixture: a ledger of its own on a capped file in a private
// directory, and lines of ten bytes to fill the file with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <uled/ledger.h>
#include "test_support.h"

namespace uled_test {

// `count` lines of ten bytes: "L0000---\r\n", "L0001---\r\n", ...; CR at 10k+8.
inline std::string TenByteLines(int count) {
  std::string s;
  char buf[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "L%04d---\r\n", i);
    s += buf;
  }
  return s;
}

struct Capped {
  TempDir dir;
  std::string name = dir / "cap.log";
  uled::TLedger ledger{name};
  Capped(std::int32_t max, bool archive) {
    ledger.SetMaxSize(max);
    ledger.ArchiveTrimmed = archive;
    ledger.SetFormat("%m");
  }
  std::vector<std::string> Archives() const {
    std::vector<std::string> out;
    for (const auto& n : ListDir(dir.path()))
      if (n != "cap.log") out.push_back(n);
    return out;
  }
};

}  // namespace uled_test
