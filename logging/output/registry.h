// The one list of outputs that hold events past the call that handed them
// in (a queue, a thread, a connection): the deferred file writer and every
// collector. Flushing, shutting down, forking and the counters go through
// this list, whatever the outputs are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <uled/errors.h>
#include <uled/output_stats.h>

namespace uled {
namespace output {

class Sink {
 public:
  virtual ~Sink();
  // Waits until everything queued before the call has left, or has failed
  // (the error is then the result). Returns at once on the output's own
  // thread.
  virtual std::optional<ELogWriteError> WaitDelivered() = 0;
  // Delivers what is queued, within the output's deadline, and ends its
  // threads. Called once, at the library's shut-down.
  virtual void ShutDown() noexcept = 0;
  // Around a fork: Prepare takes the locks that the child must not find
  // held by a thread it does not have (never a lock held across a network
  // wait, a retry sleep or a wait for room); Child starts the output afresh
  // in the child: no thread of the parent is joined or destroyed there.
  virtual void ForkPrepare() = 0;
  virtual void ForkParent() = 0;
  virtual void ForkChild() = 0;
  virtual void Stats(OutputStats& out) = 0;
  // Whether the output has nothing more to do and may leave the list (a
  // collector whose definition is gone, once its queue is delivered).
  virtual bool Finished() noexcept { return false; }
};

// Adds an output to the list; it stays there until Finished.
void Register(std::shared_ptr<Sink> sink);

// The outputs alive, in the order they were registered.
std::vector<std::shared_ptr<Sink>> Sinks();

// Waits as Sink::WaitDelivered for each output; the first error, if any.
std::optional<ELogWriteError> WaitAllDelivered();

}  // namespace output
}  // namespace uled
