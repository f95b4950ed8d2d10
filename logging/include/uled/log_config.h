// Loading the definitions from an ini-style configuration file.
//
//   [Global]            the global definition
//   [Log-NAME]          one further definition per occurrence
//   Path= FileName= Format= Rotate= Levels= SObjects= Users= Computers=
#pragma once

#include <string>
#include <vector>

namespace uled {

// Replaces every definition of LogDefs by those the file describes. A missing
// file, a directory or an empty name changes nothing. A file that exists but
// cannot be opened or read whole (a device or a pipe, say) raises
// EFileOpenError ("Cannot open file " + FileName) and the definitions in use
// stay.
void LoadLogConfig(const std::string& FileName);

// The names of the file's "Log-" sections, in the order in which
// LoadLogConfig makes their definitions (the index of TLogDefList::Items).
// Empty when the file cannot be read.
std::vector<std::string> LogSectionNames(const std::string& FileName);

// The environment variable that names the start-up configuration file in
// place of "logdef.ini" beside the executable (a relative name is taken
// against the current directory).
constexpr const char* kConfigVariable = "ULED_CONFIG";

// The start-up configuration file: the file that ULED_CONFIG names, when it
// is set and not empty, else "logdef.ini" in the executable's directory (full
// names both).
std::string DefaultLogConfigFile();

// LoadLogConfig on DefaultLogConfigFile().
void LoadDefaultLogConfig();

}  // namespace uled
