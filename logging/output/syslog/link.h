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

// How often an event that the collector refuses for itself (a RELP answer
// other than 200, a datagram too long for the socket) is sent over a live
// connection before it is given up, so that the events after it go on.
constexpr int kRefusedAttempts = 2;

// What one delivery did with its events, counted from the first.
struct Progress {
  // The events settled, in order: delivered (acknowledged, where the
  // protocol acknowledges), or given up as refused.
  std::size_t done = 0;
  // The indices, below `done`, of the events given up as refused.
  std::vector<std::size_t> refused;
  // The reason of the latest refusal.
  std::string refusal;
  // The events cut to fit on their way (the socket took less than their
  // length); the engine adds them to its count.
  std::size_t cut = 0;
};

class Link {
 public:
  virtual ~Link();
  // Sends messages[progress.done..] in order, connecting first where
  // needed, and notes in `progress` what was settled. False with the reason
  // in `why` when the run stops before its end.
  virtual bool Deliver(const std::vector<const std::string*>& messages, Progress& progress,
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
