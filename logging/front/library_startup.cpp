// The library's start-up and shut-down.
//
// Start-up runs during static initialisation, ahead of the host program's own
// initialisers (init_priority), so LogDefs is ready before any host code runs;
// shut-down runs after them, when the host's code has ended. The library's
// own layers never refer to this file; a host does, through the anchor that
// <uled/ledger.h> puts in each of its units (kLibraryLifetime), so that a
// static link takes it in whatever part of the library the host uses.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <uled/errors.h>
#include <uled/ledger.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "defs/log_def_list_impl.h"
#include "output/delivery.h"
#include "platform/platform.h"

namespace uled {

namespace detail {
extern const char kLibraryLifetime = 0;
}  // namespace detail

void WriteLog(TLogLevel Level, std::string_view SObject, std::string_view Msg) {
  if (TLogDefList* defs = LogDefs) defs->Log(Level, SObject, std::string_view(), std::string_view(), Msg);
}

namespace {

struct LibraryLifetime {
  LibraryLifetime() {
    try {
      LogDefs = new TLogDefList();
      const std::string file = DefaultLogConfigFile();
      // A file named in the environment was asked for: its absence is told
      // (the default definition stays), where a missing logdef.ini is not.
      std::string named;
      if (platform::EnvironmentValue(kConfigVariable, named) && !named.empty() && !platform::IsFile(file)) {
        std::fprintf(stderr, "uLed: %s=%s: %s is no file; logging with the default definition\n",
                     kConfigVariable, named.c_str(), file.c_str());
        std::fflush(stderr);
      }
      LoadLogConfig(file);
    } catch (const EFileOpenError& e) {
      std::fprintf(stderr, "%s\n", e.Details().c_str());  // with the system's reason
      std::fflush(stderr);
      std::_Exit(1);
    } catch (const EConfigError& e) {
      std::fprintf(stderr, "%s\n", e.Details().c_str());  // FILE:LINE: what is wrong
      std::fflush(stderr);
      std::_Exit(1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  ~LibraryLifetime() {
    // Floods that no later event ended are told before the outputs close.
    if (TLogDefList* defs = LogDefs) LogDefListInternals::WritePendingSummaries(*defs);
    output::ShutDown();  // the queue is written and the writer thread ends
    if (TLogDefList* defs = LogDefs) {
      LogDefs = nullptr;
      delete defs;
    }
    LogUserName.clear();
  }
};

// After LogUserName (101, ledger/ledger.cpp), which the first ledger reads;
// before every initialiser of default priority, the host's and the
// library's own.
LibraryLifetime g_lifetime __attribute__((init_priority(102)));

}  // namespace

}  // namespace uled
