#include "platform/crash_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

// The signals the library may take: the fatal ones first, then those that
// stop a process.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE,  SIGABRT,
                            SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kFirstStop = 5;

// The dispositions found at installation, to pass each signal on to.
struct sigaction g_previous[kSignalCount];
std::atomic<void (*)()> g_on_crash{nullptr};
std::atomic<void (*)()> g_on_stop{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_stop_installed{false};

void Handle(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  int i = 0;
  while (i < kSignalCount && kSignals[i] != sig) ++i;
  if (i == kSignalCount) return;
  if (void (*callback)() = (i < kFirstStop ? g_on_crash : g_on_stop).load(std::memory_order_acquire))
    callback();
  errno = saved_errno;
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
  // again at the same instruction). Ignoring a fatal signal would only loop
  // on a fault.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);
}

void Install(int first, int end) {
  struct sigaction action {};
  action.sa_sigaction = &Handle;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = first; i < end; ++i) {
    struct sigaction now {};
    if (sigaction(kSignals[i], nullptr, &now) != 0) continue;
    // A stop signal that the host ignores stays ignored.
    if (i >= kFirstStop && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    g_previous[i] = now;
    sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

void InstallCrashHandlers(void (*on_crash)()) noexcept {
  g_on_crash.store(on_crash, std::memory_order_release);
  if (g_installed.exchange(true)) return;
  Install(0, kFirstStop);
}

void InstallStopHandlers(void (*on_stop)()) noexcept {
  g_on_stop.store(on_stop, std::memory_order_release);
  if (g_stop_installed.exchange(true)) return;
  Install(kFirstStop, kSignalCount);
}

void BlockStopSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int i = kFirstStop; i < kSignalCount; ++i)
    if (kSignals[i] != SIGPIPE) sigaddset(&set, kSignals[i]);  // SIGPIPE comes from the thread's own write
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

long CrashThreadId() noexcept { return static_cast<long>(::syscall(SYS_gettid)); }

void CrashPause() noexcept {
  struct timespec pause {
    0, 1000000
  };
  ::nanosleep(&pause, nullptr);
}

long long CrashClockMs() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int CrashOpenAppend(const char* name, bool follow_links, int file_mode) noexcept {
  struct stat link {};
  if (follow_links && ::lstat(name, &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != 0 &&
      link.st_uid != ::geteuid())
    return -1;
  // O_NONBLOCK: opening a FIFO does not wait for a reader, and a write to
  // one that is full returns at once (CrashWrite then waits for it until the
  // deadline). A regular file is not affected.
  const int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  const mode_t mode = file_mode >= 0 ? static_cast<mode_t>(file_mode & 07777) : 0666;
  // A file made here gets the mode exactly, whatever the umask.
  int fd = file_mode >= 0 ? ::open(name, O_RDWR | O_EXCL | flags, mode) : -1;
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
  } else {
    // Readable as well, to look at the last byte; write-only when reading is
    // not allowed.
    fd = ::open(name, O_RDWR | flags, mode);
    if (fd < 0 && errno == EACCES) fd = ::open(name, O_WRONLY | flags, mode);
  }
  return fd < 0 ? -1 : fd;
}

bool CrashTryLock(int fd) noexcept {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool CrashEndsInFragment(int fd, bool& cr) noexcept {
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      ::pread(fd, &last, 1, st.st_size - 1) != 1)
    return false;
  cr = last == '\r';
  return last != '\n';
}

bool CrashWrite(int fd, const char* data, std::size_t len, long long deadline_ms) noexcept {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long long left = deadline_ms - CrashClockMs();
      if (left <= 0) return false;
      struct pollfd p {
        fd, POLLOUT, 0
      };
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

void CrashClose(int fd) noexcept { ::close(fd); }  // closing releases the lock

}  // namespace platform
}  // namespace uled
