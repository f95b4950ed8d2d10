// What the definition list asks of the outputs around the delivery of an
// event and over the process's life, whatever outputs there are.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/platform.h"

namespace uled {
namespace output {

// Work that an output leaves for the end of an event's delivery, when the
// definition list's lock is no longer held: waiting for room in a queue
// that the event filled, or sending an event over the network in the
// calling thread. Run once, by the thread that delivered the event.
class AfterDelivery {
 public:
  virtual ~AfterDelivery();
  // Raises ELogWriteError when the event could not be delivered.
  virtual void Run() = 0;
};

// Marks the delivery of one event on this thread. The outermost makes room
// in the calling thread's queue before the list's lock is taken, so that no
// thread waits for a writer while it holds that lock; and it lets lines the
// thread queued earlier go first when they must.
class DeliveryScope {
 public:
  DeliveryScope();
  ~DeliveryScope();
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
  // Called by the outermost scope's owner once it holds no lock of the
  // library: runs the work that outputs left for the end of the event
  // (Defer), then raises the first error of that work. A scope left
  // without Complete (an exception on the way) runs it all the same and
  // drops the errors.
  void Complete();

 private:
  void* state_;  // the thread's event state
};

// Leaves `work` (made with new; owned from here on) for the end of the
// delivery under way on this thread; it runs at once when there is none,
// and then raises its error here.
void Defer(AfterDelivery* work);

namespace detail {
// Deferred writing is on (SetDeferredWriting).
extern std::atomic<bool> g_on;
// Events of the ULED_ macros are captured (SetDeferredCapture), while
// deferred writing is on.
extern std::atomic<bool> g_capture;
// The mode of the event that this thread delivers, as its outermost
// DeliveryScope found it: 1 when its lines go to the writer, 0 when they
// are written at once; -1 outside the delivery of an event.
extern thread_local signed char t_event_mode;
}  // namespace detail

// Whether lines go to the writer's queue: within the delivery of an event,
// the mode that its DeliveryScope found; outside, the mode now. Also
// whether some output may take lines from many threads at once (the
// definition list then tries a delivery without its lock). Asked several
// times per event: inline, a thread-local byte and at most a relaxed load.
inline bool ConcurrentDelivery() noexcept {
  const signed char mode = detail::t_event_mode;
  return mode >= 0 ? mode != 0 : detail::g_on.load(std::memory_order_relaxed);
}

// Whether events may be captured for the writer now (capture.h).
inline bool CaptureOn() noexcept {
  return detail::g_capture.load(std::memory_order_relaxed) && detail::g_on.load(std::memory_order_relaxed);
}

// The writer's side of captured events. The definition list renders them
// (the writer knows no definitions): `render` gets each event in the order
// of the times, on the writer thread (or, at a crash, on the crashing
// one), and delivers it as the calling thread would have, but with the
// time it was logged at; false when it cannot now (the definitions are
// being changed): the event stays queued, and comes again.
struct CapturedEvent {
  const void* site;  // a uled::detail::CaptureSite
  const void* where;  // a uled::SourceLocation, or null
  std::uint8_t level;
  std::string_view sobject;
  const char* args;
  const platform::LocalTime* time;
  // The writer renders the events of a round one after the other: the
  // renderer may stay in the definitions' gate from one to the next, until
  // `release` is called (or the gate is closed).
  bool keep_gate = false;
};
void SetCaptureRenderer(bool (*render)(const CapturedEvent& event), void (*release)());
// Waits until the writer has rendered every event captured so far: what is
// about to change the definitions calls it, with the definitions' lock held
// and their gate closed, so that events logged before the change are
// rendered by the definitions as they were. The renderer renders without
// the gate meanwhile, between BeginUngatedRender() (false when no change
// waits) and EndUngatedRender(); the change, once done waiting, waits for
// a render begun so.
void WaitCapturedRendered() noexcept;
bool BeginUngatedRender() noexcept;
void EndUngatedRender() noexcept;

// Whether the calling thread is one of the library's own (the deferred
// writer, a collector's sender), which call the error handler. Such a thread
// never waits for room in a queue nor for the definition list's lock: the
// thread it would wait for may be itself, or waiting for it.
bool OnLibraryThread() noexcept;
// Marks the calling thread as one of the library's.
void MarkLibraryThread() noexcept;

// Called by the writer thread after each round; returns whether work it
// could not do yet remains (events an error handler logged while the
// definition list was taken, which the list keeps for it).
void SetRoundHook(bool (*hook)());

// Waits until every line handed in so far has left; raises nothing.
void WaitDelivered() noexcept;

// The library's shut-down: every queued line is written and writer threads
// end.
void ShutDown() noexcept;

// Around a fork, called with the definition list's lock held: the outputs
// keep the child from inheriting an open file or a writer's lock.
void ForkPrepare();
void ForkParent();
void ForkChild();

}  // namespace output
}  // namespace uled
