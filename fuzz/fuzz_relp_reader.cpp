// Fuzz target: the reader of what a RELP server sends (RelpReader) and the
// offers of its answer to open (ParseRelpOffers). The first byte sets the
// size of the pieces the rest is fed in, as bytes arrive from a socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "output/syslog/syslog_message.h"

using uled::syslog::RelpReader;
using uled::syslog::RelpFrame;

namespace {

struct Outcome {
  std::vector<RelpFrame> frames;
  RelpReader::Result last = RelpReader::Result::NeedMore;
};

// Feeds `text` in pieces of `step` bytes and takes every frame; stops at the
// first malformed or too long one.
Outcome Read(const std::string& text, std::size_t step) {
  Outcome out;
  RelpReader reader;
  for (std::size_t pos = 0; pos < text.size(); pos += step) {
    reader.Feed(text.data() + pos, std::min(step, text.size() - pos));
    RelpFrame frame;
    while ((out.last = reader.Next(frame)) == RelpReader::Result::Frame) out.frames.push_back(frame);
    if (out.last != RelpReader::Result::NeedMore) return out;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome pieces = Read(text, step);
  const Outcome whole = Read(text, text.size() + 1);
  // How the bytes arrive changes nothing.
  ULED_FUZZ_CHECK(pieces.frames.size() == whole.frames.size());
  ULED_FUZZ_CHECK(pieces.last == whole.last || text.empty());
  for (std::size_t i = 0; i < whole.frames.size(); ++i) {
    const RelpFrame& f = whole.frames[i];
    ULED_FUZZ_CHECK(f.command == pieces.frames[i].command && f.data == pieces.frames[i].data &&
                    f.txnr == pieces.frames[i].txnr);
    ULED_FUZZ_CHECK(f.data.size() <= uled::syslog::kMaxRelpResponseData);
    ULED_FUZZ_CHECK(f.txnr <= 999999999u);
    ULED_FUZZ_CHECK(!f.command.empty() && f.command.size() <= 32);
    // A frame written again reads back the same.
    std::string again;
    uled::syslog::AppendRelpFrame(again, f.txnr, f.command, f.data);
    const Outcome back = Read(again, again.size());
    ULED_FUZZ_CHECK(back.frames.size() == 1 && back.frames[0].data == f.data &&
                    back.frames[0].command == f.command && back.frames[0].txnr == f.txnr);
    // What is usable of an answer to open offers the syslog command.
    uled::syslog::RelpOffers offers;
    std::string why;
    if (uled::syslog::ParseRelpOffers(f.data, offers, why)) {
      ULED_FUZZ_CHECK(offers.has_version && !offers.version.empty());
      bool syslog = false;
      for (const std::string& c : offers.commands) syslog = syslog || c == "syslog";
      ULED_FUZZ_CHECK(syslog);
    } else {
      ULED_FUZZ_CHECK(!why.empty());
    }
  }
  return 0;
}
