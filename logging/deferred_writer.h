// The library's side of deferred writing: the hooks that the write path, the
// definition list, the configuration loader and the shut-down call, and a
// look inside for tests.
#pragma once

#include <cstddef>
#include <string>

#include <uled/deferred.h>
#include <uled/errors.h>
#include "platform.h"

namespace uled {

class TLedger;

namespace deferred {

// Whether lines go to the writer's queue now. One relaxed load.
bool On() noexcept;

// In place of a ledger's write: names the file at the time of the call (the
// time the line shows, `when`, or else the clock now) and queues `line`
// (without its CR LF) for the writer. Outside a broadcast of
// the definition list it first waits for room in the queue. False when the
// writer has ended (the library is shutting down): the caller then writes
// the line itself.
bool Queue(const TLedger& ledger, const std::string& line, const platform::LocalTime* when);

// Marks one broadcast of the definition list on this thread. The outermost
// waits for room in the queue when it begins, before the list's lock is
// taken, so that no thread waits for the writer while it holds the lock;
// with the mode off, it waits for lines the thread still has queued.
class BroadcastScope {
 public:
  BroadcastScope();
  ~BroadcastScope();
  BroadcastScope(const BroadcastScope&) = delete;
  BroadcastScope& operator=(const BroadcastScope&) = delete;
};

// The capacity of a queue, in lines (SetDeferredQueueCapacity).
std::size_t QueueCapacity() noexcept;

// Hands a delivery error of a collector output to the error handler (or the
// default report), as the writer does for a file.
void ReportError(const ELogWriteError& error, std::size_t linesLost) noexcept;

// Waits until every line queued so far is written; raises nothing (errors
// stay for FlushLog). Returns at once when deferred writing never ran.
void Drain() noexcept;

// The library's shut-down: switches the mode off, writes the queue and ends
// the writer thread.
void ShutDown() noexcept;

}  // namespace deferred

struct DeferredTestAccess {
  // Holds the writer before its next batch, or lets it go on.
  static void PauseWriter(bool Paused);
  // Threads that wait for room in the queue now.
  static std::size_t CallersWaitingForRoom();
  // Lines queued and not yet written.
  static std::size_t QueuedLines();
};

}  // namespace uled
