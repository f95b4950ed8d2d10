// TRotateMode: how a ledger names its file over time.
#pragma once

#include <cstdint>

namespace uled {

enum TRotateMode : std::uint8_t {
  rmNone = 0,     // one file, no date in its name
  rmDaily = 1,    // NAMEyyyymmdd.EXT
  rmWeekly = 2,   // NAMEyyyymmW.EXT, W = week of the month 1..5
  rmMonthly = 3,  // NAMEyyyymm.EXT
  rmSize = 4,     // one file, held under MaxSize bytes
};

}  // namespace uled
