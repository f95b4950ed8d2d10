// The workings of the definition list behind its public class.
#pragma once

#include <cstdint>
#include <memory>

#include <uled/log_def_list.h>
#include "defs/filter_summary.h"
#include "sync/reader_gate.h"
#include "sync/reentrant_lock.h"

namespace uled {

struct TLogDefList::Impl {
  // Guards the list and every definition in it: held for the whole delivery
  // of an event, unless the delivery goes through `gate`.
  mutable ReentrantLock lock;
  // Threads that deliver without the lock, side by side; the lock's holder
  // closes it.
  mutable ReaderGate gate;
  // Built on demand by FilterSummary, under the lock.
  mutable std::shared_ptr<const TFilterSummary> summary;
  mutable std::uint64_t summary_generation = 0;
};

struct LogDefListInternals {
  // What the definitions' level and source filters let through, as of the
  // filter generation stored in `generation` (see TLogDef::FilterGeneration).
  static std::shared_ptr<const TFilterSummary> FilterSummary(const TLogDefList& list, std::uint64_t& generation);
  // Delivers the event side by side with other threads, when every
  // definition's output allows it; false (nothing delivered) otherwise.
  static bool LogConcurrent(const TLogDefList& list, TLogLevel level, std::string_view sobject,
                            std::string_view msg);
  // In the child of a fork, by the thread that forked holding the lock.
  static void AfterFork(const TLogDefList& list);
};

}  // namespace uled
