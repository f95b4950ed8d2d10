// Finding mistakes in a configuration file before they cost any logs.
//
// Loading a configuration is lenient: an unknown key is ignored, an unknown
// level name matches no event, a Rotate value that is neither a mode nor a
// number means no cap. CheckLogConfig reads the same file the same way and
// says, in plain words, where it would not do what it seems to say.
//
//   for (const uled::ConfigFinding& f : uled::CheckLogConfig("logdef.ini"))
//     std::cerr << f.Text() << '\n';   // logdef.ini:3: unknown key "Levle" ...
#pragma once

#include <string>
#include <vector>

namespace uled {

struct ConfigFinding {
  std::string file;     // the file as it was named
  int line = 0;         // from 1; 0 when it is about the whole file
  std::string section;  // the section it is in, empty before the first
  std::string key;      // the key, as written, or empty
  std::string value;    // the key's value, or the line's text when it has no key
  std::string message;  // what is wrong and what the library makes of it

  // "FILE:LINE: message", or "FILE: message" without a line.
  std::string Text() const;
};

// The findings for the configuration file `file_name`, in line order (those
// about the whole file first). A file that cannot be read is one finding with
// the system's reason. Checking reads the file and probes whether each
// definition's log file could be written, leaving nothing behind; it changes
// no definition.
std::vector<ConfigFinding> CheckLogConfig(const std::string& file_name);

// The same for configuration text already in memory; `file_name` names it in
// the findings, and relative paths are taken against the current directory.
std::vector<ConfigFinding> CheckLogConfigText(const std::string& text, const std::string& file_name);

}  // namespace uled
