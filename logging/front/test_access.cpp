/*
 * Forwards test calls to the ledger's internals and the deferred writer, keeping no state of its
 * own.
 */
#include "front/test_access.h"

#include "ledger/ledger_impl.h"
#include "output/deferred_writer.h"
#include "output/delivery.h"

namespace uled {

int LedgerTestAccess::LastAttempts(const TLedger& ledger) { return LedgerInternals::Of(ledger).file.LastAttempts(); }

bool LedgerTestAccess::Trim(TLedger& ledger) {
  // Needed by the call but not passed on: the caller gets only the bool.
  platform::ErrorCode error = 0;
  return LedgerInternals::Of(ledger).file.TrimOnce(ledger.ArchiveTrimmed, ledger.KeepArchives,
                                                   LedgerInternals::Rules(ledger), error);
}

const void* LedgerTestAccess::Collector(const TLedger& ledger) { return LedgerInternals::OtherOutput(ledger); }

void DeferredTestAccess::PauseWriter(bool Paused) { output::deferred::PauseWriter(Paused); }
std::size_t DeferredTestAccess::CallersWaitingForRoom() { return output::deferred::CallersWaitingForRoom(); }
std::size_t DeferredTestAccess::QueuedLines() { return output::deferred::QueuedLines(); }
void DeferredTestAccess::BeforeQueue(void (*Hook)(const std::string& Line)) {
  // A plain function pointer carries no state, so a hook must keep its findings in globals or
  // statics.
  output::deferred::SetBeforeQueueHook(Hook);
}
// Closes the outputs only; the exit path also writes pending flood summaries first and deletes
// LogDefs afterwards.
void DeferredTestAccess::ShutDown() { output::ShutDown(); }
void DeferredTestAccess::EmptyChunkPool() { output::deferred::EmptyChunkPool(); }

}  // namespace uled
