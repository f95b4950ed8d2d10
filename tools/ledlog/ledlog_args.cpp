/*
 * Turns the arguments of ledlog into an Options value and supplies its help and version texts.
 * ParseArgs reads from left to right, finds each option that takes a value in one table, and has
 * Apply store the value, with ParseLevel reading levels. Options end at "--" or at the first
 * message, while help, version and check end the parsing at once. A repeated option overwrites the
 * earlier one, and bad input leaves by a UsageError exception.
 */
#include "ledlog_args.h"

#include <uled/version.h>

#include <uled/log_def.h>
#include <uled/name_list.h>

namespace ledlog {

namespace {

// The member pointer lets Apply store any text option without knowing which one it is.
struct ValueOption {
  char short_name;
  const char* long_name;
  std::string Options::*field;  // nullptr for the level
};

// The configuration must stay first: --check applies kOptions[0] to its file name.
const ValueOption kOptions[] = {
    {'c', "config", &Options::config},
    {'l', "level", nullptr},
    {'s', "source", &Options::source},
};

const ValueOption* FindShort(char c) {
  for (const ValueOption& o : kOptions)
    if (o.short_name == c) return &o;
  return nullptr;
}

// Names must match in full and in case, so --conf is unknown. Returns nullptr when nothing
// matches.
const ValueOption* FindLong(const std::string& name) {
  for (const ValueOption& o : kOptions)
    if (name == o.long_name) return &o;
  return nullptr;
}

void Apply(const ValueOption& option, const std::string& value, Options& options) {
  if (option.field == nullptr) {
    if (!ParseLevel(value, options.level)) throw UsageError("bad level '" + value + "'");
    return;
  }
  // Only the configuration name may not be empty; an empty source is accepted.
  if (option.field == &Options::config && value.empty()) throw UsageError("empty configuration file name");
  options.*option.field = value;
}

}  // namespace

// Leaves level untouched when it returns false. A number is one digit from 0 to 7, so "06" is not
// taken as one.
bool ParseLevel(const std::string& text, uled::TLogLevel& level) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') {
    level = static_cast<uled::TLogLevel>(text[0] - '0');
    return true;
  }
  // The position in LevelNames is the level itself, so the order of that list matters.
  for (int i = 0; i < 8; ++i) {
    if (uled::TNameList::Compare(text, uled::LevelNames[i]) == 0) {
      level = static_cast<uled::TLogLevel>(i);
      return true;
    }
  }
  // The other names that logger(1) takes.
  static const struct {
    const char* name;
    uled::TLogLevel level;
  } kAliases[] = {{"panic", 0}, {"error", 3}, {"warning", 4}};
  for (const auto& alias : kAliases) {
    if (uled::TNameList::Compare(text, alias.name) == 0) {
      level = alias.level;
      return true;
    }
  }
  return false;
}

// For example, -l 3 -s app hi there gives level 3, source app and the messages "hi" and "there".
Options ParseArgs(const std::vector<std::string>& args) {
  Options options;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // An empty argument is a message too, and options after the first message are not looked at.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first message ("-" alone is one)

    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      // For --level=3 the sign is at 7, and 5 characters from 2 on give "level". Only the first =
      // splits, so a value may contain more of them.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (name == "check") {
        options.action = Options::Action::Check;
        // The file may follow = or be the next argument; without one, a configuration set by an
        // earlier -c stays. Anything beyond that is an error, as in --check a b.
        std::size_t rest = i + 1;  // the arguments after --check
        if (eq != std::string::npos)
          Apply(kOptions[0], arg.substr(eq + 1), options);
        else if (rest < args.size())
          Apply(kOptions[0], args[rest++], options);
        if (rest < args.size()) throw UsageError("--check takes one configuration file");
        return options;
      }
      // Only the bare words count: --help=x goes on to the table and is refused as unknown.
      if (eq == std::string::npos && (name == "help" || name == "version")) {
        options.action = name == "help" ? Options::Action::Help : Options::Action::Version;
        return options;
      }
      const ValueOption* option = FindLong(name);
      if (option == nullptr) throw UsageError("unknown option '--" + name + "'");
      if (eq != std::string::npos) {
        Apply(*option, arg.substr(eq + 1), options);
      } else {
        // Checked before the index moves, so the read below stays inside args. The next argument
        // is taken as it is, even if it begins with a dash.
        if (i + 1 >= args.size()) throw UsageError("option '--" + name + "' needs a value");
        Apply(*option, args[++i], options);
      }
      continue;
    }

    if (arg == "-h" || arg == "-V") {
      options.action = arg == "-h" ? Options::Action::Help : Options::Action::Version;
      return options;
    }
    const ValueOption* option = FindShort(arg[1]);
    if (option == nullptr) throw UsageError(std::string("unknown option '-") + arg[1] + "'");
    // The value may be attached, as in -l3. No = is expected here: -l=3 would pass "=3" and fail
    // as a bad level.
    if (arg.size() > 2) {
      Apply(*option, arg.substr(2), options);
    } else {
      if (i + 1 >= args.size()) throw UsageError(std::string("option '-") + arg[1] + "' needs a value");
      Apply(*option, args[++i], options);
    }
  }
  // The index is at the first message, after "--" or at the end; in the last case messages is
  // empty.
  options.messages.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return options;
}

// The option names, levels and defaults are repeated here by hand and have to follow any change to
// the table or to ParseLevel.
std::string UsageText() {
  return "Usage: ledlog [-c CONFIG] [-l LEVEL] [-s SOURCE] [--] [MESSAGE...]\n"
         "       ledlog --check [CONFIG]\n"
         "       ledlog --help | --version\n"
         "Writes one event per MESSAGE, or one per line of standard input when no\n"
         "MESSAGE is given, through the log definitions of a uLed configuration.\n"
         "\n"
         "  -c, --config CONFIG  configuration file to load; default: logdef.ini in the\n"
         "                       current directory if there is one, else the logdef.ini\n"
         "                       beside the ledlog executable\n"
         "  -l, --level LEVEL    0..7 or EMERG, ALERT, CRIT, ERR, WARN, NOTICE, INFO, DEBUG\n"
         "                       in any case, or logger(1)'s panic, error, warning;\n"
         "                       default: 6 (INFO)\n"
         "  -s, --source SOURCE  source object name of the events; default: ledlog\n"
         "      --check [CONFIG] check the configuration (CONFIG, or the one -c names, or\n"
         "                       the default above) and print each mistake found as\n"
         "                       FILE:LINE: message; exit 1 when there is any, else 0\n"
         "  -h, --help           show this text\n"
         "  -V, --version        show the version\n"
         "\n"
         "Exit status: 0 written (or nothing found by --check), 1 a log file could not\n"
         "be written, the configuration could not be opened or --check found a\n"
         "mistake, 2 bad arguments.\n";
}

std::string VersionText() { return std::string("ledlog (uLed) ") + ULED_VERSION_STRING + "\n"; }

}  // namespace ledlog
