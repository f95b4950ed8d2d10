// The systemd journal's native protocol, as pure functions: an entry is a
// run of fields, each "NAME=value\n", or, for a value that holds a line
// feed (or a NUL), "NAME\n" followed by the value's length as a 64-bit
// little-endian number, the value, and "\n".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "output/output.h"

namespace uled {
namespace journal {

// The longest field name the journal takes.
constexpr std::size_t kMaxFieldName = 64;

// Appends one field; `name` must be valid (ValidFieldName).
void AppendField(std::string& out, std::string_view name, std::string_view value);

// Whether the journal takes `name` from a client: 1 to 64 characters, upper
// case ASCII letters, digits and '_', not beginning with '_' (the journal's
// own trusted fields) nor with a digit.
bool ValidFieldName(std::string_view name);

// A name of the application's (a structured field's key) made valid for the
// journal:
//  - ASCII letters are upper-cased, digits and '_' kept, every other byte
//    (a space, '-', '.', a byte of a UTF-8 sequence) becomes '_';
//  - the '_' at its start, given or made, are dropped (clients may not set
//    the journal's trusted fields, whose names begin with '_');
//  - a name that then begins with a digit, or that is one of the fields
//    the library sets itself (kOwnFields), gets the prefix "F_";
//  - the result is cut to 64 characters.
// Empty when nothing is left (the field is then not sent). Two names that
// map to the same field are both sent: the journal keeps every value of a
// field that an entry repeats.
std::string FieldName(std::string_view name);

// The fields every entry of the library carries, and those that the place
// in the code adds: names an application's field cannot take.
inline constexpr const char* kOwnFields[] = {"MESSAGE",         "PRIORITY",  "SYSLOG_IDENTIFIER",
                                             "SYSLOG_FACILITY", "TID",       "ULED_SOURCE",
                                             "CODE_FILE",       "CODE_LINE", "CODE_FUNC"};

// The fields of an entry that stay the same for every event of a
// definition: SYSLOG_FACILITY and SYSLOG_IDENTIFIER.
std::string FixedFields(int facility, std::string_view identifier);

// One event's entry: MESSAGE (the rendered line), PRIORITY (the level, 7
// for a level above 7), the definition's fixed fields, TID (the thread that
// logged) and ULED_SOURCE (the source object, when there is one), then the
// event's extra fields (AppendEventFields).
void AppendEntry(std::string& out, const output::OutLine& line, std::string_view fixed, long tid);

// The fields an event carries beyond the definition's (event.extras): the
// place in the code, CODE_FILE (the file as the compiler names it),
// CODE_LINE and CODE_FUNC, each when known; then the event's own fields and
// those of its thread's scopes, each under FieldName's name with its value
// as text (numbers as {fmt} writes them, booleans as true and false). A
// field whose name maps to nothing is left out. Nothing for an event
// without extras.
void AppendEventFields(std::string& out, const output::Event& event);

}  // namespace journal
}  // namespace uled
