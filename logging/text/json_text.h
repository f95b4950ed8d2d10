// JSON text (RFC 8259) for JSON-lines files: strings escaped, invalid UTF-8
// replaced, numbers that read back as they were.
#pragma once

#include <string>
#include <string_view>

#include <uled/fields.h>

namespace uled::text {

// Appends `text` as a JSON string, quotes included: `"` and `\` escaped,
// control characters as \n, \r, \t, \b, \f or \u00XX, and every byte that
// is not part of well-formed UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string_view text, std::string& out);

// Appends a field's value with its type: integers and finite numbers as
// JSON numbers, booleans as true or false, text as a string. A number
// JSON has no form for (NaN, infinity) becomes the string {fmt} writes.
void AppendJsonValue(const FieldValue& value, std::string& out);

}  // namespace uled::text
