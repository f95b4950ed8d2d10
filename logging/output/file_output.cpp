#include "output/file_output.h"

#include <functional>

#include <uled/errors.h>
#include "output/crash_flush.h"
#include "output/deferred_writer.h"
#include "output/file_counters.h"
#include "write/retention.h"
#include "write/trim.h"

namespace uled {
namespace output {

Output::~Output() = default;

bool FileOutput::Concurrent() const noexcept { return deferred::On(); }

void FileOutput::NameSettingsChanged(bool new_mode) {
  static std::atomic<std::uint64_t> serials{0};
  settings_.name_serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  if (new_mode) retained_period_.store(0, std::memory_order_relaxed);
}

void FileOutput::Write(const OutLine& line) {
  if (settings_.base->empty()) return;
  // Deferred: the writer thread appends it, to the file named by the line's
  // own time.
  if (deferred::On()) {
    if (crash::WriteAtOnce(line.event.level)) {
      // A line of the immediate level: written by this thread, after the
      // lines queued before it (the file keeps the order of the times), so
      // that it is in the file whatever happens next.
      deferred::WaitQueuedLines();
    } else {
      if (*settings_.keep_files > 0) Retain(line.event.time ? *line.event.time : platform::Now());
      if (deferred::Queue(settings_, line)) return;
    }
  }
  WriteNow(line);
}

void FileOutput::Retain(const platform::LocalTime& now) {
  const int keep_files = *settings_.keep_files;
  if (keep_files <= 0 || !write::Dated(*settings_.mode)) return;
  const int period = write::PeriodKey(*settings_.mode, now);
  if (period <= retained_period_.load(std::memory_order_relaxed) || !write::StartsPeriod(retained_period_, period))
    return;
  std::string name;
  write::ComposeLogFileName(settings_.Parts(), now, false, name);
  write::RemoveOldDatedFiles(settings_.Parts(), keep_files, name);
}

void FileOutput::WriteNow(const OutLine& line) {
  batch_.Clear();
  batch_.data.assign(line.text);
  batch_.data += *settings_.lf_line_end ? "\n" : "\r\n";
  write::BatchLine one;
  one.length = batch_.data.size();
  one.max_size = *settings_.max_size;
  one.archive = *settings_.archive_trimmed;
  one.keep_archives = *settings_.keep_archives;
  one.ext_length = static_cast<std::uint32_t>(settings_.ext->size());
  one.rules = settings_.Rules();
  batch_.Add(one);
  // Archives are stamped with the time of the trim, as the file's size is
  // not known from an earlier write.
  batch_.known_size = -1;
  batch_.last_stamp = platform::LocalTime{};
  platform::ErrorCode error = 0;
  const write::FileNameParts parts = settings_.Parts();
  const bool written = write::WriteBatch(batch_, error, last_attempts_, [&](write::Batch& b) {
    // The name is composed afresh for every attempt.
    const platform::LocalTime now = platform::Now();
    write::ComposeLogFileName(parts, now, false, b.file_name);
    if (*settings_.keep_files > 0) Retain(now);
  });
  if (!written) {
    ELogWriteError failure(batch_.file_name, platform::ErrorText(error));
    CountFileLinesLost(1, failure);
    throw failure;
  }
  CountFileLinesWritten(1, batch_.data.size());
}

void FileOutput::CurrentName(std::string& out) const {
  write::ComposeLogFileName(settings_.Parts(), platform::Now(), false, out);
}

bool FileOutput::AppendOnce(const std::string& line_with_break, const platform::LogFileRules& rules,
                            platform::ErrorCode& error) {
  std::string name;
  CurrentName(name);
  platform::File file;
  const bool written = file.Open(name.c_str(), platform::ShareMode::Append, rules, /*create_dirs=*/true) &&
                       file.Append(line_with_break.data(), line_with_break.size());
  const bool closed = file.Close();
  if (written && closed) return true;
  error = file.Error();
  return false;
}

bool FileOutput::TrimOnce(bool archive, int keep_archives, const platform::LogFileRules& rules,
                          platform::ErrorCode& error) {
  std::string name;
  CurrentName(name);
  std::function<std::string(std::int64_t)> archive_name;
  const write::FileNameParts parts = settings_.Parts();
  if (archive)
    archive_name = [&parts](std::int64_t) {
      std::string a;
      // An archive name must be new: take fresh stamps until nothing has it.
      do write::ComposeLogFileName(parts, platform::Now(), true, a);
      while (platform::LookupEntry(a.c_str()).found);
      return a;
    };
  write::TrimOutcome outcome;
  if (!write::TrimLogFile(name, *settings_.max_size, archive_name, outcome,
                   write::ArchiveRetention{keep_archives, settings_.ext->size()}, rules)) {
    error = outcome.error;
    return false;
  }
  if (outcome.archive_failed)
    batch_.archive_backoff.Failed(outcome.size_after, *settings_.max_size);
  else if (archive)
    batch_.archive_backoff = write::ArchiveBackoff();
  return true;
}

}  // namespace output
}  // namespace uled
