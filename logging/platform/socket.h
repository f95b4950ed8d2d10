// Sockets for the collector outputs, and the wall clock their message
// headers carry. Every socket and TLS call of the library goes through this
// header; the protocols are written above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uled {
namespace platform {

// The current local date and time with microseconds and the local offset
// from UTC in minutes (east positive).
struct WallClock {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int utc_offset_minutes = 0;
};
WallClock WallClockNow() noexcept;

// The process id.
long ProcessId() noexcept;

// What a TLS session checks and shows.
struct TlsSettings {
  std::string ca_file;    // trusted CAs (PEM); empty: the system's store
  std::string cert_file;  // client certificate chain (PEM), optional
  std::string key_file;   // its private key (PEM); empty: in cert_file
};

// One connection to a collector. Every failing call gives the reason in
// `why`, as the system or the TLS library states it. No call raises a
// signal in the process (a peer that went away is an error, not SIGPIPE).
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
  // TCP to the first address of `host` that accepts, within `timeout_ms`.
  bool ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms, std::string& why);
  // Runs the TLS handshake over the TCP connection: the server's
  // certificate must chain to the CA and name `host`.
  bool StartTls(const std::string& host, const TlsSettings& settings, std::string& why);

  bool IsOpen() const { return fd_ >= 0; }
  bool IsStream() const { return stream_; }
  // Sends every byte (stream) or one datagram. Waits at most the send
  // timeout when the peer does not take bytes.
  bool Send(const char* data, std::size_t length, std::string& why);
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
  void* ssl_ = nullptr;     // SSL*
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
};

// Tells whether a file can be opened for reading (the TLS files of a
// configuration); the reason in `why` when not.
bool Readable(const std::string& path, std::string& why);

}  // namespace platform
}  // namespace uled
