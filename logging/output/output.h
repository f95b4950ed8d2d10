// The seam between what a line is and how it leaves. A ledger filters,
// renders and names; its output decides when and how the line goes out:
// appended to a file now or by the deferred writer (FileOutput), or, in the
// same place, sent to a collector.
//
//   ledger:  render  ->  OnLog  ->  output.Write(line)
//   output:  now (the calling thread)  |  queued (a writer thread)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <uled/fields.h>
#include "platform/platform.h"

namespace uled {
namespace output {

// One event as every output sees it: what the caller handed in, with the
// names of the ledger that took it and the time its line shows. Made once
// for each line and never changed; the outputs read nothing of the event
// from the ledger.
struct Event {
  std::uint8_t level;
  std::string_view sobject;
  std::string_view user;
  std::string_view computer;
  std::string_view msg;
  const platform::LocalTime* time;  // the time the line shows, or null when it shows none
  // The place in the code and the fields, or null when the event has none.
  const uled::detail::EventExtras* extras = nullptr;
};

// A rendered line on its way out, and its event.
struct OutLine {
  const Event& event;
  std::string_view text;  // without a line break
};

class Output {
 public:
  virtual ~Output();
  // Whether many threads may call Write at once, each with its own line,
  // without the definition list's lock. Write then changes nothing in the
  // output that another thread reads.
  virtual bool Concurrent() const noexcept = 0;
  // Sends the line on. A failure to write it now raises ELogWriteError.
  virtual void Write(const OutLine& line) = 0;
};

}  // namespace output
}  // namespace uled
