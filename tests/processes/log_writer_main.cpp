// uled_log_writer FILE WRITER COUNT [CAP [PAUSE_US | deferred | deferred-exit]]:
// a process of the process tests. Waits until FILE.go exists, then logs COUNT
// events through a ledger of its own on FILE, with the pattern "%s|%l|%m", the
// source P<WRITER> and the messages of stress_support.h. With CAP above 0 the
// file is held under a size cap of CAP bytes with archives; with PAUSE_US the
// writer sleeps that many microseconds after each event. With "deferred" the
// lines go through the writer thread of deferred writing, flushed at the end;
// with "deferred-exit" the writer is held back and the program ends with every
// line still queued, for the library's shut-down to write. Exit 0 when every
// event was written, 3 when the ledger gave up on one, 2 on bad arguments.
// The environment may change four things: ULED_WRITER_ARCHIVE=0 trims the
// capped file without archives, ULED_WRITER_KEEP_ARCHIVES=N keeps only the N
// newest archives, ULED_WRITER_PAUSE_US=N pauses N microseconds
// after every event (when PAUSE_US is not given), and ULED_WRITER_THREADS=T
// has T threads log COUNT events each, side by side, through the library's
// definition list (the global definition on FILE) as writers
// WRITER*T .. WRITER*T+T-1.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/ledger.h>
#include <uled/log_def_list.h>
#include <uled/uLed.h>
#include "front/test_access.h"
#include "stress_support.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string file = argv[1];
  const int writer = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  const int cap = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::string last = argc > 5 ? argv[5] : "";
  const bool modeGiven = last.rfind("deferred", 0) == 0;
  const std::string mode = modeGiven ? last : "";
  const bool deferredWriting = mode == "deferred" || mode == "deferred-exit";
  const char* pauseEnv = std::getenv("ULED_WRITER_PAUSE_US");
  const int pauseUs = !last.empty() && !modeGiven ? std::atoi(last.c_str())
                      : pauseEnv != nullptr       ? std::atoi(pauseEnv)
                                                  : 0;

  const char* threadsEnv = std::getenv("ULED_WRITER_THREADS");
  const int threads = threadsEnv != nullptr ? std::atoi(threadsEnv) : 1;
  if (threads < 1) return 2;

  auto setUp = [&](uled::TLedger& ledger) {
    ledger.SetFormat("%s|%l|%m");
    if (cap > 0) {
      ledger.SetMaxSize(cap);
      const char* archive = std::getenv("ULED_WRITER_ARCHIVE");
      ledger.ArchiveTrimmed = archive == nullptr || std::string(archive) != "0";
      const char* keep = std::getenv("ULED_WRITER_KEEP_ARCHIVES");
      if (keep != nullptr) ledger.KeepArchives = std::atoi(keep);
    }
  };
  const std::string go = file + ".go";

  if (threads > 1) {
    {
      std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);
      uled::TLedger& ledger = uled::LogDefs->GlobalDef()->Ledger();
      ledger.SetFileName(file);
      setUp(ledger);
    }
    while (!uled_test::Exists(go)) usleep(1000);
    uled::SetDeferredWriting(deferredWriting);
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        const int id = writer * threads + t;
        const std::string source = "P" + std::to_string(id);
        try {
          for (int seq = 0; seq < count; ++seq)
            uled::WriteLog(static_cast<uled::TLogLevel>(uled_test::LevelOf(seq)), source,
                           uled_test::Message(id, seq));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "writer %d: %s\n", id, e.what());
          failed = true;
        }
      });
    for (std::thread& th : pool) th.join();
    try {
      uled::FlushLog();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writer %d: %s\n", writer, e.what());
      return 3;
    }
    return failed ? 3 : 0;
  }

  uled::TLedger ledger(file);
  setUp(ledger);
  while (!uled_test::Exists(go)) usleep(1000);

  uled::SetDeferredWriting(deferredWriting);
  if (mode == "deferred-exit") uled::DeferredTestAccess::PauseWriter(true);
  const std::string source = "P" + std::to_string(writer);
  for (int seq = 0; seq < count; ++seq) {
    try {
      ledger.Log(static_cast<uled::TLogLevel>(uled_test::LevelOf(seq)), source,
                 uled_test::Message(writer, seq));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writer %d, event %d: %s\n", writer, seq, e.what());
      return 3;
    }
    if (pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
  }
  if (mode == "deferred-exit")
    return uled::DeferredTestAccess::QueuedLines() == static_cast<std::size_t>(count) ? 0 : 4;
  try {
    uled::FlushLog();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer %d: %s\n", writer, e.what());
    return 3;
  }
  return 0;
}
