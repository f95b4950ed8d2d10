#include "follow/lost_lines.h"

namespace uled {
namespace follow {

void FirstReadDoubt::FirstRead(bool archived, std::int64_t lines_from, std::int64_t total,
                               std::size_t longest_line) {
  in_doubt_ =
      !archived && lines_from == 0 && total + static_cast<std::int64_t>(longest_line) >= kSmallestTrimmedSize;
}

bool FirstReadDoubt::LaterRead(bool archived, bool in_place) {
  if (in_doubt_ && archived) {
    in_doubt_ = false;  // an archived file: no trim before the first read went unseen
  } else if (in_doubt_ && !in_place) {
    in_doubt_ = false;  // trimmed without archive: so may it have been before the first read
    return true;
  }
  return false;
}

}  // namespace follow
}  // namespace uled
