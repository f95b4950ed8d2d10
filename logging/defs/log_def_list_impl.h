// The workings of the definition list behind its public class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <exception>
#include <string>
#include <vector>

#include <uled/log_def_list.h>
#include "defs/filter_summary.h"
#include "output/delivery.h"
#include "sync/mutex.h"
#include "sync/reader_gate.h"
#include "sync/reentrant_lock.h"
#include "sync/thread_annotations.h"

namespace uled {

struct TLogDefList::Impl {
  // Guards the list and every definition in it: held for the whole delivery
  // of an event, unless the delivery goes through `gate`.
  mutable sync::ReentrantLock lock;
  // Threads that deliver without the lock, side by side; the lock's holder
  // closes it.
  mutable sync::ReaderGate gate;
  // Built on demand by Summary, under the lock.
  mutable std::shared_ptr<const defs::FilterSummary> summary ULED_GUARDED_BY(lock);
  mutable std::uint64_t summary_generation ULED_GUARDED_BY(lock) = 0;

  // Events that the deferred writer's thread logged (from the error handler)
  // while another thread held the lock: the writer never waits for the lock,
  // as the holder may be waiting for the writer. It delivers them after a
  // later round, when the lock is free.
  struct ParkedEvent {
    TLogLevel level;
    std::string sobject, user, computer, msg;
  };
  sync::Mutex parked_mutex;
  std::vector<ParkedEvent> parked ULED_GUARDED_BY(parked_mutex);
  std::atomic<bool> has_parked{false};
};

struct LogDefListInternals {
  // Holds the list's lock for its scope, taken as TLogDefList::Lock takes
  // it (the reader gate closed by the outermost holder), and states it to
  // the analysis as Impl::lock, which the members of Impl name. (The
  // definitions themselves, TLogDefList::FList, are declared in a public
  // header, which carries no annotations: the functions that read them
  // hold the lock through std::lock_guard<const TLogDefList>.)
  class ULED_SCOPED_CAPABILITY ListLock {
   public:
    explicit ListLock(const TLogDefList& list) ULED_ACQUIRE(list.impl_->lock);
    ~ListLock() ULED_RELEASE();
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

   private:
    const TLogDefList& list_;
  };

  // What the definitions' level and source filters let through, as of the
  // filter generation stored in `generation` (see TLogDef::FilterGeneration).
  static std::shared_ptr<const defs::FilterSummary> Summary(const TLogDefList& list, std::uint64_t& generation);
  // Delivers the event side by side with other threads, when every
  // definition's output allows it; false (nothing delivered) otherwise.
  static bool LogConcurrent(const TLogDefList& list, TLogLevel level, std::string_view sobject,
                            std::string_view msg);
  // In the child of a fork, by the thread that forked holding the lock.
  static void AfterFork(const TLogDefList& list);
  static sync::Mutex& ParkedMutex(const TLogDefList& list) ULED_RETURN_CAPABILITY(list.impl_->parked_mutex);
  // Takes the lock if that needs no wait, as Lock() does.
  static bool TryLock(const TLogDefList& list);
  // Takes the list's lock to deliver an event or read the definitions, not
  // to change them: unlike TLogDefList::Lock, it does not first wait for
  // the writer to render the events captured before (they render by the
  // definitions as they are, which a delivery leaves as they are). Released
  // by TLogDefList::Unlock.
  static void LockToRead(const TLogDefList& list);
  // Delivers the events parked for the writer thread, if the lock is free;
  // returns whether some remain.
  static bool DeliverParked(TLogDefList& list);
  // Offers the event to every definition under the lock (or parks it, on a
  // library thread that finds the lock taken); the first error goes to
  // `first`.
  static void Deliver(TLogDefList& list, TLogLevel level, std::string_view sobject, std::string_view user,
                      std::string_view computer, std::string_view msg, std::exception_ptr& first);
  // Writes each definition's summary of the events its flood limit kept out
  // that no later event has reported yet (before a reload, at the process's
  // end). Errors go to the error handler.
  static void WritePendingSummaries(TLogDefList& list);
  // Renders a captured event through the definitions, on the writer thread
  // (defs/capture_render.cpp); false when their gate is closed.
  static bool RenderCaptured(TLogDefList& list, const output::CapturedEvent& event);
  // Leaves the gate that RenderCaptured kept entered on this thread, if any.
  static void ReleaseCaptureGate();
};

}  // namespace uled
