#include <uled/log_def_list.h>

#include <exception>
#include <mutex>
#include <thread>

#include "deferred_writer.h"
#include "filter_summary.h"
#include "front/error_handler.h"
#include "ini_reader.h"
#include "platform.h"
#include "thread_object.h"

namespace uled {

// Threads that log without the list's lock, while deferred writing is on,
// each counted on a cache line of its own, so that they do not slow each
// other down. A thread enters by counting itself, then looking whether
// somebody holds the lock; the holder, having said so, waits until every
// count is zero. Either the thread sees the holder and leaves at once, or
// the holder sees the thread and waits for it.
//
// A thread owns its count (up to 64 threads at a time; any more share one
// more count), so that leaving is a plain store: the lines the thread has
// just queued need not reach its cache before it goes on.
struct TLogDefList::TReaders {
  static constexpr int kOwned = 64;
  struct alignas(64) Stripe {
    std::atomic<std::uint32_t> n{0};
  };
  Stripe stripes[kOwned + 1];  // the last is shared
  std::atomic<int> used{0};    // the stripes that were ever entered

  static int MyStripe() {
    TClaim& claim = ThreadObject<TClaim>();
    if (claim.index < 0) claim.index = Claim();
    return claim.index;
  }

 private:
  static std::atomic<std::uint64_t>& Claimed() {
    static std::atomic<std::uint64_t> claimed{0};
    return claimed;
  }
  static int Claim() {
    std::uint64_t bits = Claimed().load(std::memory_order_relaxed);
    for (;;) {
      if (bits == ~std::uint64_t{0}) return kOwned;
      int i = 0;
      while (bits & (std::uint64_t{1} << i)) ++i;
      if (Claimed().compare_exchange_weak(bits, bits | (std::uint64_t{1} << i))) return i;
    }
  }
  // A thread's own count, given back when the thread ends.
  struct TClaim {
    int index = -1;
    ~TClaim() {
      if (index >= 0 && index < kOwned) Claimed().fetch_and(~(std::uint64_t{1} << index));
    }
  };
};

namespace {
// Shared sections the calling thread is in (of any list).
thread_local std::uint32_t t_sharedDepth = 0;
}  // namespace

void TLogDefList::Lock() const {
  FLock.lock();
  if (FLock.Depth() != 1) return;
  FExclusive.store(true);
  const int used = FReaders->used.load();
  // A thread that logs side by side does not wait for itself. (Only a
  // thread that has logged so has a stripe of its own.)
  const int mine = t_sharedDepth > 0 ? TReaders::MyStripe() : -1;
  for (int i = 0; i < used && i <= TReaders::kOwned; ++i) {
    const std::uint32_t own = i == mine ? t_sharedDepth : 0;
    for (int spins = 0; FReaders->stripes[i].n.load() > own; ++spins)
      if (spins > 64) std::this_thread::yield();
  }
}

void TLogDefList::Unlock() const {
  if (FLock.Depth() == 1) FExclusive.store(false, std::memory_order_release);
  FLock.unlock();
}

bool TLogDefList::EnterShared() const {
  const int mine = TReaders::MyStripe();
  int used = FReaders->used.load();
  while (used <= mine && !FReaders->used.compare_exchange_weak(used, mine + 1)) {
  }
  std::atomic<std::uint32_t>& n = FReaders->stripes[mine].n;
  // The exchange is a full barrier: the count is seen before the look.
  if (mine < TReaders::kOwned)
    n.exchange(n.load(std::memory_order_relaxed) + 1);
  else
    n.fetch_add(1);
  if (!FExclusive.load()) {
    ++t_sharedDepth;
    return true;
  }
  Leave(n, mine);
  return false;
}

void TLogDefList::LeaveShared() const {
  --t_sharedDepth;
  const int mine = TReaders::MyStripe();
  Leave(FReaders->stripes[mine].n, mine);
}

void TLogDefList::Leave(std::atomic<std::uint32_t>& n, int stripe) {
  if (stripe < TReaders::kOwned)
    n.store(n.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  else
    n.fetch_sub(1, std::memory_order_release);
}

// Each definition renders and queues its line as under the lock, but into
// the thread's own buffers. Not when a definition has an OnLog handler:
// handlers run one at a time, under the lock, as without the mode.
bool TLogDefList::LogShared(TLogLevel Level, std::string_view SObject, std::string_view Msg) const {
  for (const auto& def : FList)
    if (def->Ledger().OnLog) return false;
  for (const auto& def : FList) def->QueueShared(Level, SObject, Msg);
  return true;
}

TLogDefList::TLogDefList() : FReaders(std::make_unique<TReaders>()) { InitDefault(); }

TLogDefList::~TLogDefList() {
  std::lock_guard<const TLogDefList> guard(*this);  // a broadcast under way completes first
  FList.clear();
}

void TLogDefList::InitDefault() {
  std::lock_guard<const TLogDefList> guard(*this);
  if (FList.empty()) FList.push_back(std::make_unique<TLogDef>());
  const std::string exe = platform::AbsolutePath(platform::ExecutablePath());
  const std::size_t slash = exe.find_last_of(platform::PathDelim);
  // The base name drops the executable's extension, in any letter case
  // ("a.b.exe" and "A.B.EXE" write "a.b.log" and "A.B.log"); POSIX systems
  // have none: "a.b" writes "a.b.log".
  std::string name = exe.substr(slash + 1);
  const std::string suffix = platform::ExecutableSuffix;
  if (!suffix.empty() && name.size() > suffix.size() &&
      UpperAscii(name.substr(name.size() - suffix.size())) == UpperAscii(suffix))
    name.resize(name.size() - suffix.size());
  TLogDef& global = *FList.front();
  global.SetPath(exe.substr(0, slash + 1));
  global.SetFileName(name + ".log");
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
  const deferred::BroadcastScope deferredScope;  // waits for room in the queue before taking the lock
  if (deferred::On() && User.empty() && Computer.empty() && EnterShared()) {
    struct Leave {
      const TLogDefList& list;
      ~Leave() { list.LeaveShared(); }
    };
    bool done = false;
    {
      const Leave leave{*this};
      done = LogShared(Level, SObject, Msg);
    }
    if (done) return;
  }
  std::lock_guard<const TLogDefList> guard(*this);
  const std::size_t n = FList.size();  // a definition added meanwhile gets the next event
  // A definition that fails does not keep the event from those after it:
  // the first error is raised once every definition has had the event
  // (or, for the format front, every write error goes to the handler).
  std::exception_ptr first;
  for (std::size_t p = 0; p < n; ++p) {
    try {
      FList[p]->LogView(Level, SObject, User, Computer, Msg);
    } catch (const ELogWriteError& e) {
      if (!front::CollectWriteError(e) && !first) first = std::current_exception();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

bool TLogDefList::Takes(TLogLevel Level, std::string_view SObject) const {
  std::lock_guard<const TLogDefList> guard(*this);
  for (const auto& def : FList)
    if (def->Takes(Level, SObject)) return true;
  return false;
}

std::shared_ptr<const TFilterSummary> TLogDefList::FilterSummary(std::uint64_t& Generation) const {
  std::lock_guard<const TLogDefList> guard(*this);
  // Read before the definitions: a change made meanwhile (which the lock
  // keeps out when changes are made under it) shows as a newer generation.
  const std::uint64_t now = TLogDef::FilterGeneration();
  if (!FSummary || FSummaryGeneration != now) {
    auto summary = std::make_shared<TFilterSummary>();
    for (const auto& def : FList) summary->Add(*def);
    FSummary = std::move(summary);
    FSummaryGeneration = now;
  }
  Generation = FSummaryGeneration;
  return FSummary;
}

}  // namespace uled
