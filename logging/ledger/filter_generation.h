// The process-wide count of changes that can change what uled::Enabled
// answers from its summary of the definitions: a definition made or
// destroyed, a change of its filters, a ledger's file name set.
#pragma once

#include <atomic>
#include <cstdint>

namespace uled::ledger {

extern std::atomic<std::uint64_t> g_filter_generation;

inline void FiltersChanged() { g_filter_generation.fetch_add(1, std::memory_order_release); }

}  // namespace uled::ledger
