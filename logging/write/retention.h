// Retention: removing a ledger's older dated files and archives, so that a
// set number of the newest stay.
//
// Only names that the ledger's own name pattern makes are ever candidates:
// the base name, the stamp of the mode with valid digits, the extension,
// nothing else ("app20240315.log" for daily rotation of app.log, never
// "app20240315.log.bak", "app-old.log" or "app2024031.log").
//
//   daily    BASE yyyymmdd EXT          weekly   BASE yyyymm W EXT (W 1..5)
//   monthly  BASE yyyymm EXT            archive  BASE _yyyymmdd_hhnnss-zzz EXT
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <uled/rotate_mode.h>
#include "platform/platform.h"
#include "write/file_names.h"

namespace uled::write {

// Which of `names` (entries of one directory) are to be removed so that the
// `keep` newest files of the pattern remain: dated files of `mode` (rmDaily,
// rmWeekly, rmMonthly) or, with `archives`, the archives of the file. Newest
// by the stamp in the name. `current`, the name being written now, is never
// removed and counts as one of the kept ones, whether it exists yet or not.
// Nothing is removed when `keep` is 0 or less.
std::vector<std::string> SelectForRemoval(const std::vector<std::string>& names, const std::string& base,
                                          const std::string& ext, TRotateMode mode, bool archives,
                                          const std::string& current, int keep);

// Removes the dated files of the name `parts` beyond the `keep` newest,
// keeping `current_file`, the full name of the file written now.
void RemoveOldDatedFiles(const FileNameParts& parts, int keep, const std::string& current_file);

// Removes archives of `file_name` (whose extension is its last `ext_length`
// characters) beyond the `keep` newest; `newest` (the archive just made)
// always stays.
void RemoveOldArchives(const std::string& file_name, std::size_t ext_length, const std::string& newest,
                       int keep);

// Whether `period` is later than any that `latest` has seen, making it the
// latest: true for exactly one caller per new period.
bool StartsPeriod(std::atomic<int>& latest, int period);

// A number that grows with the period of a dated file name at `now`
// (yyyymmdd, yyyymmW or yyyymm); 0 for other modes.
int PeriodKey(TRotateMode mode, const platform::LocalTime& now);

}  // namespace uled::write
