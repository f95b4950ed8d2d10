// Writes a line into a reused string piece by piece: the string is opened up
// to its capacity (once, for a string that stays open), pieces are copied in
// through a plain pointer, and Finish() cuts the string to the length
// written, or Length() tells it for a string left open.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace uled::text {

class LineWriter {
 public:
  explicit LineWriter(std::string& line) : line_(line) {
    if (line_.size() < line_.capacity()) line_.resize(line_.capacity());
    data_ = &line_[0];
    room_ = line_.size();
  }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void append(const char* p, std::size_t n) {
    if (n > room_ - length_) Grow(n);
    char* d = data_ + length_;
    if (n <= 16) {
      if (n >= 8) {  // two overlapping words
        std::memcpy(d, p, 8);
        std::memcpy(d + n - 8, p + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(d, p, 4);
        std::memcpy(d + n - 4, p + n - 4, 4);
      } else if (n != 0) {  // 1 to 3: first, middle and last byte
        d[0] = p[0];
        d[n / 2] = p[n / 2];
        d[n - 1] = p[n - 1];
      }
    } else {
      std::memcpy(d, p, n);
    }
    length_ += n;
  }
  void append(const std::string& s) { append(s.data(), s.size()); }
  void push_back(char c) {
    if (length_ == room_) Grow(1);
    data_[length_++] = c;
  }
  // The length written so far.
  std::size_t Length() const { return length_; }
  // Cuts the string to what was written.
  void Finish() { line_.resize(length_); }

 private:
  void Grow(std::size_t n) {
    line_.resize(std::max(2 * line_.size(), length_ + n + 64));
    line_.resize(line_.capacity());
    data_ = &line_[0];
    room_ = line_.size();
  }

  std::string& line_;
  char* data_;
  std::size_t room_;
  std::size_t length_ = 0;
};

}  // namespace uled::text
