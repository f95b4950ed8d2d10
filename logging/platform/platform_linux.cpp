// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace uled {
namespace platform {

namespace {

constexpr std::size_t kUserNameRoom = 100;  // characters, terminator included

std::atomic<ClockFunction> g_test_clock{nullptr};

int LockFlags(ShareMode mode) { return (mode == ShareMode::ReadShared ? LOCK_SH : LOCK_EX) | LOCK_NB; }

int OpenFlags(ShareMode mode) {
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case ShareMode::Append: return common | O_WRONLY | O_CREAT | O_APPEND;
    case ShareMode::AppendRead: return common | O_RDWR | O_CREAT | O_APPEND;
    case ShareMode::Exclusive: return common | O_RDWR;
    case ShareMode::ReadShared: return common | O_RDONLY;
    case ShareMode::CreateNew: return common | O_WRONLY | O_CREAT | O_EXCL;
  }
  return common | O_RDONLY;
}

// The mode of a directory made for files of `file_mode`: a search bit for
// each read bit (0750 for 0640); 0777 (less the umask) by default.
mode_t DirectoryMode(int file_mode) {
  if (file_mode < 0) return 0777;
  const mode_t bits = static_cast<mode_t>(file_mode) & 0777;
  return bits | ((bits & 0444) >> 2);
}

bool Creates(ShareMode mode) {
  return mode == ShareMode::Append || mode == ShareMode::AppendRead || mode == ShareMode::CreateNew;
}

// open(2) with `extra` flags; a file it creates gets exactly `file_mode`
// when that is 0 or more (0666 less the umask when -1). With a mode, an
// existing file is opened without O_CREAT first, and a missing one is
// created with O_EXCL, so that only a file made here has its mode set.
int OpenWithMode(const char* name, ShareMode mode, int extra, int file_mode) {
  const int flags = OpenFlags(mode) | extra;
  if (file_mode < 0 || !Creates(mode)) return ::open(name, flags, 0666);
  const mode_t bits = static_cast<mode_t>(file_mode) & 07777;
  for (int round = 0; round < 4; ++round) {
    if (mode != ShareMode::CreateNew) {
      const int fd = ::open(name, flags & ~O_CREAT);
      if (fd >= 0 || errno != ENOENT) return fd;
    }
    const int fd = ::open(name, flags | O_EXCL, bits);
    if (fd >= 0) {
      (void)::fchmod(fd, bits);
      return fd;
    }
    if (errno != EEXIST || mode == ShareMode::CreateNew) return fd;
    // Made by another process meanwhile, or a followed link to nothing:
    // open what is there now.
  }
  return ::open(name, flags, bits);
}

std::string DirectoryOf(const std::string& name) {
  const auto pos = name.find_last_of(kPathDelim);
  return pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
}

}  // namespace

// ---- identity -------------------------------------------------------------

std::string UserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr)
    return "No User Name";
  std::string name = result->pw_name;
  if (name.empty() || name.size() + 1 > kUserNameRoom) return "No User Name";
  return name;
}

std::string ComputerName() {
  // Linux host names have up to HOST_NAME_MAX characters; a name that fills
  // the room may come without its terminator, which the extra byte adds.
  char buf[HOST_NAME_MAX + 2] = {};
  if (gethostname(buf, HOST_NAME_MAX + 1) != 0) return "No Computer Name";
  std::string name = buf;
  // The short host name: a domain-qualified one loses its domain.
  const auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.empty()) return "No Computer Name";
  return name;
}

std::string ExecutablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// ---- paths ----------------------------------------------------------------

bool EnvironmentValue(const char* name, std::string& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  value = text;
  return true;
}

std::string CurrentDir() {
  std::vector<char> buf(PATH_MAX + 1);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

std::string AbsolutePath(const std::string& path) {
  std::string full = (!path.empty() && path[0] == kPathDelim) ? path : CurrentDir() + kPathDelim + path;
  const bool trailing = !path.empty() && path.back() == kPathDelim;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= full.size()) {
    const auto next = full.find(kPathDelim, i);
    const auto end = next == std::string::npos ? full.size() : next;
    std::string seg = full.substr(i, end - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    if (next == std::string::npos) break;
    i = next + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    out += kPathDelim;
    out += p;
  }
  if (out.empty() || trailing) out += kPathDelim;
  return out;
}

bool CreateDirectories(const std::string& dir) { return CreateDirectoriesFor(dir, -1) == 0; }

ErrorCode CreateDirectoriesFor(const std::string& dir, int file_mode) noexcept {
  try {
    if (dir.empty()) return ENOENT;
    std::string path = AbsolutePath(dir);
    while (path.size() > 1 && path.back() == kPathDelim) path.pop_back();
    const mode_t mode = DirectoryMode(file_mode);
    for (std::size_t pos = 1; pos <= path.size();) {
      auto next = path.find(kPathDelim, pos);
      if (next == std::string::npos) next = path.size();
      const std::string prefix = path.substr(0, next);
      pos = next + 1;
      if (::mkdir(prefix.c_str(), mode) == 0) {
        if (file_mode >= 0) (void)::chmod(prefix.c_str(), mode);  // exactly, whatever the umask
        continue;
      }
      // A file system that refuses to make the directory (/proc, a parent
      // removed meanwhile): no retry helps.
      if (errno == ENOENT) return kNoDirectory;
      if (errno != EEXIST) return errno;
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        continue;
      }
      const int why = errno;
      // Taken by a symbolic link whose target is missing: a volume that is
      // not mounted, a directory removed.
      if (why == ENOENT && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return kDanglingDirectory;
      return why;
    }
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

EntryInfo LookupEntry(const char* name) noexcept {
  EntryInfo info;
  struct stat st {};
  if (stat(name, &st) == 0) {
    info.found = true;
    info.is_directory = S_ISDIR(st.st_mode);
    info.size = static_cast<std::int64_t>(st.st_size);
  }
  return info;
}

ErrorCode ProbeWritable(const std::string& name, const LogFileRules& rules) noexcept {
  try {
    struct stat st {};
    const std::string full = AbsolutePath(name);
    if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (!rules.follow_links) return kSymbolicLink;
      if (st.st_uid != 0 && st.st_uid != ::geteuid()) return kUntrustedLink;
      // A link to nothing is written by making its target, in the target's
      // directory, which must exist: the library makes no directory there.
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = ::readlink(full.c_str(), target.data(), target.size() - 1);
      if (n > 0 && ::stat(full.c_str(), &st) != 0 && errno == ENOENT) {
        std::string to(target.data(), static_cast<std::size_t>(n));
        if (to[0] != kPathDelim) to = full.substr(0, full.find_last_of(kPathDelim) + 1) + to;
        const std::string to_dir = to.substr(0, to.find_last_of(kPathDelim) + 1);
        if (::stat(to_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDanglingLink;
      }
    }
    if (stat(full.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return EISDIR;
      const int fd = ::open(full.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    }
    if (errno != ENOENT) return errno;
    // The nearest existing directory on the way to the file; a missing one
    // that is a symbolic link points nowhere, and no directory can be made
    // in its place.
    std::string dir = full.substr(0, full.find_last_of(kPathDelim));
    for (;;) {
      if (dir.empty()) dir = "/";
      if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        break;
      }
      if (errno != ENOENT) return errno;
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kDanglingDirectory;
      dir.erase(dir.find_last_of(kPathDelim));
    }
    std::string probe = dir + (dir.back() == kPathDelim ? "" : "/") + ".uled-probe-XXXXXX";
    if (mkdtemp(&probe[0]) == nullptr) return errno == ENOENT ? kNoDirectory : errno;
    ::rmdir(probe.c_str());
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

bool IsFile(const std::string& name) noexcept {
  if (name.empty()) return false;
  const EntryInfo e = LookupEntry(name.c_str());
  return e.found && !e.is_directory;
}

bool RemoveFile(const std::string& name) noexcept { return unlink(name.c_str()) == 0 || errno == ENOENT; }

bool RemoveRegularFile(const std::string& name) noexcept {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(name.c_str()) == 0;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

namespace {
FileId IdOf(const struct stat& st) {
  FileId id;
  id.valid = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}
}  // namespace

FileId IdentityOf(const std::string& name) noexcept {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return FileId();
  return IdOf(st);
}

// ---- files ----------------------------------------------------------------

bool File::Open(const char* name, ShareMode mode, bool create_dirs) noexcept {
  LogFileRules rules;
  rules.follow_links = true;
  return OpenFile(name, mode, rules, false, create_dirs);
}

bool File::Open(const char* name, ShareMode mode, const LogFileRules& rules, bool create_dirs) noexcept {
  return OpenFile(name, mode, rules, true, create_dirs);
}

bool File::OpenFile(const char* name, ShareMode mode, const LogFileRules& rules, bool log_file,
                    bool create_dirs) noexcept {
  Close();
  // A log file's symbolic link: not followed at all (O_NOFOLLOW), or only
  // when root or this process's user made it.
  struct stat link {};
  const bool linked = log_file && rules.follow_links && ::lstat(name, &link) == 0 && S_ISLNK(link.st_mode);
  const auto untrusted = [](const struct stat& l) { return l.st_uid != 0 && l.st_uid != ::geteuid(); };
  if (linked && untrusted(link)) return Fail(kUntrustedLink);
  const int extra = log_file && !rules.follow_links ? O_NOFOLLOW : 0;
  const int file_mode = log_file ? rules.mode : -1;
  int fd = OpenWithMode(name, mode, extra, file_mode);
  if (fd < 0 && errno == EACCES && mode == ShareMode::AppendRead) {
    mode = ShareMode::Append;  // may be written, not read: the end is not looked at
    fd = OpenWithMode(name, mode, extra, file_mode);
  }
  if (fd < 0 && errno == ENOENT && create_dirs &&
      (mode == ShareMode::Append || mode == ShareMode::AppendRead)) {
    // A directory that cannot be made fails at once, with the reason.
    const ErrorCode made = CreateDirectoriesFor(DirectoryOf(name), file_mode);
    if (made != 0) return Fail(made);
    fd = OpenWithMode(name, mode, extra, file_mode);
  }
  if (fd < 0) {
    const int why = errno;
    struct stat st {};
    // O_NOFOLLOW's refusal says ELOOP: tell a link in the file's place from
    // a loop of links on the way.
    if (why == ELOOP && extra != 0 && ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(kSymbolicLink);
    // A followed link whose target's directory is missing: making the
    // link's own directory does not help, and no retry will.
    if (why == ENOENT && linked && create_dirs) return Fail(kDanglingLink);
    return Fail(why);
  }
  if (log_file) {
    struct stat st {};
    struct stat now {};
    // What was followed is the link checked before, or a trusted one that
    // came meanwhile.
    const bool link_now = rules.follow_links && ::lstat(name, &now) == 0 && S_ISLNK(now.st_mode);
    const bool swapped = (link_now && untrusted(now)) ||
                         (linked && (!link_now || now.st_ino != link.st_ino || now.st_dev != link.st_dev));
    // Only a regular file is ever trimmed or archived.
    const bool irregular = (mode == ShareMode::Exclusive || mode == ShareMode::CreateNew) &&
                           (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode));
    if (swapped || irregular) {
      ::close(fd);
      return Fail(swapped ? kUntrustedLink : kNotRegularFile);
    }
  }
  int rc;
  do {
    rc = ::flock(fd, LockFlags(mode));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno;  // EWOULDBLOCK: another opener holds the lock
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool File::Append(const char* data, std::size_t len) noexcept {
  if (fd_ < 0) return Fail(EBADF);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd_, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == len) return true;
  struct stat st {};
  if (done > 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    // Take the partial line back, so that a retry does not leave a torn copy.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(done)) (void)::ftruncate(fd_, end - static_cast<off_t>(done));
  }
  return false;
}

std::int64_t File::ReadAt(std::int64_t pos, char* data, std::size_t len) noexcept {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd_, data + done, len - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::int64_t pos, const char* data, std::size_t len) noexcept {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pwrite(fd_, data + done, len - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t File::Size() noexcept {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    Fail(fd_ < 0 ? EBADF : errno);
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

FileId File::Identity() noexcept {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return FileId();
  return IdOf(st);
}

bool File::Truncate(std::int64_t length) noexcept {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return Fail(kNotRegularFile);
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
  return Fail(fd_ < 0 ? EBADF : errno);
}

bool File::Sync() noexcept {
  if (fd_ >= 0 && ::fsync(fd_) == 0) return true;
  return Fail(fd_ < 0 ? EBADF : errno);
}

bool File::ReadAll(std::string& out) noexcept {
  out.clear();
  if (fd_ < 0) return false;
  // Only a regular file has a whole to read: a device may never end and a
  // pipe gives whatever a writer sends, or nothing.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    const std::int64_t size = static_cast<std::int64_t>(st.st_size);
    if (size > 0) out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (...) {
    return false;
  }
}

bool File::Close() noexcept {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);  // closing releases the lock
  fd_ = -1;
  return rc == 0 || Fail(errno);
}

// ---- why a file operation failed --------------------------------------------

ErrorKind KindOfError(ErrorCode code) noexcept {
  if (OwnErrorText(code) != nullptr) return ErrorKind::Lasting;
  switch (code) {
    case EWOULDBLOCK:  // a lock refused (EAGAIN is the same number here)
      return ErrorKind::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::Lasting;
    default: return ErrorKind::Other;
  }
}

namespace {
// strerror_r comes in two forms: the GNU one returns the text, the XSI one
// fills the buffer.
[[maybe_unused]] const char* ErrorTextOf(char* result, const char*) { return result; }
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buf) { return result == 0 ? buf : ""; }
}  // namespace

std::string ErrorText(ErrorCode code) {
  if (code == 0) return std::string();
  // A refused flock says only "Resource temporarily unavailable".
  if (code == EWOULDBLOCK) return "Locked by another process";
  if (const char* own = OwnErrorText(code)) return own;
  char buf[256] = {};
  std::string text = ErrorTextOf(strerror_r(code, buf, sizeof buf), buf);
  if (text.empty()) text = "Error " + std::to_string(code);
  return text;
}

// ---- processes ----------------------------------------------------------------

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  (void)pthread_atfork(prepare, parent, child);
}

// ---- processors -------------------------------------------------------------

int CurrentProcessor() noexcept { return sched_getcpu(); }

long CurrentThreadId() noexcept { return static_cast<long>(syscall(SYS_gettid)); }

void NameThisThread(const char* name) noexcept {
  char short_name[16];
  std::snprintf(short_name, sizeof short_name, "%s", name);
  pthread_setname_np(pthread_self(), short_name);
}

// ---- memory -------------------------------------------------------------------

void ReleaseFreeMemory() noexcept { malloc_trim(0); }

void* AllocatePages(std::size_t bytes) noexcept {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* pages, std::size_t bytes) noexcept {
  if (pages != nullptr) munmap(pages, bytes);
}

// ---- waiting on a word ------------------------------------------------------

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeout_ns) noexcept {
  timespec timeout{};
  if (timeout_ns > 0) {
    timeout.tv_sec = static_cast<time_t>(timeout_ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(timeout_ns % 1000000000);
  }
  // The kernel compares the word with `expected` and sleeps in one step, so
  // a wake between the caller's last look and this call is not missed.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          timeout_ns > 0 ? &timeout : nullptr, nullptr, 0);
}

void WakeWord(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// ---- clock and locale -----------------------------------------------------

bool ClockSetForTesting() noexcept { return g_test_clock.load(std::memory_order_relaxed) != nullptr; }

void SetClockForTesting(ClockFunction clock) noexcept {
  g_test_clock.store(clock, std::memory_order_release);
}

namespace {

// The C library breaks a time down under a lock of its own, which a fork
// does not release: a child forked while another thread was inside
// localtime_r would wait for it for ever at its first look at the clock.
// The library's calls go through this mutex, which the library's fork
// handler takes last (a thread may read the clock holding any of the
// library's other locks), so that no thread of the library is inside when
// the process forks.
pthread_mutex_t g_local_time_mutex = PTHREAD_MUTEX_INITIALIZER;
void LockLocalTime() { pthread_mutex_lock(&g_local_time_mutex); }
void UnlockLocalTime() { pthread_mutex_unlock(&g_local_time_mutex); }

}  // namespace

void LockClockForFork() noexcept { LockLocalTime(); }
void UnlockClockAfterFork() noexcept { UnlockLocalTime(); }

void BreakDownLocalTime(time_t seconds, tm& parts) noexcept {
  LockLocalTime();
  localtime_r(&seconds, &parts);
  UnlockLocalTime();
}

LocalTime LocalTimeOfSecond(time_t seconds) noexcept {
  tm parts{};
  BreakDownLocalTime(seconds, parts);
  return LocalTimeFromParts(parts, static_cast<int>(parts.tm_gmtoff / 60));
}

LocalTime Now() noexcept {
  if (const ClockFunction clock = g_test_clock.load(std::memory_order_acquire)) return clock();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Breaking the time down takes a lock inside the C library; do it once a
  // second per thread. Local-time offsets change only on whole seconds.
  thread_local time_t cached_second = static_cast<time_t>(-1);
  thread_local LocalTime cached;
  if (ts.tv_sec != cached_second) {
    cached = LocalTimeOfSecond(ts.tv_sec);
    cached_second = ts.tv_sec;
  }
  LocalTime now = cached;
  const long micro = ts.tv_nsec / 1000;
  const long milli = micro / 1000;
  now.millisecond = static_cast<int>(milli);
  now.microsecond = static_cast<int>(micro - milli * 1000);
  return now;
}

namespace {
std::string LangInfo(nl_item item) {
  const char* s = nl_langinfo(item);
  return s ? s : "";
}

}  // namespace

std::string ShortMonthName(int month) {
  return month >= 1 && month <= 12 ? LangInfo(static_cast<nl_item>(ABMON_1 + month - 1)) : std::string();
}
std::string LongMonthName(int month) {
  return month >= 1 && month <= 12 ? LangInfo(static_cast<nl_item>(MON_1 + month - 1)) : std::string();
}
std::string ShortDayName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? LangInfo(static_cast<nl_item>(ABDAY_1 + weekday)) : std::string();
}
std::string LongDayName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? LangInfo(static_cast<nl_item>(DAY_1 + weekday)) : std::string();
}

}  // namespace platform
}  // namespace uled
