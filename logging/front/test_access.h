// The library's seams for its own tests, in one place: the attempts of a
// ledger's latest write, a trim on demand, the deferred writer held and
// looked into. The settable clock (platform::SetClockForTesting) and the
// retry budget (SetWriteRetryBudgetForTesting) come with it.
#pragma once

#include <cstddef>
#include <string>

#include <uled/ledger.h>
#include "platform/platform.h"
#include "write/write_retry.h"

namespace uled {

struct LedgerTestAccess {
  // Attempts made by the ledger's latest write in the calling thread.
  static int LastAttempts(const TLedger& ledger);
  // Trims the current file as a write attempt would, whatever its size was.
  static bool Trim(TLedger& ledger);
  // The collector output that takes the ledger's lines instead of its file,
  // or null.
  static const void* Collector(const TLedger& ledger);
};

struct DeferredTestAccess {
  // Holds the writer before its next batch, or lets it go on.
  static void PauseWriter(bool Paused);
  // Threads that wait for room in their queue now.
  static std::size_t CallersWaitingForRoom();
  // Lines queued and not yet written.
  static std::size_t QueuedLines();
  // Calls `Hook` with each line's text before the line is queued (null: no
  // more), in the thread that logs.
  static void BeforeQueue(void (*Hook)(const std::string& Line));
  // The library's shut-down, as at the process's exit.
  static void ShutDown();
  // Gives the chunks that the queues share back to the system. After a
  // fork, each page of theirs is copied at its next write: a test that
  // counts page faults starts without them.
  static void EmptyChunkPool();
};

}  // namespace uled
