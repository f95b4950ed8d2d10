// The names of a log file and of its archives at a given moment.
//
//   rmNone, rmSize   PATH BASE                EXT     app.log
//   rmDaily          PATH BASE yyyymmdd       EXT     app20240315.log
//   rmWeekly         PATH BASE yyyymm W       EXT     app2024033.log
//   rmMonthly        PATH BASE yyyymm         EXT     app202403.log
//   archive          ... _yyyymmdd_hhnnss-zzz EXT     app_20240315_142501-123.log
#pragma once

#include <cstddef>
#include <string>

#include <uled/rotate_mode.h>
#include "platform/platform.h"

namespace uled::write {

// Where a ledger's files go: the parts of its file name and its rotation.
struct FileNameParts {
  const std::string& path;  // absolute, ending with the delimiter
  const std::string& base;
  const std::string& ext;   // with its dot
  TRotateMode mode;
};

// The name of the current file at `now` (rotation by `now`'s date); with
// `archive`, the archive name stamped with `now`. All date parts come from
// the one time given, so a name never mixes two periods.
void ComposeLogFileName(const FileNameParts& parts, const platform::LocalTime& now, bool archive, std::string& out);

// Whether the current file's name carries a date.
inline bool Dated(TRotateMode mode) { return mode == rmDaily || mode == rmWeekly || mode == rmMonthly; }

// The archive name of the file `file_name`, whose extension is its last
// `ext_length` characters, stamped with `now`: the stamp goes before the
// extension, as ComposeLogFileName puts it.
void ArchiveNameOf(const std::string& file_name, std::size_t ext_length, const platform::LocalTime& now,
                   std::string& out);

}  // namespace uled::write
