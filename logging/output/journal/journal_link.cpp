#include "output/journal/journal_link.h"

namespace uled {
namespace journal {

std::unique_ptr<syslog::Link> JournalLink::Make(const syslog::CollectorSettings& settings) {
  return std::make_unique<JournalLink>(settings.journal_socket, settings.send_timeout_ms);
}

bool JournalLink::Deliver(const std::vector<const std::string*>& messages, syslog::Progress& progress,
                          std::string& why) {
  // The socket is this process's own (a forked child closed its parent's
  // copy through Abandon) and is never connected: there is nothing to make
  // again when the journal restarts.
  if (!socket_.IsOpen() && !socket_.Open(why)) return false;
  using Result = platform::JournalSocket::Result;
  // The journal refuses no entry for itself, and an entry too large for a
  // datagram goes whole in a memory file: nothing is given up, nor cut.
  std::size_t& delivered = progress.done;
  for (; delivered < messages.size(); ++delivered) {
    const std::string& m = *messages[delivered];
    const int wait_ms = stalled_ ? 0 : timeout_ms_;
    Result result = socket_.Send(path_, m.data(), m.size(), wait_ms, why);
    if (result == Result::kTooLarge) result = socket_.SendSealed(path_, m.data(), m.size(), wait_ms, why);
    if (result == Result::kTimedOut) stalled_ = true;
    if (result != Result::kSent) return false;
    stalled_ = false;
  }
  return true;
}

}  // namespace journal
}  // namespace uled
