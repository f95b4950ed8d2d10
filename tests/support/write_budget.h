// Shortens the time a write waits out another opener's hold, for one test,
// so that tests of a file held for good end quickly. The default comes back
// with the object.
#pragma once

#include <chrono>

#include "write/write_retry.h"

namespace uled_test {

class WriteBudget {
 public:
  explicit WriteBudget(std::chrono::milliseconds budget) { uled::write::SetWriteRetryBudgetForTesting(budget); }
  ~WriteBudget() { uled::write::SetWriteRetryBudgetForTesting(std::chrono::nanoseconds(0)); }
  WriteBudget(const WriteBudget&) = delete;
  WriteBudget& operator=(const WriteBudget&) = delete;
};

}  // namespace uled_test
