// A library that logrotate is started with (LD_PRELOAD) so that a test can
// act at the one moment where logrotate's `create` and `copytruncate` race
// with writers: between renaming the log and creating its successor, or
// between copying the log and truncating it.
//
//   ULED_PAUSE_AT   "rename" or "ftruncate"
//   ULED_PAUSE_FILE the log file
//
// The first such call on the log (a rename of it, or any truncation) is
// carried out, for a rename, or held back, for a truncation; then the library
// creates FILE.paused and waits (at most 20 s) until FILE.resume exists, and
// logrotate goes on. Later calls pass straight through. Plain system calls
// only: logrotate is not built with the sanitizers of the test build.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool g_done = false;

bool Wanted(const char* hook) {
  const char* at = std::getenv("ULED_PAUSE_AT");
  return !g_done && at != nullptr && std::strcmp(at, hook) == 0 && std::getenv("ULED_PAUSE_FILE") != nullptr;
}

void Pause() {
  g_done = true;
  const char* file = std::getenv("ULED_PAUSE_FILE");
  char name[4096];
  std::snprintf(name, sizeof name, "%s.paused", file);
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
  std::snprintf(name, sizeof name, "%s.resume", file);
  struct stat st;
  for (int i = 0; i < 20000 && stat(name, &st) != 0; ++i) usleep(1000);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const int rc = real(from, to);
  if (rc == 0 && Wanted("rename") && std::strcmp(from, std::getenv("ULED_PAUSE_FILE")) == 0) Pause();
  return rc;
}

extern "C" int ftruncate(int fd, off_t length) {
  using Truncate = int (*)(int, off_t);
  static const Truncate real = reinterpret_cast<Truncate>(dlsym(RTLD_NEXT, "ftruncate"));
  if (Wanted("ftruncate")) Pause();
  return real(fd, length);
}
