// The parts of platform::File that are the same on every system: ownership
// of the descriptor or handle (-1 when none) moves, and is closed with the
// object.
#include "platform/platform.h"

namespace uled {
namespace platform {

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Fail(ErrorCode code) noexcept {
  error_ = code;
  return false;
}

}  // namespace platform
}  // namespace uled
