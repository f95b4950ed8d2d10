// The text of an event's fields and of its place in the code, as the line
// pattern's %K, %F and %N render them:
//
//   %K   order_id=4711 amount=12.5 paid=true note="two words" q="say \"hi\""
//   %F   orders.cpp:42          (the file's name without its directory)
//   %N   PayOrder
//
// %K follows logfmt's convention: `key=value` pairs separated by a space; a
// value is quoted when it is empty or holds a space, `=`, `"` or a control
// character, and inside quotes `"` and `\` are escaped with a backslash,
// line feed, carriage return and tab as \n \r \t, other control characters
// as \xNN. A key's characters other than letters, digits, `_`, `-` and `.`
// become `_` (an empty key is `_`). Numbers are written as {fmt} writes
// them, so that they read back exactly; booleans as true and false.
#pragma once

#include <string>
#include <string_view>

#include <uled/fields.h>

namespace uled::text {

// Appends the fields of `extras` (the event's own, then its scopes') to
// `out`, as %K renders them.
void AppendFieldsText(const detail::EventExtras* extras, std::string& out);
// Appends `file:line` of the place in the code (the file's name without its
// directory), or nothing when unknown.
void AppendPlaceText(const detail::EventExtras* extras, std::string& out);
// Appends the function of the place in the code, or nothing when unknown.
void AppendFunctionText(const detail::EventExtras* extras, std::string& out);

// A field's value as text: numbers as {fmt} writes them, booleans as true
// and false, text as it is.
void AppendFieldValue(const FieldValue& value, std::string& out);

// The file's name without its directory.
std::string_view BaseName(std::string_view path);

}  // namespace uled::text
