/*
 * Renders an event's fields and its place in the code by appending to the caller's string, so what
 * that string already holds stays. Fields go through AppendList, which cleans each key and quotes
 * text only where a reader could not otherwise tell where the value ends; numbers and booleans
 * skip that check. A null extras pointer, place or name appends nothing.
 */
#include "text/field_text.h"

#include <fmt/format.h>

#include <cstring>

namespace uled::text {

namespace {

bool KeyChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (const char ch : text) {
    // Bytes are compared unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative
    // and pass for a control character.
    const unsigned char c = static_cast<unsigned char>(ch);
    // A backslash alone asks for no quotes: a\b is written as it is, while text that also holds a
    // space is quoted and its backslash doubled.
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7F) return true;
  }
  return false;
}

void AppendQuoted(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // The array has no terminating NUL, hence the explicit length; byte 0x1B gives \x1B.
          const char e[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
          out.append(e, 4);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void AppendKey(std::string_view name, std::string& out) {
  if (name.empty()) {
    out += '_';
    return;
  }
  // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and different names
  // can end up as the same key.
  for (const char ch : name) out += KeyChar(static_cast<unsigned char>(ch)) ? ch : '_';
}

// `first` belongs to the caller and is carried from list to list, so a blank is written only
// between pairs, even when the first list is empty.
void AppendList(const detail::FieldList& list, bool& first, std::string& out) {
  for (std::size_t i = 0; i < list.size; ++i) {
    const Field& f = list.data[i];
    if (!first) out += ' ';
    first = false;
    AppendKey(f.name, out);
    out += '=';
    if (f.value.kind() == FieldValue::Kind::kText) {
      if (NeedsQuotes(f.value.text()))
        AppendQuoted(f.value.text(), out);
      else
        out.append(f.value.text().data(), f.value.text().size());
    } else {
      AppendFieldValue(f.value, out);
    }
  }
}

}  // namespace

void AppendFieldValue(const FieldValue& value, std::string& out) {
  switch (value.kind()) {
    case FieldValue::Kind::kText: out.append(value.text().data(), value.text().size()); break;
    case FieldValue::Kind::kSigned: fmt::format_to(std::back_inserter(out), "{}", value.as_signed()); break;
    case FieldValue::Kind::kUnsigned: fmt::format_to(std::back_inserter(out), "{}", value.as_unsigned()); break;
    case FieldValue::Kind::kReal: fmt::format_to(std::back_inserter(out), "{}", value.as_real()); break;
    case FieldValue::Kind::kBool: out += value.as_bool() ? "true" : "false"; break;
  }
}

void AppendFieldsText(const detail::EventExtras* extras, std::string& out) {
  if (extras == nullptr) return;
  bool first = true;
  AppendList(extras->fields, first, out);
  AppendList(extras->context, first, out);
}

std::string_view BaseName(std::string_view path) {
  // Both kinds of slash count on every platform; a path that ends in one gives an empty name.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AppendPlaceText(const detail::EventExtras* extras, std::string& out) {
  if (extras == nullptr || extras->where == nullptr || extras->where->file == nullptr) return;
  const std::string_view file = BaseName(extras->where->file);
  out.append(file.data(), file.size());
  out += ':';
  fmt::format_to(std::back_inserter(out), "{}", extras->where->line);
}

void AppendFunctionText(const detail::EventExtras* extras, std::string& out) {
  if (extras == nullptr || extras->where == nullptr || extras->where->function == nullptr) return;
  out += extras->where->function;
}

}  // namespace uled::text
