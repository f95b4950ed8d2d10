// Whether lines of a followed file may have been lost before their first
// read.
//
// A file first seen after the follower started is read from its start. It
// may have been cut before that first read: a trim leaves the newest lines
// under nine tenths of the cap, and no cap is below 1024 bytes, so a file
// that holds less than that much, less the longest line (which stands in for
// the line the cut went through), has certainly not been cut. A larger one
// with no archive beside it is in doubt until the first trim the follower
// sees: one that makes an archive shows that the file is archived, so an
// earlier trim would have left an archive too; one without shows that an
// earlier trim may have left nothing, and the doubt is reported as a loss
// of unknown size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uled {
namespace follow {

// What a trim leaves of a file under the smallest cap (1024 bytes): less
// than nine tenths of it.
constexpr std::int64_t kSmallestTrimmedSize = 922;

class FirstReadDoubt {
 public:
  // The first read of a file: `archived` when new archives were read before
  // it, `lines_from` where in the joined text (the new archives, then the
  // file; `total` bytes) the lines read began, `longest_line` the length of
  // the longest of them.
  void FirstRead(bool archived, std::int64_t lines_from, std::int64_t total, std::size_t longest_line);

  // A later read of the same file: `archived` when a trim moved lines into an
  // archive since, `in_place` when nothing was cut since. True when a trim
  // without archive showed that lines may have been lost before the first
  // read: a loss of unknown size, told once.
  bool LaterRead(bool archived, bool in_place);

  bool InDoubt() const { return in_doubt_; }

 private:
  bool in_doubt_ = false;
};

}  // namespace follow
}  // namespace uled
