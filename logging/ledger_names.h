// Composing the names of a ledger's files at a given moment, for writers
// that take the time apart from the write.
#pragma once

#include <cstddef>
#include <string>

#include <uled/ledger.h>
#include "platform.h"

namespace uled {

// The name of `ledger`'s current file at `now` (rotation by `now`'s date);
// with `archive`, the archive name stamped with `now`.
void ComposeLogFileName(const TLedger& ledger, const platform::LocalTime& now, bool archive, std::string& out);

// The archive name of the file `fileName`, whose extension is its last
// `extLength` characters, stamped with `now`: the stamp goes before the
// extension, as ComposeLogFileName puts it.
void ArchiveNameOf(const std::string& fileName, std::size_t extLength, const platform::LocalTime& now,
                   std::string& out);

// The time shown by the time field of the line that the calling thread
// rendered last, if it had one; each line's time is handed out once.
bool TakeRenderTime(platform::LocalTime& Out);

}  // namespace uled
