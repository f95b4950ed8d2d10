// SyslogOutput: sends a ledger's lines to a syslog collector instead of its
// file.
//
// Writing in the calling thread, each event is sent at once over a
// connection that the output keeps open; a connection found broken is made
// again once, and an event that still cannot be sent raises ELogWriteError
// with the URL as the file name and the system's reason. With deferred
// writing on, events are formatted in the calling thread (their header time
// is the time of the call) and queued; the output's sender thread delivers
// them in batches, reconnecting with a back-off while the collector is down
// and keeping the queued events meanwhile. Over RELP an event counts as
// delivered once the collector has acknowledged it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <uled/errors.h>
#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_target.h"
#include "platform/socket.h"

namespace uled {
namespace syslog {

// The longest message sent by default, header included: what an rsyslogd
// keeps whole at its default limit (global(maxMessageSize), 8096 bytes).
// A longer message is cut, never split into two events.
constexpr std::size_t kDefaultMaxMessageSize = 8096;
// The bounds of the MaxMessageSize key: RFC 5424's smallest size that every
// receiver takes (which holds the longest header and the cut's marker), and
// a bound on what one event may hold in memory.
constexpr std::size_t kMinMaxMessageSize = 480;
constexpr std::size_t kMaxMaxMessageSize = 16 * 1024 * 1024;
// What ends a message that was cut.
constexpr const char* kCutMarker = "[cut]";

struct TSettings {
  std::string url;  // as configured, the name in errors
  TTarget target;
  int facility = 1;      // user
  std::string app_name;  // empty: the executable's base name
  platform::TlsSettings tls;
  std::size_t max_message_size = kDefaultMaxMessageSize;  // bytes, header included
  // The deadline of each network call, in milliseconds: a connection
  // attempt, a TLS handshake, the send of one frame (of many events at
  // once, deferred) and the wait for one RELP response.
  int connect_timeout_ms = 5000;
  int handshake_timeout_ms = 10000;
  int send_timeout_ms = 10000;
  int ack_timeout_ms = 10000;
};

// The largest UDP datagram sent; longer messages are cut (at a UTF-8
// character boundary).
constexpr std::size_t kMaxDatagram = 2048;

class SyslogOutput {
 public:
  explicit SyslogOutput(TSettings settings);
  ~SyslogOutput();
  SyslogOutput(const SyslogOutput&) = delete;
  SyslogOutput& operator=(const SyslogOutput&) = delete;

  const TSettings& Settings() const { return settings_; }

  // One event whose rendered line is `line`: sent now (raising
  // ELogWriteError when it cannot be), or queued when `deferred`. Queueing
  // waits while the queue holds its capacity of events.
  void Write(int level, std::string_view sobject, std::string_view host, std::string_view line,
             bool deferred);

  // The message of one event as it goes on the wire, unframed.
  void Format(std::string& out, int level, std::string_view sobject, std::string_view host,
              std::string_view line, const platform::WallClock& time) const;

  // Waits until every event queued before the call is delivered, or the
  // collector cannot be reached (the events then stay queued, and the
  // result is the delivery's error).
  std::optional<ELogWriteError> WaitDelivered();

  // Every output alive: waits as WaitDelivered for each; raises the first
  // error when `raise`.
  static void WaitAll(bool raise);

  // Events delivered by the sender thread so far (acknowledged, for RELP).
  std::uint64_t Delivered();

 private:
  // Opens the connection (and the RELP session); false with `why`.
  bool Connect(std::string& why);
  // Sends `messages` over the open connection, framed for its transport;
  // counts the events that are delivered in `delivered`.
  bool SendMessages(const std::vector<const std::string*>& messages, std::size_t& delivered,
                    std::string& why);
  bool RelpExchange(const std::vector<const std::string*>& messages, std::size_t& delivered,
                    std::string& why);
  // Waits for the response to `txnr`: true for 200 (with its data in
  // `data`); false with `why`, and `refused` set when the collector answered
  // with another code (the session goes on).
  bool RelpAwait(std::uint32_t txnr, std::string& why, std::string* data = nullptr, bool* refused = nullptr);
  void CloseConnection();
  // One delivery with the reconnects it allows; `delivered` as above.
  bool Deliver(const std::vector<const std::string*>& messages, std::size_t& delivered, std::string& why);
  void SenderLoop();

  TSettings settings_;
  std::string app_;  // APP-NAME in header form

  // The connection: the calling thread's or the sender's, one at a time.
  std::mutex io_;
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
  std::string single_;  // the message of a write in the calling thread
  std::vector<const std::string*> single_list_;

  // Deferred delivery.
  std::mutex mutex_;
  std::condition_variable wake_;      // the sender waits for events
  std::condition_variable progress_;  // callers wait for room and delivery
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;     // events ever queued
  std::uint64_t delivered_ = 0;  // events ever delivered from the queue
  std::uint64_t failures_ = 0;   // failed deliveries of the sender, ever
  bool down_ = false;            // the latest delivery failed
  bool stop_ = false;
  bool retry_now_ = false;                    // a flush cuts the back-off short
  std::optional<ELogWriteError> last_error_;  // of the latest failed delivery
  std::thread sender_;
};

}  // namespace syslog
}  // namespace uled
