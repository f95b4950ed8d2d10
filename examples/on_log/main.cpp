// A host that configures uLed in code: a user name for every ledger made from
// now on (LogUserName), a definition of its own for errors, and an OnLog
// handler that shows each of its lines on standard output. It logs through
// the ULED_ macros; the one of a level above ULED_MAX_LEVEL is compiled out.
#define ULED_MAX_LEVEL 7  // 6 would remove the ULED_DEBUG line below
#include <uled/uLed.h>

#include <cstdio>
#include <mutex>
#include <string>

int main() {
  int alerts = 0;
  {
    // Definitions in the list are changed only under the list's lock.
    std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);

    // A ledger takes LogUserName when it is made, so the definitions are
    // rebuilt after setting it. Reset leaves the global definition, which
    // writes example_on_log.log beside the executable.
    uled::LogUserName = "report-job";
    uled::LogDefs->Reset();
    uled::LogDefs->GlobalDef()->SetFormat("%u %l %s : %m");

    // A definition with no FileName writes no file; its handler still sees
    // every line that passes its filter. The handler runs inside the
    // library's lock: it must be quick and must not log or reconfigure.
    uled::TLogDef& errors = *uled::LogDefs->Items(uled::LogDefs->AddDef());
    errors.SetLevels("EMERG,ALERT,CRIT,ERR");
    errors.SetFormat("[%u] %s: %m");
    errors.Ledger().OnLog = [&alerts](uled::TLedger&, uled::TLogLevel level, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      const std::string& line) {
      ++alerts;
      std::printf("alert %d (level %d): %s\n", alerts, level, line.c_str());
    };
  }

  try {
    const int records = 42, bad = 17;
    const std::string store = "store";
    ULED_INFO("loader", "{} records read", records);
    ULED_ERR("loader", "record {} has no date", bad);
    ULED_DEBUG(store, "flushing");
    uled::Log(uled::LL_CRIT, store, "disk {}", "full");  // the function behind the macros
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%d alerts\n", alerts);
  return 0;
}
