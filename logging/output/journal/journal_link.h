// The systemd journal's socket as a collector engine's link: one datagram
// per entry, an entry too large for a datagram in a sealed memory file
// (platform/journal_socket.h). Nothing is acknowledged: an entry counts as
// delivered once the kernel has taken it into the journal's queue.
//
// A send waits for room in the journal's queue for at most the engine's
// send deadline. Once one send has timed out, the next ones do not wait (a
// stalled journal would hold every caller as long), until one gets through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/syslog/link.h"
#include "output/syslog/syslog_output.h"
#include "platform/journal_socket.h"

namespace uled {
namespace journal {

class JournalLink final : public syslog::Link {
 public:
  JournalLink(std::string path, int send_timeout_ms) : path_(std::move(path)), timeout_ms_(send_timeout_ms) {}
  static std::unique_ptr<syslog::Link> Make(const syslog::CollectorSettings& settings);

  bool Deliver(const std::vector<const std::string*>& messages, syslog::Progress& progress,
               std::string& why) override;
  void Close() noexcept override { socket_.Close(); }
  void Abandon() noexcept override { socket_.Close(); }

 private:
  std::string path_;
  int timeout_ms_;
  platform::JournalSocket socket_;
  bool stalled_ = false;  // the latest send timed out
};

}  // namespace journal
}  // namespace uled
