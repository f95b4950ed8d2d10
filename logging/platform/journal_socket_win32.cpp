// The Windows build has no systemd journal: a Journal definition loads, and
// its first event fails with this reason.
#include "platform/journal_socket.h"

namespace uled {
namespace platform {

namespace {
const char* const kNoJournal = "the systemd journal is not available on this platform";
}  // namespace

JournalSocket::~JournalSocket() = default;

bool JournalSocket::Open(std::string& why) {
  why = kNoJournal;
  return false;
}

JournalSocket::Result JournalSocket::Send(const std::string&, const char*, std::size_t, int,
                                          std::string& why) {
  why = kNoJournal;
  return Result::kFailed;
}

JournalSocket::Result JournalSocket::SendSealed(const std::string&, const char*, std::size_t, int,
                                                std::string& why) {
  why = kNoJournal;
  return Result::kFailed;
}

JournalSocket::Result JournalSocket::SendMessage(const std::string&, const char*, std::size_t, int, int,
                                                 std::string& why) {
  why = kNoJournal;
  return Result::kFailed;
}

void JournalSocket::Close() noexcept {}

}  // namespace platform
}  // namespace uled
