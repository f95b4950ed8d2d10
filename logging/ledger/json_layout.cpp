/*
 * Renders one event as a single JSON object at the end of the caller's string, keeping what the
 * string already held and adding no line break. The fixed keys come first in a set order; source
 * location and a nested "fields" object follow only when extras supply them.
 */
#include "ledger/json_layout.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "text/field_text.h"
#include "text/json_text.h"

namespace uled::ledger {

namespace {

// The offset counts minutes. The sign is printed apart from the magnitude, since dividing a
// negative offset would put a minus in both parts: -330 gives "-05:30".
void AppendTime(const platform::LocalTime& t, std::string& out) {
  const int offset = t.utc_offset;
  const int magnitude = std::abs(offset);
  fmt::format_to(std::back_inserter(out), "\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{:03}{}{:02}:{:02}\"", t.year,
                 t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.microsecond, offset < 0 ? '-' : '+',
                 magnitude / 60, magnitude % 60);
}

// Looks only at entries before end, so passing an entry's own index asks whether its name came
// earlier.
bool Named(const detail::FieldList& list, std::size_t end, std::string_view name) {
  for (std::size_t i = 0; i < end; ++i)
    if (list.data[i].name == name) return true;
  return false;
}

void AppendFields(const detail::EventExtras& extras, std::string& out) {
  if (extras.fields.size == 0 && extras.context.size == 0) return;
  out += ",\"fields\":{";
  bool first = true;
  auto add = [&out, &first](const Field& f) {
    if (!first) out += ',';
    first = false;
    text::AppendJsonString(f.name, out);
    out += ':';
    text::AppendJsonValue(f.value, out);
  };
  // The first use of a name wins, and event fields beat context, so keys stay unique: fields a=1,
  // a=2 with context a=3, b=4 give {"a":1,"b":4}.
  for (std::size_t i = 0; i < extras.fields.size; ++i)
    if (!Named(extras.fields, i, extras.fields.data[i].name)) add(extras.fields.data[i]);
  for (std::size_t i = 0; i < extras.context.size; ++i) {
    const Field& f = extras.context.data[i];
    if (!Named(extras.fields, extras.fields.size, f.name) && !Named(extras.context, i, f.name)) add(f);
  }
  out += '}';
}

}  // namespace

void AppendJsonLine(const TLedger& l, TLogLevel level, std::string_view sobject, std::string_view msg,
                    const detail::EventExtras* extras, const platform::LocalTime& when, std::string& out) {
  out += "{\"time\":";
  AppendTime(when, out);
  fmt::format_to(std::back_inserter(out), ",\"level\":{},\"level_name\":", level);
  // Levels above 7 have no name, so 9 gives "level_name":"9", still a string.
  if (level < 8)
    text::AppendJsonString(LevelNames[level], out);
  else
    text::AppendJsonString(std::to_string(level), out);
  out += ",\"source\":";
  text::AppendJsonString(sobject, out);
  out += ",\"user\":";
  text::AppendJsonString(l.UserName, out);
  out += ",\"computer\":";
  text::AppendJsonString(l.ComputerName, out);
  out += ",\"message\":";
  text::AppendJsonString(msg, out);
  if (extras != nullptr) {
    if (const SourceLocation* where = extras->where) {
      if (where->file != nullptr) {
        out += ",\"file\":";
        text::AppendJsonString(text::BaseName(where->file), out);
        fmt::format_to(std::back_inserter(out), ",\"line\":{}", where->line);
      }
      if (where->function != nullptr) {
        out += ",\"function\":";
        text::AppendJsonString(where->function, out);
      }
    }
    AppendFields(*extras, out);
  }
  out += '}';
}

}  // namespace uled::ledger
