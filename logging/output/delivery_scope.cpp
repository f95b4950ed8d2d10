// The delivery of one event on the calling thread (output/delivery.h): the
// event's mode, decided once by the outermost DeliveryScope, the room it
// makes in the thread's queue, the work that outputs leave for its end
// (Defer), and the thread's event state (output/event_state.h).
#include "output/event_state.h"

#include <exception>
#include <memory>

#include "output/delivery.h"
#include "output/thread_queue.h"
#include "output/writer.h"
#include "platform/thread_object.h"

namespace uled {
namespace output {

namespace detail {
thread_local signed char t_event_mode = -1;
}  // namespace detail
using detail::g_on;
using detail::t_event_mode;

namespace deferred_detail {
thread_local EventState t_event;
thread_local bool t_library_thread = false;
}  // namespace deferred_detail

using namespace deferred_detail;

namespace {

// Runs the work that outputs left for the end of the event; the first error
// is raised when `raise`, dropped otherwise.
void RunAfterDelivery(EventState& e, bool raise) {
  std::exception_ptr first;
  // Work may leave more work (an output's wait logs, say): it runs too.
  for (int i = 0; i < e.after_count; ++i) {
    std::unique_ptr<AfterDelivery> work(e.after[i]);
    try {
      work->Run();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  e.after_count = 0;
  if (raise && first) std::rethrow_exception(first);
}

void EndOwnDelivery(EventState& e) {
  if (ThreadQueue* queue = e.delivering) {
    e.delivering = nullptr;
    queue->EndDelivery();
  }
}

}  // namespace

AfterDelivery::~AfterDelivery() = default;

// The mode of the event is decided here, once: every line of the event,
// an OnLog handler's own events included, is queued or written at once by
// it, so that the thread's lines keep their order whenever the mode is
// switched.
// The scope keeps the address of the thread's event state: the thread-local
// is looked up once for the event, not at each step.
DeliveryScope::DeliveryScope() : state_(&t_event) {
  EventState& e = *static_cast<EventState*>(state_);
  if (e.depth++ != 0) return;
  t_event_mode = g_on.load(std::memory_order_relaxed) ? 1 : 0;
  if (t_event_mode != 0) {
    // A thread that is ending (a host's thread_local destructor logs) has
    // no queue any more: it writes at once, after its queued lines.
    QueueHolder* holder = LiveThreadObject<QueueHolder>();
    if (holder != nullptr) {
      Writer* w = CurrentWriter(true);
      ThreadQueue& queue = w->QueueOf(*holder);
      w->WaitForRoom(queue);
      queue.BeginDelivery();
      e.delivering = &queue;
      return;
    }
    t_event_mode = 0;
  }
  if (Writer* w = CurrentWriter(false)) {
    // The mode was switched off while this thread still had lines queued:
    // they go first, so that its lines stay in order.
    w->WaitForOwnLines();
  }
}

DeliveryScope::~DeliveryScope() {
  EventState& e = *static_cast<EventState*>(state_);
  if (e.depth != 1) {
    --e.depth;
    return;
  }
  EndOwnDelivery(e);
  if (e.after_count != 0) {
    try {
      RunAfterDelivery(e, false);
    } catch (...) {
    }
  }
  e.depth = 0;
  t_event_mode = -1;
}

void DeliveryScope::Complete() {
  EventState& e = *static_cast<EventState*>(state_);
  if (e.depth != 1) return;  // an event within an event: the outermost completes
  // The writer need not hold other threads' lines back for this one any
  // more, while it waits.
  EndOwnDelivery(e);
  if (e.after_count != 0) RunAfterDelivery(e, true);
}

void Defer(AfterDelivery* work) {
  if (t_event.depth == 0 || t_event.after_count == EventState::kMaxAfter) {
    std::unique_ptr<AfterDelivery> now(work);
    now->Run();
    return;
  }
  t_event.after[t_event.after_count++] = work;
}

bool OnLibraryThread() noexcept { return t_library_thread; }
void MarkLibraryThread() noexcept { t_library_thread = true; }


}  // namespace output
}  // namespace uled
