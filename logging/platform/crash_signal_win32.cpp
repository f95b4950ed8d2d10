// Windows: no POSIX fatal signals to catch. The crash flush is not
// available there; these keep the library's callers the same.
#include "platform/crash_signal.h"

namespace uled {
namespace platform {

void InstallCrashHandlers(void (*)()) noexcept {}
long CrashThreadId() noexcept { return 0; }
void CrashPause() noexcept {}
int CrashOpenAppend(const char*, bool, int) noexcept { return -1; }
bool CrashEndsInFragment(int, bool& cr) noexcept {
  cr = false;
  return false;
}
bool CrashWrite(int, const char*, std::size_t) noexcept { return false; }
void CrashClose(int) noexcept {}

}  // namespace platform
}  // namespace uled
