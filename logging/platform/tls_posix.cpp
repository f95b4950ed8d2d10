// TLS over OpenSSL for the collector outputs' connections (socket_posix.cpp).
#include "platform/tls_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>

#include "platform/platform.h"

namespace uled {
namespace platform {

namespace {

// How long a client without a certificate waits, after a handshake in which
// the server asked for one, for the server to refuse it.
constexpr int kClientCertVerdictMs = 500;

using Clock = DeadlineClock;

std::string SystemReason(int code) { return ErrorText(code); }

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

// OpenSSL set up once, without its own clean-up at the process's exit: the
// library's shut-down runs from an exit handler too, possibly after
// OpenSSL's, and still closes its TLS sessions then (a clean-up run first
// would leave them pointing at freed state). The memory stays with the
// process until it ends.
void InitOpenSsl() {
  static const bool done = [] {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

namespace tls {

bool Start(int fd, const std::string& host, const TlsSettings& settings, int timeout_ms, void*& ssl_out,
           void*& ctx_out, bool& timed_out, std::string& why) {
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  InitOpenSsl();
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    why = TlsReason(nullptr, 0, 0);
    return false;
  }
  ctx_out = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  const std::string ciphers = settings.ciphers.empty() ? kDefaultTlsCiphers : settings.ciphers;
  if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    why = "no TLS 1.2 cipher in \"" + ciphers + "\": " + TlsReason(nullptr, 0, 0);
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
    return false;
  }
  if (!settings.cert_file.empty()) {
    const std::string& key = settings.key_file.empty() ? settings.cert_file : settings.key_file;
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      why = "cannot use the client certificate " + settings.cert_file + ": " + TlsReason(nullptr, 0, 0);
      return false;
    }
  } else {
    SSL_CTX_set_client_cert_cb(ctx, NoteCertificateRequest);
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    why = TlsReason(nullptr, 0, 0);
    return false;
  }
  ssl_out = ssl;
  if (LooksLikeIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  SSL_set_fd(ssl, fd);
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
      return false;
    }
    const int ready = WaitUntil(fd, events, deadline);
    if (ready <= 0) {
      why = ready == 0 ? TimedOutText("TLS handshake", timeout_ms) +
                             " (the peer does not answer as a TLS server does)"
                       : "TLS handshake failed: " + SystemReason(errno);
      timed_out = ready == 0;
      return false;
    }
  }
  if (CertificateRequested(ssl)) {
    std::string refused;
    {
      NoSigPipe guard;
      refused = ClientCertVerdict(ssl, fd);
    }
    if (!refused.empty()) {
      why = "the collector requires a client certificate (TlsCertFile, TlsKeyFile) and closed the session: " +
            refused;
      return false;
    }
  }
  return true;
}

void End(void*& ssl, void*& ctx) noexcept {
  if (ssl != nullptr) {
    NoSigPipe guard;
    SSL_shutdown(static_cast<SSL*>(ssl));
    SSL_free(static_cast<SSL*>(ssl));
    ssl = nullptr;
  }
  if (ctx != nullptr) {
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx));
    ctx = nullptr;
  }
}

void Drop(void*& ssl) noexcept {
  if (ssl != nullptr) {
    SSL_set_quiet_shutdown(static_cast<SSL*>(ssl), 1);
    SSL_free(static_cast<SSL*>(ssl));
    ssl = nullptr;
  }
}

int Write(void* session, const char* data, std::size_t length, short& wait, std::string& why) {
  NoSigPipe guard;
  SSL* ssl = static_cast<SSL*>(session);
  wait = 0;
  errno = 0;
  const int chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
  const int rc = SSL_write(ssl, data, chunk);
  if (rc > 0) return rc;
  const int saved_errno = errno;
  wait = WantedEvents(SSL_get_error(ssl, rc));
  if (wait == 0) why = TlsReason(nullptr, rc, saved_errno);
  return 0;
}

long Read(void* session, char* data, std::size_t length, short& wait, std::string& why) {
  NoSigPipe guard;
  SSL* ssl = static_cast<SSL*>(session);
  wait = 0;
  errno = 0;
  const int n = SSL_read(ssl, data, length > (1u << 30) ? (1 << 30) : static_cast<int>(length));
  if (n > 0) return n;
  const int saved_errno = errno;
  const int error = SSL_get_error(ssl, n);
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  wait = WantedEvents(error);
  if (wait != 0) return -1;
  why = TlsReason(nullptr, n, saved_errno);
  return saved_errno == 0 ? 0 : -1;
}

}  // namespace tls

bool CheckTlsCiphers(const std::string& list, std::string& why) {
  if (list.empty()) {
    why = "an empty cipher list";
    return false;
  }
  InitOpenSsl();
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

}  // namespace platform
}  // namespace uled
