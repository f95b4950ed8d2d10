// The state of the event that the calling thread delivers, kept by the
// outermost DeliveryScope (output/delivery_scope.cpp) and read by the queueing
// of its lines and by the capture of events.
#pragma once

#include "output/delivery.h"
#include "output/thread_queue.h"

namespace uled {
namespace output {
namespace deferred_detail {

// The event that the calling thread delivers: the mode, read once when the
// outermost delivery begins, and the queue whose delivery count it raised.
// Trivially destructible: a line logged while the thread ends finds it.
struct EventState {
  int depth = 0;
  ThreadQueue* delivering = nullptr;
  // What the outputs left for the end of the event (Defer), owned here.
  static constexpr int kMaxAfter = 16;
  AfterDelivery* after[kMaxAfter];
  int after_count = 0;
};
extern thread_local EventState t_event;

// Whether the calling thread is one of the library's own (OnLibraryThread).
extern thread_local bool t_library_thread;

}  // namespace deferred_detail
}  // namespace output
}  // namespace uled
