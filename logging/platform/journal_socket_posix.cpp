/*
 * Delivers journal entries over an unconnected AF_UNIX datagram socket, as the datagram's own
 * bytes or as a sealed memory file whose descriptor travels with it. Open comes first, since a
 * send on descriptor -1 fails. Both public sends end in SendMessage, which builds the address
 * anew, attaches the bytes or the descriptor, and repeats an interrupted sendmsg until one
 * deadline is spent. The socket and the timeout last set on it are shared by sends without a lock,
 * so sends on one object must take turns.
 */
#include "platform/journal_socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/deadline.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace uled {
namespace platform {

namespace {

// What a failed send says about the journal at `path`.
std::string Unreachable(const std::string& path, int code) {
  return "cannot reach the journal socket " + path + ": " + ErrorText(code);
}

}  // namespace

JournalSocket::~JournalSocket() { Close(); }

bool JournalSocket::Open(std::string& why) {
  Close();
  // Blocking, with SO_SNDTIMEO as the wait for room in the journal's queue
  // (a poll for room does not work on a socket that is not connected).
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    why = ErrorText(errno);
    return false;
  }
  // A new socket has no send timeout; -1 equals no positive wait, so the first waiting send sets
  // one.
  timeout_set_ms_ = -1;
  return true;
}

void JournalSocket::Close() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

JournalSocket::Result JournalSocket::SendMessage(const std::string& path, const char* data,
                                                 std::size_t length, int fd, int timeout_ms,
                                                 std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
  // characters fit and 108 are refused.
  if (path.size() >= sizeof address.sun_path) {
    why = Unreachable(path, ENAMETOOLONG);
    return Result::kFailed;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  iovec iov{const_cast<char*>(data), length};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (length > 0) {
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
  }
  // Aligned because the CMSG macros treat it as a cmsghdr. CMSG_SPACE counts the padding after the
  // descriptor, CMSG_LEN does not: 24 and 20 bytes on 64-bit Linux.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  const DeadlineClock::time_point deadline = DeadlineIn(timeout_ms);
  for (;;) {
    int flags = MSG_NOSIGNAL;
    const int left_ms = MsLeft(deadline);
    // A zero SO_SNDTIMEO would mean waiting forever, so no time left becomes MSG_DONTWAIT. Since
    // MsLeft rounds up, repeated sends of 50 ms usually see 50 again (49990 microseconds give 50),
    // and setsockopt is skipped.
    if (timeout_ms <= 0 || left_ms == 0) {
      flags |= MSG_DONTWAIT;
    } else if (left_ms != timeout_set_ms_) {
      timeval tv{};
      tv.tv_sec = left_ms / 1000;
      tv.tv_usec = (left_ms % 1000) * 1000;
      if (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0) timeout_set_ms_ = left_ms;
    }
    if (sendmsg(fd_, &message, flags) >= 0) return Result::kSent;
    const int error = errno;
    // An interrupted send waits again only for the remainder; with the time spent, or a timeout of
    // 0, EINTR counts as a timeout.
    if (error == EINTR && MsLeft(deadline) > 0) continue;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
      why = timeout_ms > 0
                ? TimedOutText("sending to the journal", timeout_ms) + " (the journal takes no data)"
                : "the journal takes no data (its queue is full since a send timed out)";
      return Result::kTimedOut;
    }
    if (error == EMSGSIZE || error == ENOBUFS) {
      why = ErrorText(error);
      return Result::kTooLarge;
    }
    why = Unreachable(path, error);
    return Result::kFailed;
  }
}

JournalSocket::Result JournalSocket::Send(const std::string& path, const char* data, std::size_t length,
                                          int timeout_ms, std::string& why) {
  return SendMessage(path, data, length, -1, timeout_ms, why);
}

JournalSocket::Result JournalSocket::SendSealed(const std::string& path, const char* data, std::size_t length,
                                                int timeout_ms, std::string& why) {
#if defined(__linux__) && defined(MFD_ALLOW_SEALING)
  const int file = memfd_create("uled-journal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) {
    why = "cannot make a memory file for a large journal entry: " + ErrorText(errno);
    return Result::kFailed;
  }
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; a count of 0
  // ends as EIO instead of looping forever.
  while (written < length) {
    const ssize_t n = write(file, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "cannot write a large journal entry into its memory file: " + ErrorText(n < 0 ? errno : EIO);
      close(file);
      return Result::kFailed;
    }
    written += static_cast<std::size_t>(n);
  }
  // The journal reads a file only when nobody can change it any more.
  if (fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0) {
    why = "cannot seal the memory file of a large journal entry: " + ErrorText(errno);
    close(file);
    return Result::kFailed;
  }
  const Result result = SendMessage(path, nullptr, 0, file, timeout_ms, why);
  // A descriptor in a sent datagram keeps the file open by itself, so this one can go whatever the
  // result.
  close(file);
  return result;
#else
  (void)path, (void)data, (void)length, (void)timeout_ms;
  why = "an entry too large for one datagram needs sealed memory files, which this system does not have";
  return Result::kFailed;
#endif
}

}  // namespace platform
}  // namespace uled
