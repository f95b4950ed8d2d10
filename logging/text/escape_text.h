// Control characters written as text, for a definition with EscapeControl:
// a message or source object that holds a CR or LF must not start a line of
// its own in the file, nor send a terminal's escape sequences to whoever
// reads the file there.
//
//   CR -> \r    LF -> \n    \ -> \\    other bytes 0x00-0x1F and 0x7F -> \xNN
//
// Everything else, UTF-8 included, is kept as it is. The backslash is
// escaped too, so that a "\n" written by the escape tells itself from one
// that the message held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uled::text {

inline bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

// Appends `text` to `out` (anything with append(const char*, size_t)) with
// the escapes above. Runs of plain bytes are appended in one piece.
template <class Out>
void AppendEscaped(Out& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!NeedsEscape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    char e[4] = {'\\', 0, 0, 0};
    std::size_t n = 2;
    switch (c) {
      case '\r': e[1] = 'r'; break;
      case '\n': e[1] = 'n'; break;
      case '\\': e[1] = '\\'; break;
      default:
        e[1] = 'x';
        e[2] = kHex[c >> 4];
        e[3] = kHex[c & 0xF];
        n = 4;
    }
    out.append(e, n);
  }
  out.append(text.data() + run, text.size() - run);
}

// `text` with the escapes above, in a buffer of the calling thread (valid
// until its next call). Out of line: a caller's writer never has its
// address taken for it, and stays in registers on the usual path.
std::string_view EscapedText(std::string_view text);

// Appends `text` to `out` with the escapes above when `escape` (a ledger's
// EscapeControl), as given otherwise.
template <class Out>
inline void AppendFieldText(Out& out, std::string_view text, bool escape) {
  if (escape) text = EscapedText(text);
  out.append(text.data(), text.size());
}

}  // namespace uled::text
