/*
 * Turns ledtail's arguments into an Options value and makes log text printable on a terminal.
 * ParseArgs scans the arguments once, setting operands aside, and decides only after the loop
 * whether they name a file or a section, since -c may follow them. Bad input leaves as UsageError,
 * so Options returned for following names either a file or a configuration, not both.
 * EscapeForTerminal shares no state with the parsing.
 */
#include "ledtail_args.h"

#include <uled/version.h>

namespace ledtail {

namespace {

std::uint64_t ParseCount(const std::string& text) {
  // At most 18 digits keep stoull below 2^64, so it cannot throw std::out_of_range, which a
  // handler for UsageError would miss. The digit test also refuses the signs and leading spaces
  // that stoull accepts.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("bad line count '" + text + "'");
  return std::stoull(text);
}

}  // namespace

Options ParseArgs(const std::vector<std::string>& args) {
  Options options;
  // Needed because lines already holds 10 by default: without it, "-n 10 -a" would look like a
  // plain "-a".
  bool have_count = false;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Returning here skips the checks after the loop, so no file is needed, but a bad argument
    // further left has already thrown.
    if (arg == "-h" || arg == "--help") {
      options.action = Options::Action::Help;
      return options;
    }
    if (arg == "-V" || arg == "--version") {
      options.action = Options::Action::Version;
      return options;
    }
    if (arg == "-a" || arg == "--all") {
      options.all = true;
    } else if (arg == "-n" || arg == "--lines") {
      if (i + 1 >= args.size()) throw UsageError("option '" + arg + "' needs a value");
      // The next argument is taken whatever it looks like: "-n -a" fails as the bad count '-a'.
      options.lines = ParseCount(args[++i]);
      have_count = true;
    } else if (arg.compare(0, 2, "-n") == 0) {
      // A bare "-n" was handled above, so something follows the prefix: "-n20" passes on "20".
      options.lines = ParseCount(arg.substr(2));
      have_count = true;
    } else if (arg.compare(0, 8, "--lines=") == 0) {
      options.lines = ParseCount(arg.substr(8));
      have_count = true;
    } else if (arg == "-c" || arg == "--config") {
      if (i + 1 >= args.size()) throw UsageError("option '" + arg + "' needs a value");
      options.config = args[++i];
      // An empty config means "no -c" below, where the operand would then be taken as the file.
      if (options.config.empty()) throw UsageError("empty configuration file name");
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
  }
  if (options.all && have_count) throw UsageError("-n and -a exclude each other");
  if (!options.config.empty()) {
    if (operands.size() > 1) throw UsageError("more than one section given");
    if (!operands.empty()) options.section = operands[0];
  } else {
    if (operands.empty()) throw UsageError("no file given");
    if (operands.size() > 1) throw UsageError("more than one file given");
    options.file = operands[0];
    if (options.file.empty()) throw UsageError("empty file name");
  }
  return options;
}

std::string EscapeForTerminal(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto hex = [](std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and index kHex correctly.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The library ends its lines with CR LF; a bare CR or LF came with a
    // message.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (c == '\t' || (c >= 0x20 && c != 0x7F && c != 0xC2)) {
      out += static_cast<char>(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      hex(out, c);  // a C1 control in UTF-8: both bytes shown
      hex(out, static_cast<unsigned char>(text[++i]));
    } else if (c == 0xC2) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      // The remaining control characters and DEL: ESC, 0x1B, becomes \x1B.
      hex(out, c);
    }
  }
  return out;
}

std::string UsageText() {
  return "Usage: ledtail [-n N | -a] FILE\n"
         "       ledtail [-n N | -a] -c CONFIG [SECTION]\n"
         "       ledtail --help | --version\n"
         "Prints the last lines of a log file written by uLed, then every line\n"
         "appended to it, once each and whole, also when a size cap trims the file\n"
         "in place or the file rotates by date. A file that does not exist yet is\n"
         "waited for.\n"
         "\n"
         "  -n, --lines N        print the last N lines first; default: 10\n"
         "  -a, --all            print the whole file first\n"
         "  -c, --config CONFIG  follow the current file of a definition of the\n"
         "                       configuration CONFIG across daily, weekly and monthly\n"
         "                       rotation: the definition of SECTION (\"Global\" or a\n"
         "                       \"Log-\" section), by default the first one that writes\n"
         "                       a file, Global first, then the Log- sections in order\n"
         "  -h, --help           show this text\n"
         "  -V, --version        show the version\n"
         "\n"
         "Lines that a size cap without archives trimmed away before they could be\n"
         "read are reported on standard error with their number (judged from the\n"
         "rate at which the file grew). Lines moved into an archive are read from it.\n"
         "SIGINT and SIGTERM end ledtail with status 0.\n"
         "\n"
         "Exit status: 0 ended by a signal, 1 the configuration could not be used,\n"
         "2 bad arguments.\n";
}

// The newline is included because main prints this with fputs, which adds none.
std::string VersionText() { return std::string("ledtail (uLed) ") + ULED_VERSION_STRING + "\n"; }

}  // namespace ledtail
