// The back-off of archiving once an archive could not be made: the head of
// the file then stays in it, and no new trim is tried before the steady clock
// reaches `retry_at` (ns) unless the file reaches `retry_size` bytes. The
// wait is 1 s after the first failure and doubles with each one, up to 30 s;
// all zero while archives are made.
#pragma once

#include <cstdint>

namespace uled::write {

struct ArchiveBackoff {
  std::int64_t retry_at = 0;
  std::int64_t retry_size = 0;
  std::int64_t delay = 0;
  // Whether a trim of a file of `size` bytes is due.
  bool Due(std::int64_t size) const;
  void Failed(std::int64_t size, std::int32_t max_size);
};

}  // namespace uled::write
