// Fuzz target: the configuration reader through LoadLogConfig. The input is
// written to a temporary file and loaded; the definitions it gives are then
// checked and made to render a line. Nothing is written to a log file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>

namespace {

const std::string& ConfigName() {
  static const std::string name = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uled-fuzz-config-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    ULED_FUZZ_CHECK(fd >= 0);
    close(fd);
    return tmpl;
  }();
  static const struct Remover {
    ~Remover() { unlink(name.c_str()); }
  } remover;
  return name;
}

void CheckDef(uled::TLogDef& def) {
  uled::TLedger& l = def.Ledger();
  ULED_FUZZ_CHECK(l.MaxSize() == -1 || (l.MaxSize() >= 1024 && l.RotateMode() == uled::rmSize));
  ULED_FUZZ_CHECK(!def.Format().empty());
  ULED_FUZZ_CHECK(def.Path().empty() || (def.Path()[0] == '/' && def.Path().back() == '/'));
  // The ledger writes a file exactly when both Path and FileName are set.
  ULED_FUZZ_CHECK(l.FileExt().empty() == (def.Path().empty() || def.FileName().empty()));
  (void)def.Accepts(3, "Thread1", "user", "HOST");
  (void)l.BuildLine(3, "Thread1", "message");
  l.KeepFiles = 0;  // naming today's file must remove nothing where the input points
  if (!l.FileExt().empty()) (void)l.GetLogFileName(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  uled_fuzz::UseFixedClock();
  const std::string& name = ConfigName();
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    uled::LoadLogConfig(name);
  } catch (const uled::EConfigError& e) {
    // A bad collector key: refused whole, with the file named.
    ULED_FUZZ_CHECK(e.FileName() == name && !e.Key().empty());
  }
  uled::TLogDefList& defs = *uled::LogDefs;
  CheckDef(*defs.GlobalDef());
  const int count = defs.Count();
  for (int i = 0; i < count; ++i) CheckDef(*defs.Items(i));
  ULED_FUZZ_CHECK(defs.Items(count) == nullptr);
  return 0;
}
