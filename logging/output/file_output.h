// The output of a ledger that writes a file: in the calling thread, as a
// batch of one line under the retry policy, or through the deferred writer
// while deferred writing is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <uled/rotate_mode.h>
#include "output/output.h"
#include "write/append_batch.h"
#include "write/file_names.h"

namespace uled {
namespace output {

// The ledger's file settings, read at each write.
struct FileSettings {
  const std::string* path;
  const std::string* base;
  const std::string* ext;
  const TRotateMode* mode;
  const std::int32_t* max_size;
  const bool* archive_trimmed;  // the ledger's ArchiveTrimmed
  const int* keep_files;        // the ledger's KeepFiles
  const int* keep_archives;     // the ledger's KeepArchives
  const bool* follow_links;     // the ledger's FollowLinks
  const int* file_mode;         // the ledger's FileMode
  const bool* lf_line_end;      // the ledger's LineEndLF: lines end with LF alone
  // Tells the state of path, base, ext and mode from every other, of any
  // ledger: renewed (NameSettingsChanged) whenever one of them changes. Two
  // lines of the same serial and day have the same file name.
  std::uint64_t name_serial = 0;
  platform::LogFileRules Rules() const {
    platform::LogFileRules rules;
    rules.follow_links = *follow_links;
    rules.mode = *file_mode;
    return rules;
  }
  write::FileNameParts Parts() const { return write::FileNameParts{*path, *base, *ext, *mode}; }
};

class FileOutput final : public Output {
 public:
  explicit FileOutput(const FileSettings& settings) : settings_(settings) { NameSettingsChanged(false); }

  bool Concurrent() const noexcept override;
  void Write(const OutLine& line) override;

  // The current file's name, composed now.
  void CurrentName(std::string& out) const;
  // Appends `line_with_break` to the current file in one attempt; false on
  // failure, with the system's error code in `error`.
  bool AppendOnce(const std::string& line_with_break, const platform::LogFileRules& rules,
                  platform::ErrorCode& error);
  // Cuts the current file down under the cap in one attempt, as a write
  // would before its line.
  bool TrimOnce(bool archive, int keep_archives, const platform::LogFileRules& rules,
                platform::ErrorCode& error);

  // The path, base name, extension or rotation mode has changed; a new
  // rotation mode also starts the retention of dated files anew.
  void NameSettingsChanged(bool new_mode);

  // The attempts of the latest write in the calling thread.
  int LastAttempts() const { return last_attempts_; }

 private:
  void WriteNow(const OutLine& line);
  // When a line at `now` starts a new dated file, removes the oldest dated
  // files beyond keep_files (once per period, by whichever
  // thread is first).
  void Retain(const platform::LocalTime& now);

  FileSettings settings_;
  write::Batch batch_;  // the write in the calling thread: a batch of one line
  int last_attempts_ = 0;
  std::atomic<int> retained_period_{0};  // the latest period that started a dated file
};

}  // namespace output
}  // namespace uled
