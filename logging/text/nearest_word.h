// The likely word behind a slip of the keyboard: for messages that say "did
// you mean ...?".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace uled::text {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn `a` into `b`, ignoring ASCII case.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The candidate closest to `word` when one is close enough to be a likely
// slip: at most one edit in short words, two in longer ones, or one word
// the start of the other ("WARNING" for "WARN"). Of equally close ones, the
// first; empty when none is close.
std::string NearestWord(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean WORD?", or nothing for an empty word.
std::string DidYouMean(const std::string& nearest);

}  // namespace uled::text
