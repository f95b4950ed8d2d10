#include "output/journal/journal_output.h"

#include "output/deferred_writer.h"
#include "output/journal/journal_fields.h"
#include "output/journal/journal_link.h"
#include "platform/platform.h"

namespace uled {
namespace journal {

JournalOutput::JournalOutput(syslog::CollectorSettings settings)
    : fixed_(FixedFields(settings.facility,
                         settings.app_name.empty() ? syslog::DefaultAppName() : settings.app_name)) {
  engine_ = syslog::SyslogOutput::Make(std::move(settings), &JournalLink::Make);
}

// As a collector's: what is queued is still delivered by the engine's
// sender, which then ends; nothing here waits for the journal.
JournalOutput::~JournalOutput() { engine_->Retire(); }

bool JournalOutput::Concurrent() const noexcept { return output::deferred::On(); }

void JournalOutput::Write(const output::OutLine& line) {
  std::string entry;
  entry.reserve(line.text.size() + line.event.sobject.size() + fixed_.size() + 64);
  // The thread is read here, in the thread that logged: deferred, the
  // entry is sent by the engine's sender thread.
  AppendEntry(entry, line, fixed_, platform::CurrentThreadId());
  engine_->Submit(std::move(entry), output::deferred::On());
}

}  // namespace journal
}  // namespace uled
