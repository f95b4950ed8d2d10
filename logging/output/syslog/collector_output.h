// The output of a ledger whose lines go to a syslog collector: each line is
// sent in the calling thread, or queued for the output's sender thread while
// deferred writing is on.
#pragma once

#include <memory>

#include "output/output.h"
#include "output/syslog/syslog_output.h"

namespace uled {
namespace output {

class CollectorOutput final : public Output {
 public:
  explicit CollectorOutput(std::unique_ptr<syslog::SyslogOutput> sender) : sender_(std::move(sender)) {}

  // The collector's own queue takes lines from many threads at once.
  bool Concurrent() const noexcept override;
  void Write(const OutLine& line) override;

  syslog::SyslogOutput& Sender() { return *sender_; }

 private:
  std::unique_ptr<syslog::SyslogOutput> sender_;
};

}  // namespace output
}  // namespace uled
