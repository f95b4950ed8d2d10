#include "ledger/filter_generation.h"

namespace uled {

std::atomic<std::uint64_t> g_filter_generation{0};

}  // namespace uled
