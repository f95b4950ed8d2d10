#include <uled/log_def_list.h>

#include <exception>
#include <mutex>  // std::lock_guard and std::unique_lock of the public TLogDefList

#include "defs/log_def_internals.h"
#include "defs/log_def_list_impl.h"
#include "ledger/ledger_impl.h"
#include "output/delivery.h"
#include "output/event_extras.h"
#include "platform/platform.h"
#include "write/error_handler.h"

namespace uled {

// Set and cleared by the library's start-up and shut-down
// (front/library_startup.cpp); constant-initialised, so null before either.
TLogDefList* LogDefs = nullptr;

namespace {

// The list's lock is held across a fork, so that the child does not find it
// held by a thread that it does not have; so are the outputs' own locks,
// after it. Each lock is taken in one handler and let go in another, which
// the analysis, function by function, cannot follow.
const TLogDefList* g_fork_list = nullptr;

void ForkPrepare() ULED_NO_THREAD_SAFETY_ANALYSIS {
  g_fork_list = LogDefs;
  if (g_fork_list) g_fork_list->Lock();
  output::ForkPrepare();
  if (g_fork_list) LogDefListInternals::ParkedMutex(*g_fork_list).lock();
}
void ForkParent() ULED_NO_THREAD_SAFETY_ANALYSIS {
  if (g_fork_list) LogDefListInternals::ParkedMutex(*g_fork_list).unlock();
  output::ForkParent();
  if (g_fork_list) g_fork_list->Unlock();
}
void ForkChild() ULED_NO_THREAD_SAFETY_ANALYSIS {
  if (g_fork_list) LogDefListInternals::ParkedMutex(*g_fork_list).unlock();
  output::ForkChild();
  if (g_fork_list) {
    LogDefListInternals::AfterFork(*g_fork_list);
    g_fork_list->Unlock();
  }
}

bool DeliverParkedEvents() {
  TLogDefList* list = LogDefs;
  return list != nullptr && LogDefListInternals::DeliverParked(*list);
}

bool RenderCapturedEvent(const output::CapturedEvent& event) {
  TLogDefList* list = LogDefs;
  if (list == nullptr) {
    LogDefListInternals::ReleaseCaptureGate();
    return true;
  }
  return LogDefListInternals::RenderCaptured(*list, event);
}

// Made with the first list, in every process: the fork handlers, and the
// writer's hook for the events it could not deliver at once.
void RegisterForkHandlers() {
  static const bool registered = [] {
    platform::AtFork(&ForkPrepare, &ForkParent, &ForkChild);
    output::SetRoundHook(&DeliverParkedEvents);
    output::SetCaptureRenderer(&RenderCapturedEvent, &LogDefListInternals::ReleaseCaptureGate);
    return true;
  }();
  (void)registered;
}

}  // namespace

void LogDefListInternals::AfterFork(const TLogDefList& list) {
  list.impl_->lock.ForgetWaitersAfterFork();
  list.impl_->gate.ResetAfterFork();
  // The writer whose events they were did not come along.
  sync::MutexLock lock(list.impl_->parked_mutex);
  list.impl_->parked.clear();
  list.impl_->has_parked.store(false);
}

sync::Mutex& LogDefListInternals::ParkedMutex(const TLogDefList& list) { return list.impl_->parked_mutex; }

void LogDefListInternals::LockToRead(const TLogDefList& list) ULED_NO_THREAD_SAFETY_ANALYSIS {
  list.impl_->lock.lock();
  if (list.impl_->lock.Depth() == 1) list.impl_->gate.Close();
}

bool LogDefListInternals::TryLock(const TLogDefList& list) ULED_NO_THREAD_SAFETY_ANALYSIS {
  if (!list.impl_->lock.try_lock()) return false;
  if (list.impl_->lock.Depth() == 1) list.impl_->gate.Close();
  return true;
}

bool LogDefListInternals::DeliverParked(TLogDefList& list) {
  TLogDefList::Impl& impl = *list.impl_;
  if (!impl.has_parked.load(std::memory_order_acquire)) return false;
  if (!TryLock(list)) return true;
  std::unique_lock<const TLogDefList> guard(list, std::adopt_lock);
  std::vector<TLogDefList::Impl::ParkedEvent> events;
  {
    sync::MutexLock lock(impl.parked_mutex);
    events.swap(impl.parked);
    impl.has_parked.store(false);
  }
  // They are the error handler's lines, and fail as such.
  const write::HandlerLines handler_lines;
  for (const auto& e : events) {
    try {
      const write::WriteErrorScope errors;
      list.Log(e.level, e.sobject, e.user, e.computer, e.msg);
    } catch (...) {
    }
  }
  return false;
}

// The lock is held past the end of Lock: its contract is that of the
// public lock()/unlock() pair, which the analysis cannot see.
void TLogDefList::Lock() const ULED_NO_THREAD_SAFETY_ANALYSIS {
  impl_->lock.lock();
  if (impl_->lock.Depth() == 1) {
    impl_->gate.Close();
    // The holder may change definitions: events captured before render by
    // them as they are now.
    output::WaitCapturedRendered();
  }
}

void TLogDefList::Unlock() const ULED_NO_THREAD_SAFETY_ANALYSIS {
  if (impl_->lock.Depth() == 1) impl_->gate.Open();
  impl_->lock.unlock();
}

// Each definition renders and hands on its line as under the lock, but into
// the thread's own buffers. Not when a definition's output takes lines one
// thread at a time, or has an OnLog handler: handlers run one at a time,
// under the lock.
bool LogDefListInternals::LogConcurrent(const TLogDefList& list, TLogLevel level, std::string_view sobject,
                                        std::string_view msg) {
  if (!list.impl_->gate.Enter()) return false;
  struct Leave {
    sync::ReaderGate& gate;
    ~Leave() { gate.Leave(); }
  } leave{list.impl_->gate};
  for (const auto& def : list.FList)
    if (!LedgerInternals::Concurrent(def->Ledger())) return false;
  for (const auto& def : list.FList) {
    const TLedger& ledger = def->Ledger();
    if (!def->Accepts(level, sobject, ledger.UserName, ledger.ComputerName)) continue;
    if (LogDefInternals::Limiter(*def))
      LogDefInternals::LogConcurrentLimited(*def, level, sobject, msg);
    else
      LedgerInternals::LogConcurrent(ledger, level, sobject, msg);
  }
  return true;
}

// The list's lock through TLogDefList::Lock, which states no contract (it
// returns holding the lock): what the guard holds is stated on its
// declarations instead.
LogDefListInternals::ListLock::ListLock(const TLogDefList& list) ULED_NO_THREAD_SAFETY_ANALYSIS : list_(list) {
  LockToRead(list_);
}

LogDefListInternals::ListLock::~ListLock() ULED_NO_THREAD_SAFETY_ANALYSIS { list_.Unlock(); }

TLogDefList::TLogDefList() : impl_(std::make_unique<Impl>()) {
  RegisterForkHandlers();
  InitDefault();
}

TLogDefList::~TLogDefList() {
  std::lock_guard<const TLogDefList> guard(*this);  // a broadcast under way completes first
  FList.clear();
}

void TLogDefList::InitDefault() {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) FList.push_back(std::make_unique<TLogDef>());
  const std::string exe = platform::AbsolutePath(platform::ExecutablePath());
  // "a.b.exe" and "A.B.EXE" write "a.b.log" and "A.B.log"; "a.b" on POSIX
  // systems writes "a.b.log".
  TLogDef& global = *FList.front();
  global.SetPath(exe.substr(0, exe.find_last_of(platform::kPathDelim) + 1));
  global.SetFileName(platform::ExecutableBaseName(exe) + ".log");
}

TLogDef* TLogDefList::GlobalDef() {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) InitDefault();
  return FList.front().get();
}

int TLogDefList::Count() const {
  std::lock_guard<const TLogDefList> guard(*this);
  return FList.size() >= 2 ? static_cast<int>(FList.size()) - 1 : 0;
}

TLogDef* TLogDefList::Items(int i) {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) InitDefault();
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= FList.size()) return nullptr;
  return FList[static_cast<std::size_t>(i) + 1].get();
}

int TLogDefList::AddDef() {
  std::lock_guard<const TLogDefList> guard(*this);
  auto def = std::make_unique<TLogDef>();
  const TLogDef* global = GlobalDef();
  def->SetPath(global->Path());
  def->SetRotate(global->Rotate());
  def->SetFormat(global->Format());
  FList.push_back(std::move(def));
  return static_cast<int>(FList.size()) - 2;
}

void TLogDefList::Reset() {
  std::lock_guard<const TLogDefList> guard(*this);
  FList.clear();
  InitDefault();
}

void TLogDefList::Log(TLogLevel Level, std::string_view SObject, std::string_view User,
                      std::string_view Computer, std::string_view Msg) {
  output::DeliveryScope scope;  // outputs make room before the lock is taken
  const output::EventExtrasScope extras;  // the place in the code and the fields, if any
  // An event with a user or computer name of its own changes the ledgers
  // that take it: under the lock.
  std::exception_ptr first;
  if (!(User.empty() && Computer.empty() && output::ConcurrentDelivery() &&
        LogDefListInternals::LogConcurrent(*this, Level, SObject, Msg)))
    LogDefListInternals::Deliver(*this, Level, SObject, User, Computer, Msg, first);
  // What the outputs left for the end of the event (a wait for room in a
  // collector's queue, a send over the network) runs now, with no lock of
  // the library held. Its errors count as the definitions' do.
  try {
    scope.Complete();
  } catch (const ELogWriteError& e) {
    if (!write::CollectWriteError(e) && !first) first = std::current_exception();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

void LogDefListInternals::Deliver(TLogDefList& list, TLogLevel Level, std::string_view SObject,
                                  std::string_view User, std::string_view Computer, std::string_view Msg,
                                  std::exception_ptr& first) {
  std::unique_lock<const TLogDefList> guard(list, std::defer_lock);
  if (!output::OnLibraryThread()) {
    LockToRead(list);
    guard = std::unique_lock<const TLogDefList>(list, std::adopt_lock);
  } else if (LogDefListInternals::TryLock(list)) {
    guard = std::unique_lock<const TLogDefList>(list, std::adopt_lock);
  } else {
    // The library's own threads (an error handler logs on the writer or a
    // sender) never wait for the lock: the holder may be waiting for them.
    // The event is delivered after the writer's next round that finds the
    // lock free.
    sync::MutexLock lock(list.impl_->parked_mutex);
    list.impl_->parked.push_back(
        {Level, std::string(SObject), std::string(User), std::string(Computer), std::string(Msg)});
    list.impl_->has_parked.store(true, std::memory_order_release);
    return;
  }
  const std::size_t n = list.FList.size();  // a definition added meanwhile gets the next event
  // A definition that fails does not keep the event from those after it:
  // the first error is raised once every definition has had the event
  // (or, for the format front, every write error goes to the handler).
  for (std::size_t p = 0; p < n; ++p) {
    try {
      list.FList[p]->LogView(Level, SObject, User, Computer, Msg);
    } catch (const ELogWriteError& e) {
      if (!write::CollectWriteError(e) && !first) first = std::current_exception();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
}

void LogDefListInternals::WritePendingSummaries(TLogDefList& list) {
  output::DeliveryScope scope;
  {
    std::lock_guard<const TLogDefList> guard(list);
    for (const auto& def : list.FList) {
      try {
        LogDefInternals::WritePendingSummary(*def);
      } catch (const ELogWriteError& e) {
        write::ReportWriteError(e, 1);
      } catch (...) {
      }
    }
  }
  try {
    scope.Complete();
  } catch (const ELogWriteError& e) {
    write::ReportWriteError(e, 1);
  } catch (...) {
  }
}

bool TLogDefList::Takes(TLogLevel Level, std::string_view SObject) const {
  std::lock_guard<const TLogDefList> guard(*this);
  for (const auto& def : FList)
    if (def->Takes(Level, SObject)) return true;
  return false;
}

std::shared_ptr<const defs::FilterSummary> LogDefListInternals::Summary(const TLogDefList& list,
                                                                         std::uint64_t& generation) {
  const ListLock guard(list);
  // Read before the definitions: a change made meanwhile (which the lock
  // keeps out when changes are made under it) shows as a newer generation.
  const std::uint64_t now = TLogDef::FilterGeneration();
  if (!list.impl_->summary || list.impl_->summary_generation != now) {
    auto summary = std::make_shared<defs::FilterSummary>();
    for (const auto& def : list.FList) summary->Add(*def);
    list.impl_->summary = std::move(summary);
    list.impl_->summary_generation = now;
  }
  generation = list.impl_->summary_generation;
  return list.impl_->summary;
}

}  // namespace uled
