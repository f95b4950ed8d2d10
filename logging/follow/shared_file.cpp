/*
 * Opens files with retries while the entry exists, and reads byte ranges all or nothing.
 */
#include "follow/shared_file.h"

#include <chrono>
#include <thread>

namespace uled {
namespace follow {

namespace {

// A writer holds its lock only while it appends one line; wait that long.
constexpr int kLockTries = 200;
// 200 tries with 500 microseconds each pause for at least 100 ms before Busy.
constexpr auto kLockPause = std::chrono::microseconds(500);

}  // namespace

OpenResult OpenShared(const std::string& name, platform::File& file) {
  for (int i = 0; i < kLockTries; ++i) {
    if (file.Open(name.c_str(), platform::ShareMode::ReadShared)) return OpenResult::Ok;
    // The failed open gives no reason here: an existing file counts as locked and is retried.
    const platform::EntryInfo entry = platform::LookupEntry(name.c_str());
    if (!entry.found || entry.is_directory) return OpenResult::Missing;
    std::this_thread::sleep_for(kLockPause);
  }
  return OpenResult::Busy;
}

bool ReadRange(platform::File& file, std::int64_t from, std::int64_t to, std::string& out) {
  // Keeps a negative length from becoming a huge size_t.
  if (to <= from) return true;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(to - from));
  if (file.ReadAt(from, &out[at], static_cast<std::size_t>(to - from)) != to - from) {
    // Drops the partial bytes, leaving the caller's earlier text.
    out.resize(at);
    return false;
  }
  return true;
}

}  // namespace follow
}  // namespace uled
