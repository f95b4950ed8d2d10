// The output of a ledger whose lines go to the systemd journal (Journal=1).
// Each line becomes one journal entry (journal_fields.h), built in the
// calling thread, with that thread's id; the collector engine
// (syslog::SyslogOutput) over a JournalLink sends it at the end of the
// delivery, or queues it for its sender thread while deferred writing is
// on, with the queue bounds, overflow policy, counters and fork handling of
// every collector.
#pragma once

#include <memory>
#include <string>

#include "output/output.h"
#include "output/syslog/syslog_output.h"

namespace uled {
namespace journal {

// Where the journal listens unless JournalSocket says otherwise.
constexpr const char* kDefaultSocket = "/run/systemd/journal/socket";

class JournalOutput final : public output::Output {
 public:
  // `settings` as BuildSettings makes them for a Journal definition.
  explicit JournalOutput(syslog::CollectorSettings settings);
  ~JournalOutput() override;

  // The engine's queue takes entries from many threads at once.
  bool Concurrent() const noexcept override;
  void Write(const output::OutLine& line) override;

  syslog::SyslogOutput& Engine() { return *engine_; }

 private:
  std::shared_ptr<syslog::SyslogOutput> engine_;
  std::string fixed_;  // SYSLOG_FACILITY and SYSLOG_IDENTIFIER, the same for every entry
};

}  // namespace journal
}  // namespace uled
