/*
 * Turns a log event into the bytes of one journal entry by appending to the caller's string.
 * AppendEntry writes the line's own fields and the text prepared by FixedFields, then
 * AppendEventFields adds the place in the code and the application's fields, whose names go
 * through FieldName before AppendField frames them. No state is kept between calls.
 */
#include "output/journal/journal_fields.h"

#include <cstdint>

#include "text/field_text.h"

namespace uled {
namespace journal {

namespace {

void AppendNumber(std::string& out, long value) {
  char digits[24];
  std::size_t n = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic is defined even for the lowest long, where -value would
  // overflow.
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  // The body runs at least once, so 0 gives "0". Digits come lowest first (42 is stored as '2',
  // '4') and the last loop reverses them.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) out += '-';
  while (n > 0) out += digits[--n];
}

// Each field of `list` under its journal name, its value as text; a field
// whose name maps to nothing is left out.
void AppendFieldList(std::string& out, const uled::detail::FieldList& list, std::string& value) {
  for (std::size_t i = 0; i < list.size; ++i) {
    const Field& f = list.data[i];
    const std::string name = FieldName(f.name);
    if (name.empty()) continue;
    value.clear();
    text::AppendFieldValue(f.value, value);
    AppendField(out, name, value);
  }
}

bool IsOwnField(std::string_view name) {
  for (const char* own : kOwnFields)
    if (name == own) return true;
  return false;
}

}  // namespace

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name.data(), name.size());
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  if (value.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos) {
    out += '=';
    out.append(value.data(), value.size());
    out += '\n';
    return;
  }
  out += '\n';
  std::uint64_t length = value.size();
  // Shifting gives the low byte first on a machine of either byte order: a length of 300 is sent
  // as 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>(length & 0xff);
    length >>= 8;
  }
  out.append(value.data(), value.size());
  out += '\n';
}

bool ValidFieldName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFieldName) return false;
  if (name[0] == '_' || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string FieldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += c;
    else if (!out.empty())  // '_' and the bytes mapped to it, past the leading ones
      out += '_';
  }
  if (out.empty()) return out;
  // Tested on the mapped name, so a disguised own name is caught too: "_message" becomes MESSAGE,
  // then F_MESSAGE; "2nd" becomes F_2ND.
  if ((out[0] >= '0' && out[0] <= '9') || IsOwnField(out)) out.insert(0, "F_");
  // Cutting after the prefix is added makes "F_" count towards the limit.
  if (out.size() > kMaxFieldName) out.resize(kMaxFieldName);
  return out;
}

std::string FixedFields(int facility, std::string_view identifier) {
  std::string out;
  out += "SYSLOG_FACILITY=";
  AppendNumber(out, facility);
  out += '\n';
  AppendField(out, "SYSLOG_IDENTIFIER", identifier);
  return out;
}

void AppendEntry(std::string& out, const output::OutLine& line, std::string_view fixed, long tid) {
  AppendField(out, "MESSAGE", line.text);
  out += "PRIORITY=";
  // The cap keeps the priority a single digit: level 9 is sent as 7.
  out += static_cast<char>('0' + (line.event.level > 7 ? 7 : line.event.level));
  out += '\n';
  // Copied as it is, so `fixed` must hold complete fields, each with its closing line feed, as
  // FixedFields builds them.
  out.append(fixed.data(), fixed.size());
  out += "TID=";
  AppendNumber(out, tid);
  out += '\n';
  if (!line.event.sobject.empty()) AppendField(out, "ULED_SOURCE", line.event.sobject);
  AppendEventFields(out, line.event);
}

void AppendEventFields(std::string& out, const output::Event& event) {
  const uled::detail::EventExtras* extras = event.extras;
  if (extras == nullptr) return;
  if (const SourceLocation* where = extras->where) {
    if (where->file != nullptr && *where->file != '\0') AppendField(out, "CODE_FILE", where->file);
    if (where->line != 0) {
      out += "CODE_LINE=";
      AppendNumber(out, static_cast<long>(where->line));
      out += '\n';
    }
    if (where->function != nullptr && *where->function != '\0')
      AppendField(out, "CODE_FUNC", where->function);
  }
  std::string value;  // one field's value as text, reused
  AppendFieldList(out, extras->fields, value);
  AppendFieldList(out, extras->context, value);
}

}  // namespace journal
}  // namespace uled
