// The TLS sessions of Connection (socket_posix.cpp), over OpenSSL. Only
// tls_posix.cpp includes OpenSSL's headers: a session travels as the opaque
// pointers Connection keeps (an SSL* and its SSL_CTX*), and every call here
// holds SIGPIPE back while OpenSSL writes to the socket.
#pragma once

#include <cstddef>
#include <string>

#include "platform/deadline.h"
#include "platform/socket.h"

namespace uled {
namespace platform {

// Waits until `fd` is ready for `events` (or has an error or hang-up, which
// the next call on it reports): 1; 0 when `deadline` passed first; -1 with
// errno on a failure of poll. Defined in socket_posix.cpp; the handshake
// waits with it too.
int WaitUntil(int fd, short events, DeadlineClock::time_point deadline);

namespace tls {

// Runs the TLS handshake over the connected, non-blocking TCP socket `fd`
// within `timeout_ms`: the server's certificate must chain to the CA and name
// `host`. The session and its context are kept in `ssl` and `ctx` as soon as
// they are made, so that End frees them whatever happens; false with `why`
// (and `timed_out` when the deadline passed) when the session cannot be had.
bool Start(int fd, const std::string& host, const TlsSettings& settings, int timeout_ms, void*& ssl,
           void*& ctx, bool& timed_out, std::string& why);

// Ends the session with a close_notify and frees it and its context; either
// may be null.
void End(void*& ssl, void*& ctx) noexcept;

// Frees the session without a word to the peer (one inherited from the
// parent process, which still owns it); the context stays for End.
void Drop(void*& ssl) noexcept;

// One write of data[0, length) (at most 1 GiB of it): the count of bytes
// taken (> 0); or 0 with `wait` set to the poll events to wait for before
// writing again; or 0 with `wait` 0 when the session failed, the reason in
// `why`.
int Write(void* ssl, const char* data, std::size_t length, short& wait, std::string& why);

// One read into data[0, length) (at most 1 GiB of it): the count of bytes
// read (> 0); 0 when the peer ended the session (or closed the connection
// without an error, the reason in `why`); -1 with `wait` set to the poll
// events to wait for before reading again; -1 with `wait` 0 on an error, the
// reason in `why`.
long Read(void* ssl, char* data, std::size_t length, short& wait, std::string& why);

}  // namespace tls
}  // namespace platform
}  // namespace uled
