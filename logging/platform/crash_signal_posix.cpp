#include "platform/crash_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace uled {
namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The dispositions found at installation, to pass each signal on to.
struct sigaction g_previous[kSignalCount];
std::atomic<void (*)()> g_on_crash{nullptr};
std::atomic<bool> g_installed{false};

void Handle(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (void (*on_crash)() = g_on_crash.load(std::memory_order_acquire)) on_crash();
  errno = saved_errno;
  int i = 0;
  while (i < kSignalCount && kSignals[i] != sig) ++i;
  if (i == kSignalCount) return;
  const struct sigaction& previous = g_previous[i];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // The default action: raised again, the signal stays pending until the
  // handler returns, then ends the process (a fault would also raise itself
  // again at the same instruction). Ignoring any of these signals would only
  // loop on a fault.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);
}

}  // namespace

void InstallCrashHandlers(void (*on_crash)()) noexcept {
  g_on_crash.store(on_crash, std::memory_order_release);
  if (g_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = &Handle;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

long CrashThreadId() noexcept { return static_cast<long>(::syscall(SYS_gettid)); }

void CrashPause() noexcept {
  struct timespec pause {
    0, 1000000
  };
  ::nanosleep(&pause, nullptr);
}

int CrashOpenAppend(const char* name, bool follow_links, int file_mode) noexcept {
  struct stat link {};
  if (follow_links && ::lstat(name, &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != 0 &&
      link.st_uid != ::geteuid())
    return -1;
  const int nofollow = follow_links ? 0 : O_NOFOLLOW;
  const mode_t mode = file_mode >= 0 ? static_cast<mode_t>(file_mode & 07777) : 0666;
  // A file made here gets the mode exactly, whatever the umask.
  int fd =
      file_mode >= 0 ? ::open(name, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | nofollow, mode) : -1;
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
  } else {
    // Readable as well, to look at the last byte; write-only when reading is
    // not allowed.
    fd = ::open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | nofollow, mode);
    if (fd < 0 && errno == EACCES)
      fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | nofollow, mode);
  }
  if (fd < 0) return -1;
  for (int i = 0; i < 1000; ++i) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
    CrashPause();
  }
  return fd;
}

bool CrashEndsInFragment(int fd, bool& cr) noexcept {
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || ::pread(fd, &last, 1, st.st_size - 1) != 1) return false;
  cr = last == '\r';
  return last != '\n';
}

bool CrashWrite(int fd, const char* data, std::size_t len) noexcept {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

void CrashClose(int fd) noexcept { ::close(fd); }  // closing releases the lock

}  // namespace platform
}  // namespace uled
