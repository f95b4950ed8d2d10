// What a collector's engine (SyslogOutput) sends its messages over: a
// syslog connection (SyslogLink) or the systemd journal's socket
// (journal::JournalLink). The engine owns the queue, the sender thread, the
// overflow policy, the counters and the fork handling; a link knows only
// how a run of finished messages leaves, with the reconnects it allows.
// Every call is made with the engine's io lock held, one at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace uled {
namespace syslog {

class Link {
 public:
  virtual ~Link();
  // Sends messages[delivered..] in order, connecting first where needed;
  // `delivered` counts the messages that have left (acknowledged, where the
  // protocol acknowledges). False with the reason in `why` when the run
  // stops before its end.
  virtual bool Deliver(const std::vector<const std::string*>& messages, std::size_t& delivered,
                       std::string& why) = 0;
  // Ends the connection as the protocol asks (the engine is going away).
  virtual void Close() noexcept = 0;
  // In a forked child: lets go of the parent's connection without a word
  // to the peer; the next delivery connects afresh.
  virtual void Abandon() noexcept = 0;
};

// The process id, read once and again in a forked child.
long CurrentPid();

}  // namespace syslog
}  // namespace uled
