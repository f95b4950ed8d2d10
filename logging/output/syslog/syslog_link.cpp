#include "output/syslog/syslog_link.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/socket.h"

namespace uled {
namespace syslog {

namespace {

constexpr std::size_t kRelpWindow = 1024;  // RELP commands awaiting their responses

}  // namespace

Link::~Link() = default;

SyslogLink::~SyslogLink() { Close(); }

void SyslogLink::Close() noexcept {
  if (relp_open_ && connection_pid_ == CurrentPid()) {
    // Ends the session politely; the collector's answer is not awaited long.
    frame_.clear();
    txnr_ = NextRelpTxnr(txnr_);
    AppendRelpFrame(frame_, txnr_, "close", std::string_view());
    std::string why;
    if (connection_.Send(frame_.data(), frame_.size(), why)) {
      char buffer[256];
      (void)connection_.Receive(buffer, sizeof buffer, 200, why);
    }
  }
  CloseConnection();
}

void SyslogLink::Abandon() noexcept {
  connection_.Abandon();
  relp_open_ = false;
  reader_.Reset();
  connection_pid_ = 0;
}

bool SyslogLink::Connect(std::string& why) {
  CloseConnection();
  if (!stalled_.empty()) {
    // The send over the connection open before timed out: the collector is
    // there but takes nothing, and another connection would wait as long.
    why = std::move(stalled_);
    stalled_.clear();
    return false;
  }
  const TTarget& t = settings_.target;
  const int connect_ms = settings_.connect_timeout_ms;
  bool ok = false;
  switch (t.transport) {
    case TTransport::Unix: ok = connection_.ConnectUnix(t.path, why); break;
    case TTransport::Udp: ok = connection_.ConnectUdp(t.host, t.port, why); break;
    case TTransport::Tcp:
    case TTransport::Relp: ok = connection_.ConnectTcp(t.host, t.port, connect_ms, why); break;
    case TTransport::Tls:
      ok = connection_.ConnectTcp(t.host, t.port, connect_ms, why) &&
           connection_.StartTls(t.host, settings_.tls, settings_.handshake_timeout_ms, why);
      break;
  }
  if (ok) {
    connection_pid_ = CurrentPid();
    connection_.SetSendTimeout(settings_.send_timeout_ms);
    fresh_ = true;
  }
  if (!ok || t.transport != TTransport::Relp) return ok;
  // The RELP session: an open command with our offers, answered by 200.
  reader_.Reset();
  txnr_ = 1;
  frame_.clear();
  AppendRelpFrame(frame_, txnr_, "open", "relp_version=0\nrelp_software=uLed\ncommands=syslog");
  std::string data;
  if (!connection_.Send(frame_.data(), frame_.size(), why) || !RelpAwait(txnr_, why, &data)) {
    CloseConnection();
    return false;
  }
  TRelpOffers offers;
  if (!ParseRelpOffers(data, offers, why)) {
    // The session is ended as the protocol asks; the answer is not awaited.
    frame_.clear();
    txnr_ = NextRelpTxnr(txnr_);
    AppendRelpFrame(frame_, txnr_, "close", std::string_view());
    std::string ignored;
    (void)connection_.Send(frame_.data(), frame_.size(), ignored);
    CloseConnection();
    return false;
  }
  relp_open_ = true;
  return true;
}

void SyslogLink::CloseConnection() {
  connection_.Close();
  relp_open_ = false;
  reader_.Reset();
}

// Reads frames until the response to `txnr` has come; earlier responses
// cannot be pending (the caller awaits them in order). The wait for it has
// one deadline, however the collector dribbles other frames.
bool SyslogLink::RelpAwait(std::uint32_t txnr, std::string& why, std::string* data, bool* refused) {
  TRelpFrame frame;
  char buffer[4096];
  const int timeout_ms = settings_.ack_timeout_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    switch (reader_.Next(frame)) {
      case RelpReader::Result::Malformed: why = "malformed RELP frame from the collector"; return false;
      case RelpReader::Result::TooLong:
        why = "RELP frame from the collector declares more than " + std::to_string(kMaxRelpResponseData) +
              " bytes of data";
        return false;
      case RelpReader::Result::Frame:
        if (frame.command == "serverclose") {
          why = "the collector closed the RELP session";
          return false;
        }
        if (frame.command != "rsp") continue;
        if (frame.txnr != txnr) {
          why = "RELP response out of order";
          return false;
        }
        if (RelpResponseCode(frame.data) != 200) {
          why = "the collector refused: " + frame.data.substr(0, frame.data.find('\n'));
          if (refused != nullptr) *refused = true;
          return false;
        }
        if (data != nullptr) *data = std::move(frame.data);
        return true;
      case RelpReader::Result::NeedMore: break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now() + std::chrono::microseconds(999));
    const long n =
        connection_.Receive(buffer, sizeof buffer, std::max<int>(0, static_cast<int>(left.count())), why);
    if (n <= 0) {
      if (n == 0) why = "Connection closed by the collector";
      if (n < 0 && connection_.TimedOut())
        why = platform::TimedOutText("waiting for the collector's RELP response", timeout_ms);
      return false;
    }
    reader_.Feed(buffer, static_cast<std::size_t>(n));
  }
}

bool SyslogLink::RelpExchange(const std::vector<const std::string*>& messages, std::size_t& delivered,
                              std::string& why) {
  // Commands go out in runs that fill the window again once half of it is
  // answered; an event counts once its own response (200) is in, and
  // `delivered` counts the events from the first on that all have theirs.
  // An event the collector refuses (a response other than 200, after which
  // the session goes on) is sent once more, after those already in flight,
  // which keep their acknowledgements: only what was not acknowledged is
  // sent again. Refused a second time, it ends the exchange; `delivered`
  // then stops before it, so the next delivery sends it again with all that
  // follows it.
  struct InFlight {
    std::uint32_t txnr;
    std::size_t index;
  };
  std::deque<InFlight> pending;
  std::deque<std::size_t> again;                   // refused once, to be sent again
  std::vector<char> answered(messages.size(), 0);  // 1: acknowledged; 2: refused once
  std::size_t next = delivered;
  while (delivered < messages.size()) {
    const bool more = next < messages.size() || !again.empty();
    if (more && (pending.size() <= kRelpWindow / 2)) {
      frame_.clear();
      while (pending.size() < kRelpWindow && (next < messages.size() || !again.empty())) {
        std::size_t index;
        if (!again.empty()) {
          index = again.front();
          again.pop_front();
        } else {
          index = next++;
        }
        txnr_ = NextRelpTxnr(txnr_);
        AppendRelpFrame(frame_, txnr_, "syslog", *messages[index]);
        pending.push_back({txnr_, index});
      }
      if (!connection_.Send(frame_.data(), frame_.size(), why)) return false;
    }
    const InFlight sent = pending.front();
    bool refused = false;
    if (!RelpAwait(sent.txnr, why, nullptr, &refused)) {
      if (!refused || answered[sent.index] != 0) return false;
      answered[sent.index] = 2;
      again.push_back(sent.index);
      pending.pop_front();
      continue;
    }
    pending.pop_front();
    answered[sent.index] = 1;
    while (delivered < messages.size() && answered[delivered] == 1) ++delivered;
  }
  return true;
}

bool SyslogLink::SendMessages(const std::vector<const std::string*>& messages, std::size_t& delivered,
                              std::string& why) {
  const bool reused = !fresh_;
  fresh_ = false;
  bool ok = false;
  switch (settings_.target.transport) {
    case TTransport::Relp: ok = RelpExchange(messages, delivered, why); break;
    case TTransport::Tcp:
    case TTransport::Tls: {
      frame_.clear();
      for (std::size_t i = delivered; i < messages.size(); ++i) AppendOctetCounted(frame_, *messages[i]);
      ok = connection_.Send(frame_.data(), frame_.size(), why);
      if (ok) delivered = messages.size();
      break;
    }
    case TTransport::Unix:
    case TTransport::Udp:
      ok = true;
      for (; ok && delivered < messages.size(); ++delivered) {
        std::string_view m = *messages[delivered];
        // A datagram longer than the socket takes would fail each time: it
        // is cut, as Format cuts a message longer than MaxMessageSize.
        if (!connection_.IsStream() && m.size() > connection_.MaxDatagram()) {
          frame_.assign(m);
          CutMarked(frame_, 0, connection_.MaxDatagram(), kCutMarker);
          m = frame_;
        }
        // A local stream socket takes each message with its terminating NUL
        // (the strings end with one).
        const std::size_t length = connection_.IsStream() ? m.size() + 1 : m.size();
        ok = connection_.Send(m.data(), length, why);
        if (!ok) break;
      }
      break;
  }
  if (!ok && reused && connection_.TimedOut()) stalled_ = why;
  return ok;
}

bool SyslogLink::Deliver(const std::vector<const std::string*>& messages, std::size_t& delivered,
                         std::string& why) {
  // A connection that the collector has closed since the last send is made
  // again before anything is sent: that is the one reconnect allowed.
  // A child process does not share its parent's connection.
  if (connection_.IsOpen() && connection_pid_ != CurrentPid()) {
    connection_.Abandon();
    relp_open_ = false;
    reader_.Reset();
  }
  bool may_reconnect = connection_.IsOpen() && !connection_.PeerClosed();
  if (!may_reconnect && !Connect(why)) return false;
  for (;;) {
    if (SendMessages(messages, delivered, why)) return true;
    CloseConnection();
    if (!may_reconnect) return false;
    may_reconnect = false;
    if (!Connect(why)) return false;
  }
}

}  // namespace syslog
}  // namespace uled
