#include "follow/follow_text.h"

#include "text/archive_stamp.h"
#include "text/ascii.h"

#include <algorithm>
#include <functional>

namespace uled {
namespace follow {

std::size_t EndOfLastLine(const std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t i = to; i > from; --i)
    if (text[i - 1] == '\n') return i;
  return from;
}

std::size_t StartOfLastLines(const std::string& text, std::size_t end, std::uint64_t count, bool complete) {
  std::size_t start = end;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (start == 0) return complete ? 0 : std::string::npos;
    // Step over the LF that ends the line before `start`, then back to the
    // LF before that line.
    std::size_t i = start - 1;
    while (i > 0 && text[i - 1] != '\n') --i;
    if (i == 0 && !complete) return std::string::npos;
    start = i;
  }
  return start;
}

std::size_t LineStartAtOrAfter(const std::string& text, std::size_t target, std::size_t end, bool complete) {
  if (target == 0) return complete ? 0 : std::string::npos;
  for (std::size_t i = target - 1; i < end; ++i)
    if (text[i] == '\n') return i + 1;
  return end;
}

std::string ContextBefore(const std::string& text, std::size_t from, std::size_t end) {
  if (end <= from) return std::string();
  std::size_t start = end - std::min(end - from, kContextMax);
  if (start > from && text[start - 1] != '\n') {
    // Begin at the next line start, if the stretch holds one before its
    // last line.
    for (std::size_t i = start; i + 1 < end; ++i) {
      if (text[i] == '\n') {
        start = i + 1;
        break;
      }
    }
  }
  return text.substr(start, end - start);
}

std::size_t FindAfterContext(const std::string& text, const std::string& context) {
  if (context.empty()) return std::string::npos;
  // The last place: the first in the text read backwards. A Horspool search
  // skips ahead by up to the context's length at each look.
  const auto found = std::search(text.rbegin(), text.rend(),
                                 std::boyer_moore_horspool_searcher<std::string::const_reverse_iterator>(
                                     context.rbegin(), context.rend()));
  if (found != text.rend()) return static_cast<std::size_t>(text.rend() - found);
  for (std::size_t i = 0; i + 1 < context.size(); ++i) {
    if (context[i] != '\n') continue;
    const std::size_t len = context.size() - (i + 1);
    if (text.compare(0, len, context, i + 1, len) == 0) return len;
  }
  return std::string::npos;
}

std::size_t LongestLine(const std::string& text, std::size_t from, std::size_t to) {
  std::size_t longest = 0;
  for (std::size_t start = from; start < to;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos || lf >= to) break;
    longest = std::max(longest, lf + 1 - start);
    start = lf + 1;
  }
  return longest;
}

std::uint64_t CountLines(const std::string& text, std::size_t from, std::size_t to) {
  return static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                               text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
}

namespace {

bool SameText(const std::string& a, std::size_t at, const std::string& b, bool ignore_case) {
  if (a.size() < at + b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[at + i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y && !(ignore_case && text::LowerAscii(x) == text::LowerAscii(y))) return false;
  }
  return true;
}

}  // namespace

bool IsArchiveOf(const std::string& entry, const std::string& base, const std::string& ext,
                 bool ignore_case) {
  if (entry.size() != base.size() + text::kArchiveStampSize + ext.size()) return false;
  if (!SameText(entry, 0, base, ignore_case) ||
      !SameText(entry, base.size() + text::kArchiveStampSize, ext, ignore_case))
    return false;
  // The stamp's shape with any digits: a name of this form beside the file
  // is taken for one of its archives.
  text::ArchiveStamp stamp;
  return text::ReadArchiveStamp(std::string_view(entry).substr(base.size(), text::kArchiveStampSize), stamp);
}

}  // namespace follow
}  // namespace uled
