// ledtail: follows a log file written by uLed in the manner of tail -F, but
// knowing the library's files: a size cap's in-place trims (with or without
// archives) and rotation by date neither repeat nor tear a line.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include <uled/log_follower.h>
#include <uled/name_list.h>
#include "ledtail_args.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// After lines were trimmed away unread, the file is polled this often for a
// while, so that a writer that outpaces the usual interval loses fewer
// lines; and so is a file that does not exist yet, whose first lines a fast
// writer could otherwise trim away before the first read.
constexpr auto kCatchUpInterval = std::chrono::milliseconds(1);
constexpr auto kCatchUpFor = std::chrono::seconds(2);

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) { g_stop = 1; }

bool ReadText(const std::string& name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Section names compare without regard to ASCII letter case, as the
// library compares them.
bool SameName(const std::string& a, const std::string& b) { return uled::TNameList::Compare(a, b) == 0; }

// The definition that a section of the configuration made: Global is entry
// 0, and every "Log-" section adds one, in the order of the file. Without a
// section: the first definition that writes a file.
uled::TLogDef* ChooseDefinition(const ledtail::Options& options) {
  std::string text;
  if (!ReadText(options.config, text)) throw uled::EFileOpenError(options.config, std::strerror(errno));
  uled::LoadLogConfig(options.config);
  uled::TLogDefList* defs = uled::LogDefs;
  if (defs == nullptr) throw std::runtime_error("the library is not started");
  if (options.section.empty()) {
    if (!defs->GlobalDef()->Ledger().FileBase().empty()) return defs->GlobalDef();
    for (int i = 0; i < defs->Count(); ++i)
      if (!defs->Items(i)->Ledger().FileBase().empty()) return defs->Items(i);
    throw std::runtime_error("no definition of " + options.config + " writes a file");
  }
  if (SameName(options.section, "Global")) return defs->GlobalDef();
  const std::vector<std::string> sections = uled::LogSectionNames(options.config);
  for (std::size_t index = 0; index < sections.size(); ++index)  // as Items counts them
    if (SameName(sections[index], options.section)) return defs->Items(static_cast<int>(index));
  // The section named without its "Log-": the one meant, most likely.
  std::string hint;
  for (const std::string& section : sections)
    if (SameName(section, "Log-" + options.section)) hint = "; did you mean " + section + "?";
  throw std::runtime_error("no section " + options.section + " in " + options.config + hint);
}

// Lines shown on a terminal have their control characters escaped: a line
// of a log must not drive the terminal of whoever follows it. Piped or
// redirected, the bytes go on as they are in the file.
bool ToTerminal() {
#ifdef _WIN32
  static const bool terminal = _isatty(_fileno(stdout)) != 0;
#else
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
#endif
  return terminal;
}

void Write(const std::string& text) {
  if (text.empty()) return;
  if (ToTerminal()) {
    const std::string shown = ledtail::EscapeForTerminal(text);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
}

void Report(const uled::TFollowResult& r) {
  if (!r.NewFile.empty()) std::fprintf(stderr, "ledtail: following %s\n", r.NewFile.c_str());
  // Nothing is left of lines trimmed away unread: any number given for them
  // would be a guess, and a guess can be too small.
  if (r.MissedUnknown)
    std::fprintf(stderr,
                 "ledtail: an unknown number of lines missed: trimmed away before they could be read\n");
}

}  // namespace

int main(int argc, char** argv) {
  ledtail::Options options;
  try {
    options = ledtail::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ledtail::UsageError& e) {
    std::fprintf(stderr, "ledtail: %s\n%s", e.what(), ledtail::UsageText().c_str());
    return 2;
  }
  switch (options.action) {
    case ledtail::Options::Action::Help: std::fputs(ledtail::UsageText().c_str(), stdout); return 0;
    case ledtail::Options::Action::Version: std::fputs(ledtail::VersionText().c_str(), stdout); return 0;
    case ledtail::Options::Action::Follow: break;
  }
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  const uled::TFollowStart start =
      options.all ? uled::TFollowStart::Beginning : uled::TFollowStart::LastLines;
  std::unique_ptr<uled::TLogFollower> follower;
  try {
    if (options.config.empty()) {
      follower.reset(new uled::TLogFollower(options.file, start, options.lines));
    } else {
      uled::TLogDef* def = ChooseDefinition(options);
      // A reader: naming the current file must not remove older ones.
      def->Ledger().KeepFiles = 0;
      follower.reset(new uled::TLogFollower([def] { return def->Ledger().GetLogFileName(false); }, start,
                                            options.lines));
    }
  } catch (const uled::EFileOpenError& e) {
    std::fprintf(stderr, "ledtail: %s\n", e.Details().c_str());  // with the system's reason
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledtail: %s\n", e.what());
    return 1;
  }

  auto catch_up_until = std::chrono::steady_clock::time_point();
  while (!g_stop) {
    const uled::TFollowResult r = follower->Poll();
    Write(r.Text);
    Report(r);
    const auto now = std::chrono::steady_clock::now();
    if (r.MissedUnknown) catch_up_until = now + kCatchUpFor;
    if (now < catch_up_until || follower->Waiting()) {
      std::this_thread::sleep_for(kCatchUpInterval);
      continue;
    }
    for (auto waited = std::chrono::milliseconds(0); waited < kPollInterval && !g_stop;
         waited += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What was written up to the signal is printed before leaving.
  const uled::TFollowResult r = follower->Poll();
  Write(r.Text);
  Report(r);
  return 0;
}
