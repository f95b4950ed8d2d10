// Plain text work of the log follower: line boundaries, the context that
// tells the follower where it stopped reading, and the names of the archive
// files that a size-capped file's trims leave beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uled {
namespace follow {

// The most bytes of context kept from before the read position.
constexpr std::size_t kContextMax = 4096;

// The position just after the last LF in text[from, to), or `from` when there
// is none.
std::size_t EndOfLastLine(const std::string& text, std::size_t from, std::size_t to);

// The start of the last `count` lines of text[0, end), `end` being a line
// boundary; 0 when there are fewer. npos when `text` may hold too few of them
// (`complete` false: text is only the end of something longer).
std::size_t StartOfLastLines(const std::string& text, std::size_t end, std::uint64_t count, bool complete);

// The first line boundary at or after `target` in text[0, end) (0 counts as a
// boundary only when `complete`); npos when there is none to tell.
std::size_t LineStartAtOrAfter(const std::string& text, std::size_t target, std::size_t end, bool complete);

// The context kept from text[from, end): its last bytes, at most
// kContextMax, beginning at a line start when one lies in that stretch.
std::string ContextBefore(const std::string& text, std::size_t from, std::size_t end);

// Where reading goes on in `text` when the context is no longer where it was:
// the position just after the last place that holds the whole context, or
// else the end of the longest run of the context's last whole lines with
// which `text` begins (what a trim that cut into the context left of it).
// npos when neither is found.
std::size_t FindAfterContext(const std::string& text, const std::string& context);

// The length of the longest LF-ended line in text[from, to), its line end
// included; 0 when there is none.
std::size_t LongestLine(const std::string& text, std::size_t from, std::size_t to);

// The number of LF-ended lines in text[from, to).
std::uint64_t CountLines(const std::string& text, std::size_t from, std::size_t to);

// Whether `entry` (a name without directory) is an archive of the file whose
// name without directory is `base` + `ext`: base, "_yyyymmdd_hhnnss-zzz",
// ext. Letter case counts unless `ignore_case`.
bool IsArchiveOf(const std::string& entry, const std::string& base, const std::string& ext, bool ignore_case);

}  // namespace follow
}  // namespace uled
