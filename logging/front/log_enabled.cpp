// uled::Enabled: the level check in front of uled::Log and the ULED_ macros.
//
// Each thread keeps the list's filter summary of the latest filter
// generation it saw. While no definition changes, the answer for an event
// that no definition's level and source filters pass, or that one passes
// which has no user or computer filter and writes a file, is a generation
// compare and a lookup, with no lock. Otherwise (user or computer filters,
// OnLog handlers) the list decides exactly under its lock.
#include <memory>

#include <uled/log.h>
#include <uled/log_def_list.h>
#include "defs/filter_summary.h"
#include "defs/log_def_list_impl.h"
#include "output/delivery.h"
#include "platform/thread_object.h"

namespace uled {

namespace {

struct SummaryCache {
  const TLogDefList* list = nullptr;
  std::uint64_t generation = 0;
  std::shared_ptr<const defs::FilterSummary> summary;
};

}  // namespace

// 0: no definition takes the event; 1: some does; kCaptureEvent: some
// does and, with `capture`, the event may be captured.
inline int Mode(TLogLevel Level, std::string_view SObject, bool capture) {
  TLogDefList* defs = LogDefs;
  if (defs == nullptr) return 0;
  SummaryCache* live = LiveThreadObject<SummaryCache>();
  if (live == nullptr) return defs->Takes(Level, SObject) ? 1 : 0;  // the thread is ending
  SummaryCache& cache = *live;
  if (cache.list != defs || !cache.summary || cache.generation != TLogDef::FilterGeneration()) {
    cache.summary = LogDefListInternals::Summary(*defs, cache.generation);
    cache.list = defs;
  }
  switch (cache.summary->Ask(Level, SObject)) {
    case defs::FilterSummary::Answer::No: return 0;
    case defs::FilterSummary::Answer::Yes:
      return capture && output::CaptureOn() && cache.summary->Capturable(Level, SObject) ? detail::kCaptureEvent
                                                                                         : 1;
    case defs::FilterSummary::Answer::Maybe: break;
  }
  return defs->Takes(Level, SObject) ? 1 : 0;
}

bool Enabled(TLogLevel Level, std::string_view SObject) { return Mode(Level, SObject, false) != 0; }

int detail::EnabledMode(TLogLevel Level, std::string_view SObject) { return Mode(Level, SObject, true); }

}  // namespace uled
