#include "follow/renamed_files.h"

#include <algorithm>
#include <utility>

namespace uled {
namespace follow {

bool IsRenamedOf(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() || entry.compare(0, name.size(), name) != 0) return false;
  for (const char* packed : {".gz", ".bz2", ".xz", ".zst", ".Z", ".lz4", ".zip"}) {
    const std::size_t n = std::char_traits<char>::length(packed);
    if (entry.size() >= n && entry.compare(entry.size() - n, n, packed) == 0) return false;
  }
  return true;
}

bool OlderRename(const std::string& a, const std::string& b, std::size_t prefix) {
  auto number = [prefix](const std::string& s) -> long long {
    if (s.size() <= prefix + 1 || s[prefix] != '.') return -1;
    long long n = 0;
    for (std::size_t i = prefix + 1; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9' || n > 1000000000) return -1;
      n = n * 10 + (s[i] - '0');
    }
    return n;
  };
  const long long x = number(a), y = number(b);
  if (x >= 0 && y >= 0) return x > y;
  return a < b;
}

OpenResult OpenMoved(const std::string& dir, const std::string& base, const std::string& ext,
                     const std::string& path, const platform::FileId& id, platform::File& file) {
  const std::string name = base + ext;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<std::string> entries;
    for (const std::string& entry : platform::ListDirectory(dir))
      if (entry.compare(0, base.size(), base) == 0 && dir + entry != path) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [&name](const std::string& a, const std::string& b) { return OlderRename(b, a, name.size()); });
    for (const std::string& entry : entries) {
      if (platform::IdentityOf(dir + entry) != id) continue;
      const OpenResult opened = OpenShared(dir + entry, file);
      if (opened != OpenResult::Ok) return opened;
      if (file.Identity() == id) return OpenResult::Ok;
      file.Close();
      break;  // renamed again meanwhile: look again
    }
  }
  return OpenResult::Missing;
}

void RenamedFiles::ReadUnseen(const std::string& dir, const std::string& name, const platform::FileId& last,
                              const platform::FileId& current, std::string& text_out) {
  auto names = [&dir, &name] {
    std::vector<std::string> found;
    for (const std::string& entry : platform::ListDirectory(dir))
      if (IsRenamedOf(entry, name)) found.push_back(entry);
    // Newest first: while logrotate moves every file one number up, each
    // file is then looked at again under its next name, never passed over.
    std::sort(found.begin(), found.end(),
              [&name](const std::string& a, const std::string& b) { return OlderRename(b, a, name.size()); });
    return found;
  };
  auto list = [&dir, &names] {
    std::vector<std::pair<std::string, platform::FileId>> present;
    for (const std::string& entry : names()) present.emplace_back(entry, platform::IdentityOf(dir + entry));
    return present;
  };
  const auto present = list();
  std::vector<platform::FileId> seen;
  std::vector<std::pair<std::string, platform::FileId>> unseen;
  // Whether the look accounted for every file: no name came or went while
  // it looked (a rename to a new number would hide a file from it).
  std::vector<std::string> before;
  for (const auto& p : present) before.push_back(p.first);
  bool clean = before == names();
  for (const auto& [entry, id] : present) {
    if (!id.valid) {
      clean = false;  // renamed between the listing and the look: the next poll sees it
      continue;
    }
    const bool known =
        id == last || id == current || std::find(seen_ids_.begin(), seen_ids_.end(), id) != seen_ids_.end();
    if (taken_ && !known)
      unseen.emplace_back(entry, id);
    else
      seen.push_back(id);
  }
  std::sort(unseen.begin(), unseen.end(),
            [&name](const auto& a, const auto& b) { return OlderRename(a.first, b.first, name.size()); });
  for (const auto& [entry, id] : unseen) {
    // Names move on while logrotate runs ("app.log.1" becomes "app.log.2"
    // and the next file takes its name): only the file of that identity is
    // read, wherever it went meanwhile; one not found is tried again at the
    // next poll.
    platform::File file;
    bool found = OpenShared(dir + entry, file) == OpenResult::Ok && file.Identity() == id;
    for (const auto& [moved, moved_id] : found ? decltype(present)() : list()) {
      if (moved_id != id) continue;
      file.Close();
      found = OpenShared(dir + moved, file) == OpenResult::Ok && file.Identity() == id;
      break;
    }
    if (!found) continue;
    const std::int64_t size = file.Size();
    std::string text;
    if (size > 0 && !ReadRange(file, 0, size, text)) continue;
    text_out += text;
    seen.push_back(id);
  }
  if (current.valid) seen.push_back(current);
  // Files removed meanwhile are forgotten, but only after a listing that
  // accounted for every entry.
  if (!clean)
    for (const platform::FileId& id : seen_ids_)
      if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  seen_ids_.swap(seen);
  taken_ = true;
}

}  // namespace follow
}  // namespace uled
