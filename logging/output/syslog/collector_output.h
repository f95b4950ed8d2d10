// The output of a ledger whose lines go to a syslog collector. The
// collector's engine (SyslogOutput) sends each line at the end of its
// delivery in the calling thread, or queues it for its sender thread while
// deferred writing is on. The engine outlives the output while it still has
// events to deliver.
#pragma once

#include <memory>

#include "output/output.h"
#include "output/syslog/syslog_output.h"

namespace uled {
namespace output {

class CollectorOutput final : public Output {
 public:
  explicit CollectorOutput(std::shared_ptr<syslog::SyslogOutput> sender) : sender_(std::move(sender)) {}
  ~CollectorOutput() override;

  // The collector's own queue takes lines from many threads at once.
  bool Concurrent() const noexcept override;
  void Write(const OutLine& line) override;

  syslog::SyslogOutput& Sender() { return *sender_; }

 private:
  std::shared_ptr<syslog::SyslogOutput> sender_;
};

}  // namespace output
}  // namespace uled
