#include "output/syslog/collector_output.h"

#include "output/deferred_writer.h"

namespace uled {
namespace output {

bool CollectorOutput::Concurrent() const noexcept { return deferred::On(); }

void CollectorOutput::Write(const OutLine& line) {
  sender_->Write(line.level, line.sobject, line.computer, line.text, deferred::On());
}

}  // namespace output
}  // namespace uled
