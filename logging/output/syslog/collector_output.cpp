#include "output/syslog/collector_output.h"

#include "output/deferred_writer.h"

namespace uled {
namespace output {

// The definition is gone (or has another collector now): what is queued is
// still delivered, by the engine's sender, which then ends. Nothing here
// waits for the network: this may run under the definition list's lock.
CollectorOutput::~CollectorOutput() { sender_->Retire(); }

bool CollectorOutput::Concurrent() const noexcept { return deferred::On(); }

void CollectorOutput::Write(const OutLine& line) {
  sender_->Write(line.event.level, line.event.sobject, line.event.computer, line.text, deferred::On(),
                 line.event.extras);
}

}  // namespace output
}  // namespace uled
