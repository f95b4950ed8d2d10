// Hostile input: configuration names and texts that must neither crash the
// library nor take it over. Cases found by the fuzz targets are kept here as
// regression cases.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <uled/config_check.h>
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "stress_support.h"

using namespace uled;
using namespace uled_test;

// A configuration name that is no regular file is refused and the definitions stay.
TEST(hostile_input, non_regular_config_is_refused_keeping_definitions) {
  // A device that never ends and a pipe that nobody writes: reading either
  // as a configuration would never finish or would wipe the definitions.
  TempDir dir;
  const std::string fifo = dir / "logdef.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (const std::string& name : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(name);
    const int code = RunInChild([&] {
      alarm(20);  // a read that never ends shows as a failure, not a hang
      WriteFile(dir / "good.ini", "[Global]\nPath=" + dir.path() + "\nFileName=kept.log\nFormat=%m\n");
      LoadLogConfig(dir / "good.ini");
      try {
        LoadLogConfig(name);
        return 20;
      } catch (const EFileOpenError& e) {
        if (std::string(e.what()) != "Cannot open file " + name) return 21;
      }
      if (LogDefs->GlobalDef()->FileName() != "kept.log") return 22;
      // Checking it does not hang either: one finding, that it cannot be read.
      const std::vector<ConfigFinding> findings = CheckLogConfig(name);
      if (findings.size() != 1 || findings[0].message.find("cannot read") == std::string::npos) return 23;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}
