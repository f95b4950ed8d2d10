// The writer's side of captured events: each is formatted from its
// arguments and offered to the definitions as the thread that logged it
// would have offered it, with the time it was logged at.
#include <uled/capture.h>

#include "defs/log_def_internals.h"
#include "defs/log_def_list_impl.h"
#include "ledger/ledger_impl.h"
#include "output/event_extras.h"
#include "write/error_handler.h"

namespace uled {

namespace {

class ListSink final : public detail::CaptureSink {
 public:
  using Defs = std::vector<std::unique_ptr<TLogDef>>;
  ListSink(TLogDefList& list, const Defs& defs, const output::CapturedEvent& event, bool concurrent)
      : list_(list), defs_(defs), event_(event), concurrent_(concurrent) {}

  void Deliver(std::string_view msg, const Field* fields, std::size_t count) override {
    detail::EventExtras extras;
    extras.where = static_cast<const SourceLocation*>(event_.where);
    extras.fields = {fields, count};
    output::SetPendingExtras(&extras);
    const output::EventExtrasScope scope;
    output::SetPendingExtras(nullptr);
    const TLogLevel level = event_.level;
    if (!concurrent_) {
      // A definition has taken an OnLog handler (or another output) since
      // the event was captured: delivered as any event of this thread.
      try {
        list_.Log(level, event_.sobject, std::string_view(), std::string_view(), msg);
      } catch (const ELogWriteError& e) {
        write::ReportWriteError(e, 1);
      } catch (...) {
      }
      return;
    }
    for (const auto& def : defs_) {
      const TLedger& ledger = def->Ledger();
      if (!def->Accepts(level, event_.sobject, ledger.UserName, ledger.ComputerName)) continue;
      try {
        if (LogDefInternals::Limiter(*def))
          LogDefInternals::LogConcurrentLimited(*def, level, event_.sobject, msg);
        else
          LedgerInternals::LogConcurrent(ledger, level, event_.sobject, msg, event_.time);
      } catch (const ELogWriteError& e) {
        write::ReportWriteError(e, 1);
      } catch (...) {
      }
    }
  }

 private:
  TLogDefList& list_;
  const Defs& defs_;
  const output::CapturedEvent& event_;
  const bool concurrent_;
};

}  // namespace

namespace {
// The gate that the calling thread (the writer) stays in between captured
// events; see CapturedEvent::keep_gate.
thread_local sync::ReaderGate* t_kept_gate = nullptr;
}  // namespace

void LogDefListInternals::ReleaseCaptureGate() {
  if (t_kept_gate == nullptr) return;
  t_kept_gate->Leave();
  t_kept_gate = nullptr;
}

bool LogDefListInternals::RenderCaptured(TLogDefList& list, const output::CapturedEvent& event) {
  sync::ReaderGate& gate = list.impl_->gate;
  // A gate kept from the event before serves, unless it is another list's
  // or a changer has closed it since (it waits for this thread to leave).
  const bool kept = t_kept_gate == &gate && !gate.Closed();
  if (!kept) ReleaseCaptureGate();
  // While a change waits for the events captured before it, the changer
  // holds the gate closed and changes nothing: they are read without it.
  const bool entered = kept || gate.Enter();
  if (!entered && !output::BeginUngatedRender()) return false;
  struct Leave {
    sync::ReaderGate& gate;
    bool entered;
    bool ungated;
    ~Leave() {
      if (entered) gate.Leave();
      if (ungated) output::EndUngatedRender();
    }
  } leave{gate, entered && !event.keep_gate, !entered};
  if (entered && event.keep_gate) t_kept_gate = &gate;
  bool concurrent = true;
  for (const auto& def : list.FList)
    if (!LedgerInternals::Concurrent(def->Ledger())) concurrent = false;
  const auto& site = *static_cast<const detail::CaptureSite*>(event.site);
  if (!concurrent && entered) {
    // Delivered as the calling thread's events are, under the list's lock:
    // out of the gate first.
    if (leave.entered) gate.Leave();
    leave.entered = false;
    ReleaseCaptureGate();
  }
  ListSink sink(list, list.FList, event, concurrent);
  site.render(site.format, event.args, sink);
  return true;
}

}  // namespace uled
