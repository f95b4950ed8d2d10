// Opening and reading the files the follower reads, under the readers'
// shared lock, so that no trim is ever seen half done.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace uled {
namespace follow {

enum class OpenResult { Ok, Missing, Busy };

// Opens `name` for reading under the shared lock, waiting a little while a
// writer holds it: Missing when there is no such file, Busy when the lock
// stays taken.
OpenResult OpenShared(const std::string& name, platform::File& file);

// Appends file[from, to) to `out`; false on a read error or when the file
// holds less.
bool ReadRange(platform::File& file, std::int64_t from, std::int64_t to, std::string& out);

}  // namespace follow
}  // namespace uled
