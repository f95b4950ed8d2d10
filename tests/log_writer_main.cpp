// uled_log_writer FILE WRITER COUNT [CAP [deferred]]: a process of the
// process tests.
// Waits until FILE.go exists, then logs COUNT events through a ledger of its
// own on FILE, with the pattern "%s|%l|%m", the source P<WRITER> and the
// messages of stress_support.h. With CAP the file is held under a size cap
// of CAP bytes with archives (0: no cap). With "deferred" the lines go
// through the writer thread of deferred writing, flushed at the end; with
// "deferred-exit" the writer is held back and the program ends with every
// line still queued, for the library's shut-down to write. Exit 0 when every event was written, 3 when
// the ledger gave up on one, 2 on bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/ledger.h>
#include "deferred_writer.h"
#include "stress_support.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string file = argv[1];
  const int writer = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  const int cap = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::string mode = argc > 5 ? argv[5] : "";
  const bool deferredWriting = mode == "deferred" || mode == "deferred-exit";

  uled::TLedger ledger(file);
  ledger.SetFormat("%s|%l|%m");
  if (cap > 0) {
    ledger.SetMaxSize(cap);
    ledger.ArchiveTrimmed = true;
  }
  const std::string go = file + ".go";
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
  }
  if (mode == "deferred-exit") return uled::DeferredTestAccess::QueuedLines() == static_cast<std::size_t>(count) ? 0 : 4;
  try {
    uled::FlushLog();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer %d: %s\n", writer, e.what());
    return 3;
  }
  return 0;
}
