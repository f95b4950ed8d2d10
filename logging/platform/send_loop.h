// The loop of a send over a plain socket, the same on every system; each
// system's Connection::Send gives it the one call that sends and the wait
// for the socket to take bytes again.
#pragma once

#include <cstddef>

namespace uled {
namespace platform {

// What one call of the system's send came to.
enum class SendStep {
  kSent,         // `sent` bytes went (all of a datagram)
  kInterrupted,  // a signal came first: call again at once
  kWouldBlock,   // the socket's buffer is full: wait, then call again
  kFailed,       // the reason is told
};

// Sends `data`: a datagram goes whole or not at all, a stream takes what it
// can each time until every byte has gone. `attempt(data, length, sent)`
// calls the system once; `wait()` waits for room, false when the deadline
// passes or the wait fails. False when either gives up.
template <typename Attempt, typename Wait>
bool SendAll(const char* data, std::size_t length, bool stream, Attempt&& attempt, Wait&& wait) {
  while (length > 0) {
    std::size_t sent = 0;
    switch (attempt(data, length, sent)) {
      case SendStep::kSent:
        if (!stream) return true;
        data += sent;
        length -= sent;
        break;
      case SendStep::kInterrupted: break;
      case SendStep::kWouldBlock:
        if (!wait()) return false;
        break;
      case SendStep::kFailed: return false;
    }
  }
  return true;
}

}  // namespace platform
}  // namespace uled
