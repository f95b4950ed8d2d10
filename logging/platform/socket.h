// Sockets for the collector outputs, and the wall clock their message
// headers carry. Every socket and TLS call of the library goes through this
// header; the protocols are written above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uled {
namespace platform {

// A local date and time with microseconds and the local offset from UTC in
// minutes (east positive), as the collectors' message headers show it.
struct WallClock {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int utc_offset_minutes = 0;
};
// The current one.
WallClock WallClockNow() noexcept;

// The process id.
long ProcessId() noexcept;

// The TLS 1.2 cipher suites a session offers unless told otherwise: forward
// secret (ECDHE) with an AEAD cipher. TLS 1.3 keeps OpenSSL's suites, which
// are all of that kind.
inline constexpr const char* kDefaultTlsCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

// What a TLS session checks and shows.
struct TlsSettings {
  std::string ca_file;    // trusted CAs (PEM); empty: the system's store
  std::string cert_file;  // client certificate chain (PEM), optional
  std::string key_file;   // its private key (PEM); empty: in cert_file
  std::string ciphers;    // TLS 1.2 cipher list (OpenSSL's form); empty: kDefaultTlsCiphers
};

// Whether `list` is a TLS 1.2 cipher list that selects at least one suite;
// the reason in `why` when not. The Windows build, which has no TLS, takes
// any list that is not empty.
bool CheckTlsCiphers(const std::string& list, std::string& why);

// "WHAT timed out after N s" (N with a fraction when `timeout_ms` is not
// whole seconds): the reason a call gives when its deadline passed.
inline std::string TimedOutText(const std::string& what, int timeout_ms) {
  std::string seconds = std::to_string(timeout_ms / 1000);
  if (timeout_ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + timeout_ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    seconds += "." + fraction;
  }
  return what + " timed out after " + seconds + " s";
}

// One connection to a collector. Every failing call gives the reason in
// `why`, as the system or the TLS library states it. No call raises a
// signal in the process (a peer that went away is an error, not SIGPIPE).
//
// Every call that waits for the peer has a deadline for the whole call,
// however the peer dribbles: a connection attempt, a TLS handshake, a Send
// of a whole frame, a Receive. A call whose deadline passes fails with
// "... timed out after N s" and TimedOut() tells it apart from other
// failures.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A local socket: a datagram socket first, a stream where the socket is
  // one.
  bool ConnectUnix(const std::string& path, std::string& why);
  // A UDP "connection": sends go to the first address of `host`.
  bool ConnectUdp(const std::string& host, std::uint16_t port, std::string& why);
  // TCP to the first address of `host` that accepts; every address tried
  // within `timeout_ms` in all.
  bool ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms, std::string& why);
  // Runs the TLS handshake over the TCP connection within `timeout_ms`: the
  // server's certificate must chain to the CA and name `host`.
  bool StartTls(const std::string& host, const TlsSettings& settings, int timeout_ms, std::string& why);

  bool IsOpen() const { return fd_ >= 0; }
  bool IsStream() const { return stream_; }
  // The deadline of each Send, 10 s unless set.
  void SetSendTimeout(int timeout_ms) { send_timeout_ms_ = timeout_ms; }
  // Sends every byte (stream) or one datagram, all within the send
  // timeout.
  bool Send(const char* data, std::size_t length, std::string& why);
  // The longest datagram the connection can send (a datagram socket's
  // buffer sets it); streams have no such bound.
  std::size_t MaxDatagram() const { return max_datagram_; }
  // Whether the latest failed call failed because its deadline passed.
  bool TimedOut() const { return timed_out_; }
  // Whether the latest failed Send was refused for its length (a datagram
  // longer than the socket takes): the same bytes would be refused again.
  bool TooLong() const { return too_long_; }
  // Waits up to `timeout_ms` for bytes: their count, 0 when the peer has
  // closed, -1 on an error or time-out (with `why`).
  long Receive(char* data, std::size_t length, int timeout_ms, std::string& why);
  // True when a stream's peer has closed its side or reset the connection
  // (looked at without waiting).
  bool PeerClosed();
  void Close() noexcept;
  // Lets go of a connection inherited from the parent process: closes this
  // process's descriptor without a word to the peer (the TLS session stays
  // the parent's).
  void Abandon() noexcept;

 private:
  int fd_ = -1;
  bool stream_ = false;
  bool tcp_ = false;
  bool timed_out_ = false;
  bool too_long_ = false;
  int send_timeout_ms_ = 10000;
  std::size_t max_datagram_ = static_cast<std::size_t>(-1);  // set when a datagram socket connects
  void* ssl_ = nullptr;                                      // SSL*
  void* ssl_ctx_ = nullptr;                                  // SSL_CTX*
};

// Tells whether a file can be opened for reading (the TLS files of a
// configuration); the reason in `why` when not.
bool Readable(const std::string& path, std::string& why);

}  // namespace platform
}  // namespace uled
