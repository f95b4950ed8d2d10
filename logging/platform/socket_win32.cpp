// Winsock 2 sockets for the collector outputs (UDP, TCP and the RELP above
// it). There is no TLS here: no OpenSSL is built for this target, and a
// TLS output fails at connection time with a reason that says so. Local
// (Unix-domain) syslog sockets are a POSIX facility and fail the same way.
#include "platform/socket.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h would bring in the old winsock.h.
#include <windows.h>

#include <chrono>
#include <cstring>

#include "platform/deadline.h"
#include "platform/platform.h"
#include "platform/send_loop.h"

namespace uled {
namespace platform {

namespace {

using Clock = DeadlineClock;

const char* const kNoTls =
    "TLS is not available in the Windows build (it is built without OpenSSL); use tcp:// or relp://";
const char* const kNoLocalSocket =
    "local syslog sockets are not available on this platform; use udp://, tcp:// or relp://";

// Winsock is started once for the process and left running until it ends.
bool WinsockReady(std::string& why) {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) {
    why = ErrorText(static_cast<ErrorCode>(started));
    return false;
  }
  return true;
}

std::string SocketReason(int code) { return ErrorText(static_cast<ErrorCode>(code)); }
std::string LastSocketReason() { return SocketReason(WSAGetLastError()); }

// A SOCKET kept in the connection's int: Windows hands out handle values
// that fit in 32 bits (they are shared with 32-bit processes).
SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }
int AsInt(SOCKET s) { return static_cast<int>(static_cast<unsigned int>(s)); }

void SetNonBlocking(SOCKET s) {
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
}

// Waits until `s` is ready for `events` (or has an error, which the next
// call on it reports): 1; 0 when `deadline` passed first; -1 on a failure
// of WSAPoll.
int WaitUntil(SOCKET s, short events, Clock::time_point deadline) {
  for (;;) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    const int rc = WSAPoll(&p, 1, MsLeft(deadline));
    if (rc != 0) return rc < 0 ? -1 : 1;
    if (MsLeft(deadline) == 0) return 0;
  }
}

// Resolves `host` for a socket of `type`; the reason in `why` when it
// cannot be.
addrinfo* Resolve(const std::string& host, std::uint16_t port, int type, std::string& why) {
  if (!WinsockReady(why)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  // getaddrinfo's codes are Winsock error codes (gai_strerror is not
  // thread-safe here).
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    why = SocketReason(rc);
    return nullptr;
  }
  return list;
}

// Connects `s` within `timeout_ms`; 0 or the Winsock error code.
int ConnectWithin(SOCKET s, const sockaddr* addr, int length, int timeout_ms) {
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  int error = 0;
  if (connect(s, addr, length) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{};
      tv.tv_sec = timeout_ms / 1000;
      tv.tv_usec = (timeout_ms % 1000) * 1000;
      const int rc = select(0, nullptr, &writable, &failed, &tv);
      if (rc == 0) {
        error = WSAETIMEDOUT;
      } else if (rc < 0) {
        error = WSAGetLastError();
      } else {
        int so_error = 0;
        int len = sizeof so_error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
          so_error = WSAGetLastError();
        // A failed connection shows in the exception set; its error may
        // already be gone from SO_ERROR.
        error = so_error != 0 ? so_error : (FD_ISSET(s, &failed) ? WSAECONNREFUSED : 0);
      }
    }
  }
  return error;  // the socket stays non-blocking: every later call waits with a deadline
}

// A socket for one resolved address, not inherited by child processes;
// INVALID_SOCKET with the reason in `why` when none can be had.
SOCKET OpenSocket(const addrinfo& a, std::string& why) {
  const SOCKET s =
      WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) why = LastSocketReason();
  return s;
}

}  // namespace

Connection::~Connection() { Close(); }

void Connection::Close() noexcept {
  if (fd_ >= 0) closesocket(AsSocket(fd_));
  fd_ = -1;
  stream_ = false;
  tcp_ = false;
  max_datagram_ = static_cast<std::size_t>(-1);
}

// Windows has no fork: a connection is never inherited, and letting go of
// it is closing it.
void Connection::Abandon() noexcept { Close(); }

bool Connection::ConnectUnix(const std::string&, std::string& why) {
  Close();
  timed_out_ = false;
  why = kNoLocalSocket;
  return false;
}

bool Connection::ConnectUdp(const std::string& host, std::uint16_t port, std::string& why) {
  Close();
  timed_out_ = false;
  addrinfo* list = Resolve(host, port, SOCK_DGRAM, why);
  if (list == nullptr) return false;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    const SOCKET s = OpenSocket(*a, why);
    if (s == INVALID_SOCKET) continue;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      SetNonBlocking(s);
      fd_ = AsInt(s);
      stream_ = false;
      max_datagram_ = 65507;  // the largest UDP payload over IPv4
      break;
    }
    why = LastSocketReason();
    closesocket(s);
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
    const SOCKET s = OpenSocket(*a, why);
    if (s == INVALID_SOCKET) continue;
    const int error = ConnectWithin(s, a->ai_addr, static_cast<int>(a->ai_addrlen), MsLeft(deadline));
    if (error == 0) {
      const BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      fd_ = AsInt(s);
      stream_ = true;
      tcp_ = true;
      break;
    }
    closesocket(s);
    if (error == WSAETIMEDOUT) {
      // The deadline is the whole call's: no time is left for another
      // address.
      why = TimedOutText("connecting", timeout_ms);
      timed_out_ = true;
      break;
    }
    why = SocketReason(error);
  }
  freeaddrinfo(list);
  return fd_ >= 0;
}

bool Connection::StartTls(const std::string&, const TlsSettings&, int, std::string& why) {
  Close();
  timed_out_ = false;
  why = kNoTls;
  return false;
}

bool Connection::Send(const char* data, std::size_t length, std::string& why) {
  timed_out_ = false;
  too_long_ = false;
  if (fd_ < 0) {
    why = SocketReason(WSAENOTCONN);
    return false;
  }
  const SOCKET s = AsSocket(fd_);
  const Clock::time_point deadline = DeadlineIn(send_timeout_ms_);
  const auto attempt = [&](const char* bytes, std::size_t count, std::size_t& sent) {
    const int chunk = count > (1u << 30) ? (1 << 30) : static_cast<int>(count);
    const int rc = send(s, bytes, chunk, 0);
    if (rc != SOCKET_ERROR) {
      sent = static_cast<std::size_t>(rc);
      return SendStep::kSent;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return SendStep::kWouldBlock;
    too_long_ = error == WSAEMSGSIZE;
    why = SocketReason(error);
    return SendStep::kFailed;
  };
  const auto wait = [&] {
    const int ready = WaitUntil(s, POLLWRNORM, deadline);
    if (ready > 0) return true;
    timed_out_ = ready == 0;
    why = ready == 0 ? TimedOutText("sending", send_timeout_ms_) + " (the collector takes no data)"
                     : LastSocketReason();
    return false;
  };
  return SendAll(data, length, stream_, attempt, wait);
}

long Connection::Receive(char* data, std::size_t length, int timeout_ms, std::string& why) {
  timed_out_ = false;
  if (fd_ < 0) {
    why = SocketReason(WSAENOTCONN);
    return -1;
  }
  const SOCKET s = AsSocket(fd_);
  const Clock::time_point deadline = DeadlineIn(timeout_ms);
  for (;;) {
    const int ready = WaitUntil(s, POLLRDNORM, deadline);
    if (ready <= 0) {
      timed_out_ = ready == 0;
      why = ready == 0 ? TimedOutText("waiting for the collector", timeout_ms) : LastSocketReason();
      return -1;
    }
    const int n = recv(s, data, length > (1u << 30) ? (1 << 30) : static_cast<int>(length), 0);
    if (n != SOCKET_ERROR) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      why = LastSocketReason();
      return -1;
    }
  }
}

bool Connection::PeerClosed() {
  if (fd_ < 0) return true;
  if (!stream_) return false;
  const SOCKET s = AsSocket(fd_);
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  const int rc = WSAPoll(&p, 1, 0);
  if (rc < 0) return true;
  if (rc == 0) return false;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable: bytes from the peer (a RELP server's close, say) are not an
  // end; a read of nothing or an error is.
  char byte;
  const int n = recv(s, &byte, 1, MSG_PEEK);
  return n <= 0;
}

// No TLS in this build: the list is kept for the configuration's sake.
bool CheckTlsCiphers(const std::string& list, std::string& why) {
  if (!list.empty()) return true;
  why = "an empty cipher list";
  return false;
}

bool Readable(const std::string& path, std::string& why) {
  File file;
  if (!file.Open(path.c_str(), ShareMode::ReadShared)) {
    why = ErrorText(file.Error());
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace uled
