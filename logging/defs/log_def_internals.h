// The library's own access to a definition's workings: its flood limit.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <uled/log_def.h>
#include "defs/rate_limit.h"

namespace uled {

struct LogDefInternals {
  // The definition's flood limit, or null (no limit: the usual case, one
  // test of a pointer per event).
  static defs::RateLimiter* Limiter(const TLogDef& d) { return d.FRateLimiter.get(); }

  // Delivers an accepted event through the definition's limit, as
  // LogConcurrent (the list, deferred) or under the list's lock. Out of
  // line: the paths without a limit stay as small as they were.
  static void LogConcurrentLimited(const TLogDef& d, TLogLevel level, std::string_view sobject,
                                   std::string_view msg);
  static void LogLimited(TLogDef& d, TLogLevel level, std::string_view sobject, std::string_view msg);

  // Hands an accepted event through `limit` to `write(level, sobject, msg)`:
  // nothing when the limit keeps it out; else first the summary of the
  // events kept out before it, if any, then the event. An error of the
  // summary is raised once the event is written.
  template <class Write>
  static void WriteLimited(defs::RateLimiter& limit, TLogLevel level, std::string_view sobject,
                           std::string_view msg, const Write& write) {
    defs::RateLimiter::Suppressed kept_out;
    if (!limit.Admit(level, kept_out)) return;
    if (kept_out.count == 0) {
      write(level, sobject, msg);
      return;
    }
    // The event's text may be a view of the ledger's own fields, which the
    // summary overwrites.
    const std::string own_sobject(sobject), own_msg(msg);
    std::exception_ptr failed;
    try {
      write(kept_out.level, defs::kSuppressedSource, defs::SuppressedMessage(kept_out.count).View());
    } catch (...) {
      failed = std::current_exception();
    }
    write(level, own_sobject, own_msg);
    if (failed) std::rethrow_exception(failed);
  }

  // Writes the events that the limit kept out and that no later event has
  // reported as a summary line now: at a reload or the process's end, when
  // no event of this definition may follow. Under the list's lock.
  static void WritePendingSummary(TLogDef& d);
};

}  // namespace uled
