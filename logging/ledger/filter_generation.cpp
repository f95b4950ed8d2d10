/*
 * Defines the one counter that each FiltersChanged call raises by 1.
 */
#include "ledger/filter_generation.h"

namespace uled::ledger {

std::atomic<std::uint64_t> g_filter_generation{0};

}  // namespace uled::ledger
