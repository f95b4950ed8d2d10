// Finding the files that a rotation renamed away from the followed name
// ("app.log" becomes "app.log.1", "app.log-20240315"): the one the follower
// was reading, to finish it, and those that no poll saw under the name, to
// read them whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "follow/shared_file.h"
#include "platform/platform.h"

namespace uled {
namespace follow {

// A name that logrotate and the like give a renamed file: the followed
// file's name and more ("app.log.1", "app.log-20240315"), not compressed.
bool IsRenamedOf(const std::string& entry, const std::string& name);

// Oldest first: a higher number is older ("app.log.2" before "app.log.1"),
// otherwise the names sort as their dates do. `prefix` is the length of the
// followed file's name, which both begin with.
bool OlderRename(const std::string& a, const std::string& b, std::size_t prefix);

// Opens the file of identity `id` among the files in `dir` whose names begin
// with `base`, the followed file's name without its extension `ext` (where a
// rotation renames it to), `path` itself left out. Names move on while
// logrotate runs ("app.log.1" becomes "app.log.2"): they are looked at newest
// first, so that a file moving one number up is looked at again under its
// next name, and the search is repeated when the file went elsewhere between
// the look and the open.
OpenResult OpenMoved(const std::string& dir, const std::string& base, const std::string& ext,
                     const std::string& path, const platform::FileId& id, platform::File& file);

// The files beside the name whose names begin with it ("app.log.1"), by
// identity: those there were at the first look, and every one read since. One
// that appears with another identity was renamed away from the name before a
// poll saw it, and is read whole.
class RenamedFiles {
 public:
  // The next look takes stock afresh: what it finds is no news.
  void Restart() { taken_ = false; }

  // Appends to `text` the whole text of each file renamed from `name` in
  // `dir` that no poll saw under the name, oldest first, and notes them as
  // seen. `last` (the file read last under the name) and `current` (the one
  // under it now; invalid when there is none) are no news either. Files
  // removed meanwhile are forgotten, but only after a listing that accounted
  // for every entry.
  void ReadUnseen(const std::string& dir, const std::string& name, const platform::FileId& last,
                  const platform::FileId& current, std::string& text);

 private:
  std::vector<platform::FileId> seen_ids_;
  bool taken_ = false;
};

}  // namespace follow
}  // namespace uled
