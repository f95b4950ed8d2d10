/*
 * Escapes into one per-thread string, so each call overwrites the previous result.
 */
#include "text/escape_text.h"

#include <string>

namespace uled::text {

std::string_view EscapedText(std::string_view text) {
  thread_local std::string escaped;
  escaped.clear();
  AppendEscaped(escaped, text);
  return escaped;
}

}  // namespace uled::text
