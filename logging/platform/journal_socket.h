// The systemd journal's native socket: one AF_UNIX datagram per entry, and
// for an entry too large for a datagram, a sealed memory file whose
// descriptor goes in an empty datagram (SCM_RIGHTS). The socket is not
// connected: each send names the path, so a journal that was restarted (a
// new socket at the same path) is reached again by the next send.
//
// The Windows build has no journal: Open fails with a reason that says so.
#pragma once

#include <cstddef>
#include <string>

namespace uled {
namespace platform {

class JournalSocket {
 public:
  enum class Result {
    kSent,
    kTooLarge,  // the kernel takes no datagram this large (EMSGSIZE, ENOBUFS)
    kTimedOut,  // the journal took nothing within the time given: its queue is full
    kFailed,    // no journal at the path, or another error (the reason in `why`)
  };

  JournalSocket() = default;
  ~JournalSocket();
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;

  // Makes the socket (nothing is sent yet); false with the reason.
  bool Open(std::string& why);
  bool IsOpen() const { return fd_ >= 0; }

  // Sends `length` bytes as one datagram to the socket at `path`, waiting
  // at most `timeout_ms` for room in the journal's queue (0: no wait).
  Result Send(const std::string& path, const char* data, std::size_t length, int timeout_ms,
              std::string& why);
  // Writes the bytes into a memory file, seals it against any change and
  // sends its descriptor to `path` in an empty datagram, waiting as Send.
  Result SendSealed(const std::string& path, const char* data, std::size_t length, int timeout_ms,
                    std::string& why);

  void Close() noexcept;

 private:
  // One datagram with `length` bytes, and the descriptor `fd` when it is
  // not -1.
  Result SendMessage(const std::string& path, const char* data, std::size_t length, int fd, int timeout_ms,
                     std::string& why);
  int fd_ = -1;
  int timeout_set_ms_ = -1;  // SO_SNDTIMEO as set on the socket now
};

}  // namespace platform
}  // namespace uled
