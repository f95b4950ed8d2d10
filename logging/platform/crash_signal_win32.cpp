// Windows: no POSIX signals to catch. The crash flush is not available
// there; these keep the library's callers the same.
#include "platform/crash_signal.h"

namespace uled {
namespace platform {

void InstallCrashHandlers(void (*)()) noexcept {}
void InstallStopHandlers(void (*)()) noexcept {}
void BlockStopSignals() noexcept {}
long CrashThreadId() noexcept { return 0; }
void CrashPause() noexcept {}
long long CrashClockMs() noexcept { return 0; }
int CrashOpenAppend(const char*, bool, int) noexcept { return -1; }
bool CrashTryLock(int) noexcept { return false; }
bool CrashEndsInFragment(int, bool& cr) noexcept {
  cr = false;
  return false;
}
bool CrashWrite(int, const char*, std::size_t, long long) noexcept { return false; }
void CrashClose(int) noexcept {}

}  // namespace platform
}  // namespace uled
