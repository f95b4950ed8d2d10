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
  const Target& t = settings_.target;
  const int connect_ms = settings_.connect_timeout_ms;
  bool ok = false;
  switch (t.transport) {
    case Transport::Unix: ok = connection_.ConnectUnix(t.path, why); break;
    case Transport::Udp: ok = connection_.ConnectUdp(t.host, t.port, why); break;
    case Transport::Tcp:
    case Transport::Relp: ok = connection_.ConnectTcp(t.host, t.port, connect_ms, why); break;
    case Transport::Tls:
      ok = connection_.ConnectTcp(t.host, t.port, connect_ms, why) &&
           connection_.StartTls(t.host, settings_.tls, settings_.handshake_timeout_ms, why);
      break;
  }
  if (ok) {
    connection_pid_ = CurrentPid();
    connection_.SetSendTimeout(settings_.send_timeout_ms);
    fresh_ = true;
  }
  if (!ok || t.transport != Transport::Relp) return ok;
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
  RelpOffers offers;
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
  RelpFrame frame;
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

bool SyslogLink::RelpExchange(const std::vector<const std::string*>& messages, Progress& progress,
                              std::string& why) {
  // Commands go out in runs that fill the window again once half of it is
  // answered; an event counts once its own response (200) is in, and
  // `progress.done` counts the events from the first on that all have
  // theirs. An event the collector refuses (a response other than 200,
  // after which the session goes on) is sent once more, after those already
  // in flight, which keep their acknowledgements: only what was not
  // acknowledged is sent again. Refused a second time, it is given up (a
  // collector that refuses the same event twice over a live session refuses
  // it for what it is) and the exchange goes on with the next events.
  struct InFlight {
    std::uint32_t txnr;
    std::size_t index;
  };
  enum : char { kWaiting, kAcknowledged, kRefusedOnce, kGivenUp };
  std::deque<InFlight> pending;
  std::deque<std::size_t> again;                          // refused once, to be sent again
  std::vector<char> answered(messages.size(), kWaiting);  // from progress.done on
  std::size_t& done = progress.done;
  std::size_t next = done;
  // A failed exchange settles only what comes before `done`: an event given
  // up after it goes again with the others (each attempt counts afresh).
  auto fail = [&]() {
    progress.refused.erase(std::remove_if(progress.refused.begin(), progress.refused.end(),
                                          [done](std::size_t i) { return i >= done; }),
                           progress.refused.end());
    return false;
  };
  while (done < messages.size()) {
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
      if (!connection_.Send(frame_.data(), frame_.size(), why)) return fail();
    }
    const InFlight sent = pending.front();
    bool refused = false;
    if (RelpAwait(sent.txnr, why, nullptr, &refused)) {
      answered[sent.index] = kAcknowledged;
    } else {
      if (!refused) return fail();
      if (answered[sent.index] == kWaiting) {
        answered[sent.index] = kRefusedOnce;
        again.push_back(sent.index);
      } else {
        answered[sent.index] = kGivenUp;
        progress.refused.push_back(sent.index);
        progress.refusal = why;
      }
    }
    pending.pop_front();
    while (done < messages.size() && (answered[done] == kAcknowledged || answered[done] == kGivenUp)) ++done;
  }
  std::sort(progress.refused.begin(), progress.refused.end());
  return true;
}

bool SyslogLink::CutToFit(std::string& out, std::size_t max_bytes, Progress& progress, bool count) {
  if (!CutMarked(out, 0, max_bytes, kCutMarker)) return false;
  if (count) ++progress.cut;
  return true;
}

bool SyslogLink::SendLocal(std::string_view message, Progress& progress, bool& refused, std::string& why) {
  refused = false;
  std::string_view m = message;
  if (connection_.IsStream()) {
    // A stream socket's receiver ends a record at a NUL: each message goes
    // with one, and a NUL inside it escaped. The escapes may make it longer
    // than MaxMessageSize: it is cut again.
    frame_.clear();
    AppendLocalStreamFrame(frame_, m);
    if (frame_.size() - 1 > settings_.max_message_size) {
      frame_.pop_back();
      CutToFit(frame_, settings_.max_message_size, progress);
      frame_ += '\0';
    }
    return connection_.Send(frame_.data(), frame_.size(), why);
  }
  // A datagram longer than the socket takes would fail each time: it is
  // cut, as Format cuts a message longer than MaxMessageSize.
  bool cut = false;  // by this call: counted once
  if (m.size() > connection_.MaxDatagram()) {
    frame_.assign(m);
    cut = CutToFit(frame_, connection_.MaxDatagram(), progress);
    m = frame_;
  }
  for (int attempt = 1;; ++attempt) {
    if (connection_.Send(m.data(), m.size(), why)) return true;
    if (!connection_.TooLong()) return false;
    if (attempt == kRefusedAttempts) break;
    // The socket takes less than its buffer suggested: half as much, cut
    // with the marker, is tried next.
    if (!cut) frame_.assign(m);
    cut =
        CutToFit(frame_, std::max(frame_.size() / 2, std::string_view(kCutMarker).size()), progress, !cut) ||
        cut;
    m = frame_;
  }
  refused = true;
  return false;
}

bool SyslogLink::SendMessages(const std::vector<const std::string*>& messages, Progress& progress,
                              std::string& why) {
  const bool reused = !fresh_;
  fresh_ = false;
  bool ok = false;
  switch (settings_.target.transport) {
    case Transport::Relp: ok = RelpExchange(messages, progress, why); break;
    case Transport::Tcp:
    case Transport::Tls: {
      frame_.clear();
      for (std::size_t i = progress.done; i < messages.size(); ++i) AppendOctetCounted(frame_, *messages[i]);
      ok = connection_.Send(frame_.data(), frame_.size(), why);
      if (ok) progress.done = messages.size();
      break;
    }
    case Transport::Unix:
    case Transport::Udp:
      ok = true;
      for (; progress.done < messages.size(); ++progress.done) {
        bool refused = false;
        if (SendLocal(*messages[progress.done], progress, refused, why)) continue;
        if (!refused) {
          ok = false;
          break;
        }
        // Given up: the next events go on.
        progress.refused.push_back(progress.done);
        progress.refusal = why;
      }
      break;
  }
  if (!ok && reused && connection_.TimedOut()) stalled_ = why;
  return ok;
}

bool SyslogLink::Deliver(const std::vector<const std::string*>& messages, Progress& progress,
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
    if (SendMessages(messages, progress, why)) return true;
    CloseConnection();
    if (!may_reconnect) return false;
    may_reconnect = false;
    if (!Connect(why)) return false;
  }
}

}  // namespace syslog
}  // namespace uled
