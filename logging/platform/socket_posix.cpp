// POSIX sockets and OpenSSL for the collector outputs.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/deadline.h"
#include "platform/platform.h"
#include "platform/send_loop.h"

namespace uled {
namespace platform {

namespace {

// How long a client without a certificate waits, after a handshake in which
// the server asked for one, for the server to refuse it.
constexpr int kClientCertVerdictMs = 500;

using Clock = DeadlineClock;

std::string SystemReason(int code) { return ErrorText(code); }

// Waits until `fd` is ready for `events` (or has an error or hang-up, which
// the next call on it reports): 1; 0 when `deadline` passed first; -1 with
// errno on a failure of poll.
int WaitUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, MsLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc > 0) return 1;
    if (MsLeft(deadline) == 0) return 0;
  }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Resolves `host` for a socket of `type`; the reason in `why` when it
// cannot be.
addrinfo* Resolve(const std::string& host, std::uint16_t port, int type, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    why = rc == EAI_SYSTEM ? SystemReason(errno) : gai_strerror(rc);
    return nullptr;
  }
  return list;
}

// Connects the non-blocking `fd` before `deadline`; 0, ETIMEDOUT or the
// system's error code.
int ConnectBefore(int fd, const sockaddr* addr, socklen_t length, Clock::time_point deadline) {
  if (connect(fd, addr, length) == 0) return 0;
  int error = errno;
  if (error != EINPROGRESS) return error;
  const int rc = WaitUntil(fd, POLLOUT, deadline);
  if (rc == 0) return ETIMEDOUT;
  if (rc < 0) return errno;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  return error;
}

// OpenSSL writes to the socket with write(): a peer that went away would
// raise SIGPIPE. The signal is held back for the calling thread during the
// call, and taken off again if the call raised it.
class NoSigPipe {
 public:
  NoSigPipe() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~NoSigPipe() {
    if (!was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigPipe(const NoSigPipe&) = delete;
  NoSigPipe& operator=(const NoSigPipe&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// The reason of the latest TLS failure: the certificate check's result when
// it failed, else OpenSSL's error queue, else the system's error.
std::string TlsReason(SSL* ssl, int rc, int saved_errno) {
  std::string why;
  if (ssl != nullptr) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
      return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  const unsigned long e = ERR_get_error();
  if (e != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    why = text;
    ERR_clear_error();
    return why;
  }
  if (ssl != nullptr && SSL_get_error(ssl, rc) == SSL_ERROR_ZERO_RETURN)
    return "TLS session closed by the peer";
  if (saved_errno != 0) return SystemReason(saved_errno);
  return "Connection closed by the peer";
}

// Called by OpenSSL when the server asks for a client certificate and none
// is set: notes the request on the session (its app data) and goes on
// without one.
int NoteCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  SSL_set_app_data(ssl, reinterpret_cast<char*>(1));
  return 0;
}
bool CertificateRequested(SSL* ssl) { return SSL_get_app_data(ssl) != nullptr; }

// After a handshake in which the server asked for a client certificate that
// this client does not have. Many servers ask without requiring one (rsyslog
// asks even when it takes anonymous clients); one that requires it
// (rsyslog's x509 modes) checks only after the handshake, which the client
// has completed by then, and ends the session without a word. The client
// cannot ask for the verdict (a TLS 1.3 key update is answered only when the
// server next writes, and a syslog server never writes): it waits up to
// kClientCertVerdictMs for the session to end. Empty when it stays open,
// else the reason.
std::string ClientCertVerdict(SSL* ssl, int fd) {
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientCertVerdictMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char byte;
    errno = 0;
    const int n = SSL_peek(ssl, &byte, 1);
    if (n > 0) break;  // the server talks: it took the session
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;  // a session ticket, say
    why = TlsReason(nullptr, n, errno);
    break;
  }
  return why;
}

// The poll events that OpenSSL's `error` asks for before the call is made
// again; 0 when the call failed for good.
short WantedEvents(int error) {
  if (error == SSL_ERROR_WANT_READ) return POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

bool LooksLikeIpAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

WallClock WallClockNow() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The broken-down time of the current second, per thread.
  thread_local time_t cached_secs = -1;
  thread_local tm local{};
  const time_t secs = ts.tv_sec;
  if (secs != cached_secs) {
    BreakDownLocalTime(secs, local);
    cached_secs = secs;
  }
  WallClock w;
  w.year = local.tm_year + 1900;
  w.month = local.tm_mon + 1;
  w.day = local.tm_mday;
  w.hour = local.tm_hour;
  w.minute = local.tm_min;
  w.second = local.tm_sec;
  w.microsecond = static_cast<int>(ts.tv_nsec / 1000);
  w.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return w;
}

long ProcessId() noexcept { return static_cast<long>(getpid()); }

Connection::~Connection() { Close(); }

void Connection::Close() noexcept {
  if (ssl_ != nullptr) {
    NoSigPipe guard;
    SSL_shutdown(static_cast<SSL*>(ssl_));
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
  if (ssl_ctx_ != nullptr) {
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
    ssl_ctx_ = nullptr;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  stream_ = false;
  tcp_ = false;
  max_datagram_ = static_cast<std::size_t>(-1);
}

void Connection::Abandon() noexcept {
  if (ssl_ != nullptr) {
    SSL_set_quiet_shutdown(static_cast<SSL*>(ssl_), 1);
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
  Close();
}

bool Connection::ConnectUnix(const std::string& path, std::string& why) {
  Close();
  timed_out_ = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    why = SystemReason(ENAMETOOLONG);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = SystemReason(errno);
      return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      SetNonBlocking(fd);
      fd_ = fd;
      stream_ = type == SOCK_STREAM;
      int buffer = 0;
      socklen_t len = sizeof buffer;
      if (!stream_ && getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &len) == 0 && buffer > 4096) {
        // Linux refuses a local datagram longer than the send buffer less
        // 32 bytes; the rest is a margin for other kernels' bookkeeping.
        max_datagram_ = static_cast<std::size_t>(buffer) - 256;
      }
      return true;
    }
    const int error = errno;
    close(fd);
    // The path, for "local" stands for /dev/log, which the reason alone
    // would not name.
    why = "cannot reach the syslog socket " + path + ": " + SystemReason(error);
    if (error != EPROTOTYPE) return false;  // a stream socket refuses datagrams with EPROTOTYPE
  }
  return false;
}

bool Connection::ConnectUdp(const std::string& host, std::uint16_t port, std::string& why) {
  Close();
  timed_out_ = false;
  addrinfo* list = Resolve(host, port, SOCK_DGRAM, why);
  if (list == nullptr) return false;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      why = SystemReason(errno);
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      stream_ = false;
      max_datagram_ = 65507;  // the largest UDP payload over IPv4
      break;
    }
    why = SystemReason(errno);
    close(fd);
  }
  freeaddrinfo(list);
  return fd_ >= 0;
}

bool Connection::ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms, std::string& why) {
  Close();
  timed_out_ = false;
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  addrinfo* list = Resolve(host, port, SOCK_STREAM, why);
  if (list == nullptr) return false;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      why = SystemReason(errno);
      continue;
    }
    const int error = ConnectBefore(fd, a->ai_addr, a->ai_addrlen, deadline);
    if (error == 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      stream_ = true;
      tcp_ = true;
      break;
    }
    close(fd);
    if (error == ETIMEDOUT) {
      // The deadline is the whole call's: no time is left for another
      // address.
      why = TimedOutText("connecting", timeout_ms);
      timed_out_ = true;
      break;
    }
    why = SystemReason(error);
  }
  freeaddrinfo(list);
  return fd_ >= 0;
}

bool Connection::StartTls(const std::string& host, const TlsSettings& settings, int timeout_ms,
                          std::string& why) {
  timed_out_ = false;
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    why = TlsReason(nullptr, 0, 0);
    Close();
    return false;
  }
  ssl_ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  const std::string ciphers = settings.ciphers.empty() ? kDefaultTlsCiphers : settings.ciphers;
  if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    why = "no TLS 1.2 cipher in \"" + ciphers + "\": " + TlsReason(nullptr, 0, 0);
    Close();
    return false;
  }
  // Send takes what SSL_write wrote so far and calls it again with the rest.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const bool trusted = settings.ca_file.empty()
                           ? SSL_CTX_set_default_verify_paths(ctx) == 1
                           : SSL_CTX_load_verify_locations(ctx, settings.ca_file.c_str(), nullptr) == 1;
  if (!trusted) {
    why = "cannot load the CA file " + settings.ca_file + ": " + TlsReason(nullptr, 0, 0);
    Close();
    return false;
  }
  if (!settings.cert_file.empty()) {
    const std::string& key = settings.key_file.empty() ? settings.cert_file : settings.key_file;
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      why = "cannot use the client certificate " + settings.cert_file + ": " + TlsReason(nullptr, 0, 0);
      Close();
      return false;
    }
  } else {
    SSL_CTX_set_client_cert_cb(ctx, NoteCertificateRequest);
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    why = TlsReason(nullptr, 0, 0);
    Close();
    return false;
  }
  ssl_ = ssl;
  if (LooksLikeIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  SSL_set_fd(ssl, fd_);
  // The socket does not block: each step of the handshake waits for the
  // socket within the deadline of the whole handshake.
  for (;;) {
    int rc, error, saved_errno;
    {
      NoSigPipe guard;
      errno = 0;
      rc = SSL_connect(ssl);
      saved_errno = errno;
      error = SSL_get_error(ssl, rc);
    }
    if (rc == 1) break;
    const short events = WantedEvents(error);
    if (events == 0) {
      // A server that takes none of the versions and ciphers offered
      // answers with a handshake_failure alert.
      const bool no_common_suite = ERR_GET_REASON(ERR_peek_error()) == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE;
      why = "TLS handshake failed: " + TlsReason(ssl, rc, saved_errno);
      if (no_common_suite)
        why +=
            " (the collector takes none of the TLS versions and ciphers offered: TLS 1.2 or later, "
            "and for TLS 1.2 \"" +
            ciphers + "\" (TlsCiphers))";
      Close();
      return false;
    }
    const int ready = WaitUntil(fd_, events, deadline);
    if (ready <= 0) {
      why = ready == 0 ? TimedOutText("TLS handshake", timeout_ms) +
                             " (the peer does not answer as a TLS server does)"
                       : "TLS handshake failed: " + SystemReason(errno);
      timed_out_ = ready == 0;
      Close();
      return false;
    }
  }
  if (CertificateRequested(ssl)) {
    std::string refused;
    {
      NoSigPipe guard;
      refused = ClientCertVerdict(ssl, fd_);
    }
    if (!refused.empty()) {
      why = "the collector requires a client certificate (TlsCertFile, TlsKeyFile) and closed the session: " +
            refused;
      Close();
      return false;
    }
  }
  return true;
}

bool Connection::Send(const char* data, std::size_t length, std::string& why) {
  timed_out_ = false;
  too_long_ = false;
  if (fd_ < 0) {
    why = SystemReason(ENOTCONN);
    return false;
  }
  const Clock::time_point deadline = DeadlineIn(send_timeout_ms_);
  // Waits until the socket takes bytes again; false with `why` when the
  // deadline passes first.
  auto wait = [&](short events) {
    const int ready = WaitUntil(fd_, events, deadline);
    if (ready > 0) return true;
    timed_out_ = ready == 0;
    why = ready == 0 ? TimedOutText("sending", send_timeout_ms_) + " (the collector takes no data)"
                     : SystemReason(errno);
    return false;
  };
  if (ssl_ != nullptr) {
    NoSigPipe guard;
    SSL* ssl = static_cast<SSL*>(ssl_);
    while (length > 0) {
      errno = 0;
      const int chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
      const int rc = SSL_write(ssl, data, chunk);
      if (rc > 0) {
        data += rc;
        length -= static_cast<std::size_t>(rc);
        continue;
      }
      const int saved_errno = errno;
      const short events = WantedEvents(SSL_get_error(ssl, rc));
      if (events == 0) {
        why = TlsReason(nullptr, rc, saved_errno);
        return false;
      }
      if (!wait(events)) return false;
    }
    return true;
  }
  const auto attempt = [&](const char* bytes, std::size_t count, std::size_t& sent) {
    const ssize_t rc = send(fd_, bytes, count, MSG_NOSIGNAL);
    if (rc >= 0) {
      sent = static_cast<std::size_t>(rc);
      return SendStep::kSent;
    }
    if (errno == EINTR) return SendStep::kInterrupted;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendStep::kWouldBlock;
    too_long_ = errno == EMSGSIZE;
    why = SystemReason(errno);
    return SendStep::kFailed;
  };
  return SendAll(data, length, stream_, attempt, [&] { return wait(POLLOUT); });
}

long Connection::Receive(char* data, std::size_t length, int timeout_ms, std::string& why) {
  timed_out_ = false;
  if (fd_ < 0) {
    why = SystemReason(ENOTCONN);
    return -1;
  }
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  auto wait = [&](short events) {
    const int ready = WaitUntil(fd_, events, deadline);
    if (ready > 0) return true;
    timed_out_ = ready == 0;
    why = ready == 0 ? TimedOutText("waiting for the collector", timeout_ms) : SystemReason(errno);
    return false;
  };
  if (ssl_ != nullptr) {
    NoSigPipe guard;
    SSL* ssl = static_cast<SSL*>(ssl_);
    for (;;) {
      errno = 0;
      const int n = SSL_read(ssl, data, length > (1u << 30) ? (1 << 30) : static_cast<int>(length));
      if (n > 0) return n;
      const int saved_errno = errno;
      const int error = SSL_get_error(ssl, n);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      const short events = WantedEvents(error);
      if (events == 0) {
        why = TlsReason(nullptr, n, saved_errno);
        return saved_errno == 0 ? 0 : -1;
      }
      if (!wait(events)) return -1;
    }
  }
  for (;;) {
    const ssize_t n = recv(fd_, data, length, 0);
    if (n >= 0) {
      // A peer that answers in small frames and holds each until the last
      // one is acknowledged (Nagle) would wait for our delayed
      // acknowledgement: acknowledge at once.
      const int one = 1;
      if (tcp_) setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      why = SystemReason(errno);
      return -1;
    }
    if (!wait(POLLIN)) return -1;
  }
}

bool Connection::PeerClosed() {
  if (fd_ < 0) return true;
  if (!stream_) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool CheckTlsCiphers(const std::string& list, std::string& why) {
  if (list.empty()) {
    why = "an empty cipher list";
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    why = TlsReason(nullptr, 0, 0);
    return false;
  }
  ERR_clear_error();
  const bool ok = SSL_CTX_set_cipher_list(ctx, list.c_str()) == 1;
  if (!ok) why = "OpenSSL selects no TLS 1.2 cipher from this list: " + TlsReason(nullptr, 0, 0);
  ERR_clear_error();
  SSL_CTX_free(ctx);
  return ok;
}

bool Readable(const std::string& path, std::string& why) {
  // Without waiting: a FIFO or a device is no file to read certificates from.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = SystemReason(errno);
    return false;
  }
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) why = "not a regular file";
  return regular;
}

}  // namespace platform
}  // namespace uled
