// POSIX sockets for the collector outputs; their TLS sessions are in
// tls_posix.cpp.
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/deadline.h"
#include "platform/platform.h"
#include "platform/tls_posix.h"
#include "platform/send_loop.h"

namespace uled {
namespace platform {

// Declared in tls_posix.h, which the handshake waits with too.
int WaitUntil(int fd, short events, DeadlineClock::time_point deadline) {
  // Time left is worked out again from the fixed deadline on each round, so a stream of signals
  // can't stretch the wait. Returns 1 when poll reports something, which may be an error or
  // hang-up rather than `events` (the caller's next call on the socket then shows it), 0 when the
  // deadline has passed, -1 with the reason in errno.
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, MsLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc > 0) return 1;
    // A poll that ends empty counts as a time-out only once the deadline has truly passed;
    // otherwise the loop waits for the rest.
    if (MsLeft(deadline) == 0) return 0;
  }
}

namespace {

using Clock = DeadlineClock;

std::string SystemReason(int code) { return ErrorText(code); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Resolves `host` for a socket of `type`; the reason in `why` when it
// cannot be.
addrinfo* Resolve(const std::string& host, std::uint16_t port, int type, std::string& why) {
  // AF_UNSPEC asks for IPv4 and IPv6 addresses alike. The caller owns the list returned and must
  // give it to freeaddrinfo.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM only says that the real reason is in errno; the other codes have texts of their
    // own.
    why = rc == EAI_SYSTEM ? SystemReason(errno) : gai_strerror(rc);
    return nullptr;
  }
  return list;
}

// Connects the non-blocking `fd` before `deadline`; 0, ETIMEDOUT or the
// system's error code.
int ConnectBefore(int fd, const sockaddr* addr, socklen_t length, Clock::time_point deadline) {
  // On a non-blocking socket connect usually just starts the attempt and says EINPROGRESS; any
  // other error is final.
  if (connect(fd, addr, length) == 0) return 0;
  int error = errno;
  if (error != EINPROGRESS) return error;
  const int rc = WaitUntil(fd, POLLOUT, deadline);
  if (rc == 0) return ETIMEDOUT;
  if (rc < 0) return errno;
  socklen_t len = sizeof error;
  // Becoming writable means only that the attempt has ended, not that it succeeded. SO_ERROR tells
  // which: 0 when connected, otherwise a code such as ECONNREFUSED.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  return error;
}

}  // namespace

Connection::~Connection() { Close(); }

void Connection::Close() noexcept {
  // The TLS session ends while its descriptor is still open. This also runs on plain and never
  // opened connections, so End has to accept null pointers.
  tls::End(ssl_, ssl_ctx_);
  if (fd_ >= 0) close(fd_);
  // With -1 here a second Close can't close a number the system has since given to another file.
  // `timed_out_` is left alone, so TimedOut() still answers after a failed handshake has closed
  // the connection.
  fd_ = -1;
  stream_ = false;
  tcp_ = false;
  max_datagram_ = static_cast<std::size_t>(-1);
}

void Connection::Abandon() noexcept {
  // Has to come before Close, which would otherwise end a session that the parent still uses.
  tls::Drop(ssl_);
  Close();
}

bool Connection::ConnectUnix(const std::string& path, std::string& why) {
  Close();
  timed_out_ = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null must fit too: with a 108-byte sun_path, 107 characters pass and 108 are
  // refused.
  if (path.size() >= sizeof addr.sun_path) {
    why = SystemReason(ENAMETOOLONG);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    // Left blocking until connected, so that connect gives its final answer in one call; Send's
    // deadline then needs the socket non-blocking.
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = SystemReason(errno);
      return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      SetNonBlocking(fd);
      fd_ = fd;
      stream_ = type == SOCK_STREAM;
      // A send buffer of 212992 bytes gives a limit of 212736. At 4096 or less, or when the size
      // can't be read, the "no bound" value set by Close stays.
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
    // Connecting a UDP socket sends nothing; it only fixes the peer's address, so there is nothing
    // to wait for.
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
  // Success is read from `fd_`, not from `why`, which may still hold the reason an earlier address
  // failed.
  return fd_ >= 0;
}

bool Connection::ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms, std::string& why) {
  Close();
  timed_out_ = false;
  // Taken before the lookup, so its time counts: of 10 s, a lookup of 3 s leaves 7 s for all the
  // addresses together.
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
      // Sends small frames at once instead of holding them until earlier data is acknowledged.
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
  if (tls::Start(fd_, host, settings, timeout_ms, ssl_, ssl_ctx_, timed_out_, why)) return true;
  // Send goes out in plain text when there is no session, so a failed handshake must not leave the
  // TCP connection open. Trying again starts from ConnectTcp.
  Close();
  return false;
}

bool Connection::Send(const char* data, std::size_t length, std::string& why) {
  timed_out_ = false;
  too_long_ = false;
  if (fd_ < 0) {
    why = SystemReason(ENOTCONN);
    return false;
  }
  // One deadline for the whole frame: each wait below uses what the earlier ones left.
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
    while (length > 0) {
      short events = 0;
      // A write that can't go on sets `events` to what the session waits for, which may be
      // readable as well as writable; zero means it failed. The retry passes the same `data` and
      // `length`, as OpenSSL expects by default.
      const int rc = tls::Write(ssl_, data, length, events, why);
      if (rc > 0) {
        data += rc;
        length -= static_cast<std::size_t>(rc);
        continue;
      }
      if (events == 0) return false;
      if (!wait(events)) return false;
    }
    return true;
  }
  const auto attempt = [&](const char* bytes, std::size_t count, std::size_t& sent) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed stream into an EPIPE error.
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
  // If a stream takes 600 of 1000 bytes and then fills up, the loop waits and sends the other 400.
  // A failure after that first part returns false though 600 bytes have gone. A length of 0
  // returns true without any send, even for a datagram.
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
    for (;;) {
      short events = 0;
      const long n = tls::Read(ssl_, data, length, events, why);
      // Zero or more is a result, with 0 for a closed peer; a negative count is final only when
      // there is no event to wait for.
      if (n >= 0 || events == 0) return n;
      if (!wait(events)) return -1;
    }
  }
  for (;;) {
    // Reads before waiting, so bytes already there are returned even when `timeout_ms` is 0.
    const ssize_t n = recv(fd_, data, length, 0);
    if (n >= 0) {
      // A peer that answers in small frames and holds each until the last
      // one is acknowledged (Nagle) would wait for our delayed
      // acknowledgement: acknowledge at once.
      const int one = 1;
      // Set after each read because the kernel doesn't keep this mode for good.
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
  // A datagram socket has no closing of the peer to notice.
  if (!stream_) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  // POLLHUP and POLLERR are reported without being asked for. Bytes the peer sent before closing
  // may still be unread when this is true.
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Readable(const std::string& path, std::string& why) {
  // Without waiting: a FIFO or a device is no file to read certificates from.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = SystemReason(errno);
    return false;
  }
  struct stat st {};
  // Checks the descriptor rather than the path, so the answer is about the very file that was
  // opened.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) why = "not a regular file";
  return regular;
}

}  // namespace platform
}  // namespace uled
