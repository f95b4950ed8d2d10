// B5: a ledger capped at 1 MiB. The cost of an event with the trims included,
// with and without archiving the cut-off head; and the cost of one trim side
// by side with a plain copy of the same bytes (read them, write them, cut
// the length, flush to the device - the work every trim has to do).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include <uled/uLed.h>

namespace {

constexpr std::int32_t kCap = 1 << 20;
constexpr std::size_t kEventBytes = 100;

// Gives the benchmark the trim of a ledger on its own.
class TrimProbe : public uled::TLedger {
 public:
  using TLedger::TLedger;
  using TLedger::TrimFile;
};

// Writes `content` as the file `name` and flushes it to the device, so that
// a timed flush writes only what the timed work changed.
bool PrepareFile(const std::string& name, const std::string& content) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void RemoveArchives(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && dir + "/" + n != keep) names.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  for (const std::string& n : names) unlink(n.c_str());
}

void B5_CappedEvents(benchmark::State& state) {
  const bool archive = state.range(0) != 0;
  const std::string dir = uled_bench::Scratch(archive ? "b5-events-archive" : "b5-events");
  uled_bench::RemoveTree(dir);
  mkdir(dir.c_str(), 0777);
  const std::string name = dir + "/capped.log";
  uled::TLedger ledger(name);
  ledger.SetMaxSize(kCap);
  ledger.ArchiveTrimmed = archive;
  const std::string msg = uled_bench::MessageForLineOf(kEventBytes, 3, "Thread1");
  for (auto _ : state) ledger.Log(3, "Thread1", msg);
  uled_bench::RemoveTree(dir);
}

// The content of a capped file one line past the cap.
std::string OverCapContent() {
  const std::size_t size = kCap + kEventBytes;
  std::string content;
  content.reserve(size);
  while (content.size() < size) {
    content.append(kEventBytes - 2, static_cast<char>('a' + content.size() / kEventBytes % 26));
    content += "\r\n";
  }
  return content;
}

// Where a trim of `content` cuts: after the first CR LF at or after nine
// tenths of the cap (archiving) or at or after the size less nine tenths of
// the cap (not archiving).
std::size_t CutOf(const std::string& content, bool archive) {
  const std::size_t tenths = archive ? std::size_t{9} * kCap : 10 * content.size() - std::size_t{9} * kCap;
  std::size_t start = tenths / 10;
  if (tenths % 10 > 5 || (tenths % 10 == 5 && start % 2 != 0)) ++start;
  const std::size_t p = content.find("\r\n", start);
  return p == std::string::npos ? content.size() : p + 2;
}

// One trim of a file one line past the cap, as the ledger does it, side by
// side with a plain copy of the same bytes with a buffer made beforehand:
// the retained tail read and written at the start, the length cut and the
// file flushed; when archiving, the head first read and written to a new
// file, which is flushed too.
void B5_Trim(benchmark::State& state) {
  const bool archive = state.range(0) != 0;
  const std::string dir = uled_bench::Scratch(archive ? "b5-trim-archive" : "b5-trim");
  const std::string copyDir = uled_bench::Scratch(archive ? "b5-copy-archive" : "b5-copy");
  uled_bench::RemoveTree(dir);
  uled_bench::RemoveTree(copyDir);
  mkdir(dir.c_str(), 0777);
  mkdir(copyDir.c_str(), 0777);
  const std::string name = dir + "/capped.log";
  const std::string copyName = copyDir + "/capped.log";
  const std::string archiveName = copyDir + "/archive.log";
  TrimProbe ledger(name);
  ledger.SetMaxSize(kCap);
  ledger.ArchiveTrimmed = archive;
  ledger.Log(3, "Thread1", "first");  // the ledger now knows its current file
  const std::string content = OverCapContent();
  const std::size_t size = content.size();
  const std::size_t cut = CutOf(content, archive);
  std::vector<char> buf(size);
  bool trimmed = true, copied = true;
  uled_bench::SideBySide pair;
  for (auto _ : state) {
    RemoveArchives(dir, name);
    RemoveArchives(copyDir, copyName);
    if (!PrepareFile(name, content) || !PrepareFile(copyName, content)) state.SkipWithError("cannot prepare");
    state.SetIterationTime(pair.Round(
        [&] { trimmed = ledger.TrimFile() && trimmed; },
        [&] {
          const int fd = ::open(copyName.c_str(), O_RDWR | O_CLOEXEC);
          bool ok = fd >= 0;
          if (archive) {
            const int afd = ::open(archiveName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ok = ok && afd >= 0;
            ok = ok && ::pread(fd, buf.data(), cut, 0) == static_cast<ssize_t>(cut);
            ok = ok && ::pwrite(afd, buf.data(), cut, 0) == static_cast<ssize_t>(cut);
            ok = ok && ::fsync(afd) == 0;
            ok = ::close(afd) == 0 && ok;
          }
          const std::size_t tail = size - cut;
          ok = ok && ::pread(fd, buf.data(), tail, static_cast<off_t>(cut)) == static_cast<ssize_t>(tail);
          ok = ok && ::pwrite(fd, buf.data(), tail, 0) == static_cast<ssize_t>(tail);
          ok = ok && ::ftruncate(fd, static_cast<off_t>(tail)) == 0;
          ok = ok && ::fsync(fd) == 0;
          copied = ::close(fd) == 0 && ok && copied;
        }));
  }
  if (!trimmed || !copied) state.SkipWithError("trim or copy failed");
  if (uled_bench::FileSize(name) != static_cast<std::int64_t>(size - cut))
    state.SkipWithError("the trim cut elsewhere than expected");
  pair.Report(state, 1);
  state.counters["bytes_moved"] = static_cast<double>(archive ? size : size - cut);
  uled_bench::RemoveTree(dir);
  uled_bench::RemoveTree(copyDir);
}

}  // namespace

BENCHMARK(B5_CappedEvents)->Arg(0)->Arg(1)->MinTime(1.0);
BENCHMARK(B5_Trim)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
