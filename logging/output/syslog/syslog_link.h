// A syslog connection as a collector's link: local datagram or stream
// sockets, UDP, TCP and TLS with octet counting, and RELP sessions with
// their acknowledgements. Made from the settings of a Syslog key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/syslog/link.h"
#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_output.h"
#include "platform/socket.h"

namespace uled {
namespace syslog {

class SyslogLink final : public Link {
 public:
  explicit SyslogLink(const CollectorSettings& settings) : settings_(settings) {}
  ~SyslogLink() override;

  bool Deliver(const std::vector<const std::string*>& messages, Progress& progress,
               std::string& why) override;
  // Ends a RELP session politely, then closes.
  void Close() noexcept override;
  void Abandon() noexcept override;

 private:
  // Opens the connection (and the RELP session); false with `why`.
  bool Connect(std::string& why);
  // Sends `messages` over the open connection, framed for its transport,
  // from `progress.done` on; notes what was settled in `progress`.
  bool SendMessages(const std::vector<const std::string*>& messages, Progress& progress, std::string& why);
  bool RelpExchange(const std::vector<const std::string*>& messages, Progress& progress, std::string& why);
  // Sends the datagram or local stream frame of one message; false with
  // `why`, and `refused` set when the socket refused it for its length.
  // Cuts are counted in `progress.cut`.
  bool SendLocal(std::string_view message, Progress& progress, bool& refused, std::string& why);
  // Waits for the response to `txnr`: true for 200 (with its data in
  // `data`); false with `why`, and `refused` set when the collector answered
  // with another code (the session goes on).
  bool RelpAwait(std::uint32_t txnr, std::string& why, std::string* data = nullptr, bool* refused = nullptr);
  void CloseConnection();
  // Cuts `out` to `max_bytes`, with the marker, when it is longer, and
  // counts the cut in `progress` (unless `count` is false: an event cut once
  // more). Whether it cut.
  static bool CutToFit(std::string& out, std::size_t max_bytes, Progress& progress, bool count = true);

  const CollectorSettings& settings_;  // the engine's, which outlives its link
  platform::Connection connection_;
  long connection_pid_ = 0;  // the process that opened the connection
  bool relp_open_ = false;
  std::uint32_t txnr_ = 0;
  RelpReader reader_;
  std::string frame_;  // the bytes of one send, reused
  // Set when a send or a RELP acknowledgement timed out on a connection that
  // was open before the delivery: the reconnect that follows gives up with
  // this reason, as the collector is stalled, not gone.
  std::string stalled_;
  bool fresh_ = false;  // no send yet over the connection made last
};

}  // namespace syslog
}  // namespace uled
