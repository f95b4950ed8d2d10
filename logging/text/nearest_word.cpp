/*
 * Scores each candidate against a word with a table of edit counts and picks the lowest score
 * within a limit that depends on length; the result, possibly empty, can go straight into the
 * message suffix.
 */
#include "text/nearest_word.h"

#include <algorithm>

#include "text/ascii.h"

namespace uled::text {

std::size_t EditDistance(const std::string& a_text, const std::string& b_text) {
  const std::string a = UpperAscii(a_text), b = UpperAscii(b_text);
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Swapped neighbours cost one edit instead of two substitutions: "WRAN" to "WARN" gives 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string NearestWord(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // One above the largest distance allowed, 2; the strict comparison below then keeps the first of
  // equals.
  std::size_t best_distance = 3;
  const std::string upper = UpperAscii(word);
  for (const std::string& c : candidates) {
    const std::string cu = UpperAscii(c);
    std::size_t d = EditDistance(word, c);
    const std::size_t shorter = std::min(upper.size(), cu.size());
    // "WARNING" against "WARN" takes 3 edits, lowered to 1 to pass the limit for a shorter length
    // of 4; an exact match stays 0.
    if (shorter >= 3 && upper.compare(0, shorter, cu, 0, shorter) == 0) d = std::min<std::size_t>(d, 1);
    const std::size_t allowed = std::min(upper.size(), cu.size()) <= 4 ? 1 : 2;
    if (d <= allowed && d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

std::string DidYouMean(const std::string& nearest) {
  return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
}

}  // namespace uled::text
