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

std::string UsageText();
std::string VersionText();

}  // namespace ledtail
