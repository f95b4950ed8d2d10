// ledlog: writes events through uLed, in the manner of logger(1), so a shell
// script can log through the same configuration as the program beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <uled/config_check.h>
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "ledlog_args.h"

namespace {

bool IsRegularFile(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why `name` is no regular file that could be read: the system's reason,
// or empty when it is one.
std::string NotAFileReason(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::string("not a regular file");
}

// The logdef.ini beside this executable.
std::string DefaultConfiguration() { return uled::DefaultLogConfigFile(); }

// Prints each finding of the configuration check; the exit status is 1
// when there is any.
int CheckConfiguration(const ledlog::Options& options) {
  const std::string file = !options.config.empty()       ? options.config
                           : IsRegularFile("logdef.ini") ? std::string("logdef.ini")
                                                         : DefaultConfiguration();
  const std::vector<uled::ConfigFinding> findings = uled::CheckLogConfig(file);
  for (const uled::ConfigFinding& f : findings) std::printf("%s\n", f.Text().c_str());
  return findings.empty() ? 0 : 1;
}

// Loads the configuration that the options name. The library has already
// loaded the logdef.ini beside this executable while starting.
void LoadConfiguration(const ledlog::Options& options) {
  if (!options.config.empty()) {
    // A file named on the command line must be there: a missing one would
    // otherwise be ignored and the events go elsewhere.
    if (!IsRegularFile(options.config))
      throw uled::EFileOpenError(options.config, NotAFileReason(options.config));
    uled::LoadLogConfig(options.config);
  } else if (IsRegularFile("logdef.ini")) {
    uled::LoadLogConfig("logdef.ini");
  }
}

void WriteEvents(const ledlog::Options& options) {
  if (!options.messages.empty()) {
    for (const std::string& msg : options.messages) uled::WriteLog(options.level, options.source, msg);
    return;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a CR LF line ending
    uled::WriteLog(options.level, options.source, line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ledlog::Options options;
  try {
    options = ledlog::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ledlog::UsageError& e) {
    std::fprintf(stderr, "ledlog: %s\n%s", e.what(), ledlog::UsageText().c_str());
    return 2;
  }
  switch (options.action) {
    case ledlog::Options::Action::Help: std::fputs(ledlog::UsageText().c_str(), stdout); return 0;
    case ledlog::Options::Action::Version: std::fputs(ledlog::VersionText().c_str(), stdout); return 0;
    case ledlog::Options::Action::Check: return CheckConfiguration(options);
    case ledlog::Options::Action::Log: break;
  }
  try {
    LoadConfiguration(options);
    WriteEvents(options);
  } catch (const uled::ELogWriteError& e) {
    std::fprintf(stderr, "ledlog: %s\n", e.Details().c_str());  // the file and the reason too
    return 1;
  } catch (const uled::EFileOpenError& e) {
    std::fprintf(stderr, "ledlog: %s\n", e.Details().c_str());  // with the system's reason
    return 1;
  } catch (const uled::EConfigError& e) {
    std::fprintf(stderr, "ledlog: %s\n", e.Details().c_str());  // FILE:LINE: first
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledlog: %s\n", e.what());
    return 1;
  }
  return 0;
}
