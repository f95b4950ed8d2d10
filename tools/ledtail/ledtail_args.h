// Command line of ledtail:
//   ledtail [-n N | -a] FILE
//   ledtail [-n N | -a] -c CONFIG [SECTION]
//   ledtail -h | --help | -V | --version
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledtail {

struct Options {
  enum class Action { Follow, Help, Version };
  Action action = Action::Follow;
  std::uint64_t lines = 10;  // the last lines shown first
  bool all = false;          // -a: the whole file first
  std::string file;          // the file to follow, or
  std::string config;        // the configuration whose definition's file to follow
  std::string section;       // that definition's section; empty: the default
};

// Bad arguments; what() says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments that follow the program name. Throws UsageError.
Options ParseArgs(const std::vector<std::string>& args);

// `text` (whole lines, as read) made safe for a terminal: control
// characters that a terminal acts on are shown as \r, \n or \xNN instead,
// so that a line cannot move the cursor, clear the screen or retitle the
// window. Tabs and the line ends (CR LF) stay; so does every other
// byte, UTF-8 included, except the UTF-8 forms of the C1 controls U+0080 to
// U+009F (shown as \xC2\xNN).
std::string EscapeForTerminal(const std::string& text);

std::string UsageText();
std::string VersionText();

}  // namespace ledtail
