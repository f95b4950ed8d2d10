// The library's start-up and shut-down, and the process-wide variables.
//
// Start-up runs during static initialisation, ahead of the host program's own
// initialisers (init_priority), so LogDefs is ready before any host code runs;
// shut-down runs after them, when the host's code has ended. Every part of the
// library refers to this file (through LogUserName or LogDefs), so a host that
// uses the library at all gets both.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <uled/errors.h>
#include <uled/ledger.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "output/delivery.h"

namespace uled {

std::string LogUserName __attribute__((init_priority(101)));
TLogDefList* LogDefs = nullptr;

void WriteLog(TLogLevel Level, std::string_view SObject, std::string_view Msg) {
  if (TLogDefList* defs = LogDefs) defs->Log(Level, SObject, std::string_view(), std::string_view(), Msg);
}

namespace {

struct LibraryLifetime {
  LibraryLifetime() {
    try {
      LogDefs = new TLogDefList();
      LoadDefaultLogConfig();
    } catch (const EFileOpenError& e) {
      std::fprintf(stderr, "%s\n", e.Details().c_str());  // with the system's reason
      std::fflush(stderr);
      std::_Exit(1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  ~LibraryLifetime() {
    output::ShutDown();  // the queue is written and the writer thread ends
    if (TLogDefList* defs = LogDefs) {
      LogDefs = nullptr;
      delete defs;
    }
    LogUserName.clear();
  }
};

LibraryLifetime g_lifetime __attribute__((init_priority(101)));

}  // namespace

}  // namespace uled
