// A host program for the start-up tests that names nothing of the library's
// start-up unit: it logs through LogDefs alone, from its own static
// initialisation, from main and from its own static destruction. A static
// link must take in the start-up all the same.
#include <cstdio>

#include <uled/log_def_list.h>

namespace {
void Log(const char* msg) {
  if (uled::TLogDefList* defs = uled::LogDefs) defs->Log(6, "Host", "", "", msg);
}
struct HostStatic {
  HostStatic() {
    std::printf("library ready before host code: %s\n", uled::LogDefs ? "yes" : "no");
    Log("from static init");
  }
  ~HostStatic() { Log("from static exit"); }
} host_static;
}  // namespace

int main() {
  std::printf("host main ran\n");
  uled::TLogDef* global = uled::LogDefs->GlobalDef();
  std::printf("global file: %s%s\n", global->Path().c_str(), global->FileName().c_str());
  Log("from main");
  return 0;
}
