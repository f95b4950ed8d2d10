// Writes a line into a reused string piece by piece: the string is opened up
// to its capacity once, short pieces are copied in without a library call
// each, and Finish() cuts the string to the length written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace uled {

class LineWriter {
 public:
  explicit LineWriter(std::string& line) : line_(line) { line_.resize(line_.capacity()); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void append(const char* p, std::size_t n) {
    if (n > line_.size() - length_) Grow(n);
    char* d = &line_[length_];
    if (n >= 8 && n <= 16) {  // two overlapping words
      std::memcpy(d, p, 8);
      std::memcpy(d + n - 8, p + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(d, p, 4);
      std::memcpy(d + n - 4, p + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
    } else {
      std::memcpy(d, p, n);
    }
    length_ += n;
  }
  void append(const std::string& s) { append(s.data(), s.size()); }
  void push_back(char c) {
    if (length_ == line_.size()) Grow(1);
    line_[length_++] = c;
  }
  // Cuts the string to what was written.
  void Finish() { line_.resize(length_); }

 private:
  void Grow(std::size_t n) { line_.resize(std::max(2 * line_.size(), length_ + n + 64)); }

  std::string& line_;
  std::size_t length_ = 0;
};

}  // namespace uled
