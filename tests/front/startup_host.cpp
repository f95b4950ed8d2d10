// A host program for the start-up tests: it logs from its own static
// initialisation, from main and from its own static destruction.
#include <cstdio>

#include <uled/uLed.h>

namespace {
struct HostStatic {
  HostStatic() {
    std::printf("library ready before host code: %s\n", uled::LogDefs ? "yes" : "no");
    uled::WriteLog(6, "Host", "from static init");
  }
  ~HostStatic() { uled::WriteLog(6, "Host", "from static exit"); }
} host_static;
}  // namespace

int main() {
  std::printf("host main ran\n");
  uled::TLogDef* global = uled::LogDefs->GlobalDef();
  std::printf("global file: %s%s\n", global->Path().c_str(), global->FileName().c_str());
  uled::WriteLog(6, "Host", "from main");
  return 0;
}
