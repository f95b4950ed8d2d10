// What the definition list asks of the outputs around the delivery of an
// event and over the process's life, whatever outputs there are.
#pragma once

namespace uled {
namespace output {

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
};

// Whether some output may take lines from many threads at once now (the
// definition list then tries a delivery without its lock). One relaxed load.
bool ConcurrentDelivery() noexcept;

// Whether the calling thread is the deferred writer's (which calls the error
// handler). It never waits for the definition list's lock: a thread that
// holds the lock may be waiting for it.
bool OnWriterThread() noexcept;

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
