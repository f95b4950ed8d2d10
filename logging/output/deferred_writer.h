// Deferred writing, as the file output sees it: whether lines go to the
// writer now, and the queueing of one line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <uled/deferred.h>
#include "output/delivery.h"
#include "output/file_output.h"
#include "output/registry.h"

namespace uled {
namespace output {
namespace deferred {

// Whether lines go to the writer's queue: within the delivery of an event,
// the mode that its DeliveryScope found; outside, the mode now.
inline bool On() noexcept { return ConcurrentDelivery(); }

// Names the file at the time of the line (or the clock now, when the line
// shows no time) and queues the line for the writer. Outside the delivery
// of an event it first waits for room in the queue. False when the writer
// has ended (the library is shutting down) or the thread is ending: the
// caller then writes the line itself.
bool Queue(const FileSettings& settings, const OutLine& line);

// The deferred writer as an output of the registry (the files).
std::shared_ptr<Sink> FileSink();

// For tests: called with each line's text before it is queued.
void SetBeforeQueueHook(void (*hook)(const std::string& line));
// Waits until the lines that every thread queued so far are written (at
// once on the writer thread).
void WaitQueuedLines();

// The capacity of a thread's queue, in lines (SetDeferredQueueCapacity);
// collector outputs hold as many in their own queues.
std::size_t QueueCapacity() noexcept;

// For tests: hold the writer before its next batch, or let it go on; the
// threads that wait for room now; the lines queued and not yet written.
void PauseWriter(bool paused);
std::size_t CallersWaitingForRoom();
std::size_t QueuedLines();
// For tests: gives the chunks of the queues' shared pool back to the system.
void EmptyChunkPool();

}  // namespace deferred
}  // namespace output
}  // namespace uled
