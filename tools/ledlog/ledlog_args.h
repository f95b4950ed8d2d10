// Command line of ledlog:
//   ledlog [-c CONFIG] [-l LEVEL] [-s SOURCE] [--] [MESSAGE...]
//   ledlog --check [CONFIG]
//   ledlog -h | --help | -V | --version
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <uled/ledger.h>

namespace ledlog {

struct Options {
  enum class Action { Log, Check, Help, Version };
  Action action = Action::Log;
  // The configuration file to load; empty when none was given.
  std::string config;
  uled::TLogLevel level = 6;  // INFO
  std::string source = "ledlog";
  // One event per message; none means one event per line of standard input.
  std::vector<std::string> messages;
};

// Bad arguments; what() says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments that follow the program name. Options come first:
// the first argument that is not an option, or "--", starts the messages.
// Options take their value as the next argument or attached ("-l3",
// "--level=3"). Help and version end the parsing where they stand, and so
// does --check, which takes the next argument, if any, as the configuration
// file ("--check=FILE" too). Throws
// UsageError.
Options ParseArgs(const std::vector<std::string>& args);

// A level given as a number 0 to 7 or as a level name in any case.
bool ParseLevel(const std::string& text, uled::TLogLevel& level);

std::string UsageText();
std::string VersionText();

}  // namespace ledlog
