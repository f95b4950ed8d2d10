#include "output/registry.h"

#include <algorithm>
#include <utility>

#include "output/delivery.h"
#include "output/deferred_writer.h"
#include "platform/platform.h"
#include "sync/mutex.h"
#include "write/error_handler.h"

namespace uled {
namespace output {

namespace {

// Never destroyed: outputs may leave the list while the process's static
// objects go away.
struct Registry {
  sync::Mutex mutex;  // held for short changes only, never across a wait
  std::vector<std::shared_ptr<Sink>> sinks ULED_GUARDED_BY(mutex);
};
Registry& TheRegistry() {
  static Registry* r = [] {
    auto* registry = new Registry;
    sync::MutexLock lock(registry->mutex);
    registry->sinks.push_back(deferred::FileSink());  // the files come first
    return registry;
  }();
  return *r;
}

// Made while the process starts, before any thread of its own: a first use
// under way at a fork would leave the child waiting for it.
[[maybe_unused]] Registry& g_registry_at_start = TheRegistry();

// Outputs that have nothing more to do leave the list; they are destroyed
// by the caller, outside the list's mutex.
void Prune(Registry& r, std::vector<std::shared_ptr<Sink>>& gone) ULED_REQUIRES(r.mutex) {
  auto finished = [](const std::shared_ptr<Sink>& s) { return s->Finished(); };
  auto keep = std::stable_partition(r.sinks.begin(), r.sinks.end(), [&](const auto& s) { return !finished(s); });
  gone.insert(gone.end(), std::make_move_iterator(keep), std::make_move_iterator(r.sinks.end()));
  r.sinks.erase(keep, r.sinks.end());
}

}  // namespace

Sink::~Sink() = default;

void Register(std::shared_ptr<Sink> sink) {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<Sink>> gone;
  sync::MutexLock lock(r.mutex);
  Prune(r, gone);
  r.sinks.push_back(std::move(sink));
  lock.Unlock();
}

std::vector<std::shared_ptr<Sink>> Sinks() {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<Sink>> gone;
  sync::MutexLock lock(r.mutex);
  Prune(r, gone);
  std::vector<std::shared_ptr<Sink>> sinks = r.sinks;
  lock.Unlock();
  return sinks;
}

std::optional<ELogWriteError> WaitAllDelivered() {
  std::optional<ELogWriteError> first;
  for (const auto& sink : Sinks()) {
    std::optional<ELogWriteError> error = sink->WaitDelivered();
    if (error && !first) first = std::move(error);
  }
  return first;
}

void WaitDelivered() noexcept {
  try {
    (void)WaitAllDelivered();
  } catch (...) {
  }
}

void ShutDown() noexcept {
  try {
    for (const auto& sink : Sinks()) sink->ShutDown();
  } catch (...) {
  }
  // The outputs' last losses are in; what the default handler still holds
  // back is told now, or never.
  write::ReportUnreportedLosses();
}

// A fork takes the registry's mutex, then each output's own locks, in the
// order the outputs were registered (the files first); the parent and the
// child let go in the reverse order.
void ForkPrepare() ULED_NO_THREAD_SAFETY_ANALYSIS {
  Registry& r = TheRegistry();
  r.mutex.lock();
  for (const auto& sink : r.sinks) sink->ForkPrepare();
  platform::LockClockForFork();
}

void ForkParent() ULED_NO_THREAD_SAFETY_ANALYSIS {
  Registry& r = TheRegistry();
  platform::UnlockClockAfterFork();
  for (auto it = r.sinks.rbegin(); it != r.sinks.rend(); ++it) (*it)->ForkParent();
  r.mutex.unlock();
}

void ForkChild() ULED_NO_THREAD_SAFETY_ANALYSIS {
  Registry& r = TheRegistry();
  platform::UnlockClockAfterFork();
  for (auto it = r.sinks.rbegin(); it != r.sinks.rend(); ++it) (*it)->ForkChild();
  r.mutex.unlock();
}

}  // namespace output

std::vector<OutputStats> GetOutputStats() {
  std::vector<OutputStats> stats;
  for (const auto& sink : output::Sinks()) {
    stats.emplace_back();
    sink->Stats(stats.back());
  }
  return stats;
}

}  // namespace uled
