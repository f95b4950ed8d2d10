// The journal output against a real systemd-journald of the test's own
// (journald_server.h), read back with journalctl: every field, large and
// binary messages, many threads deferred, and a journal that is absent,
// stalled, or comes back. No test touches the machine's journal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <uled/config_check.h>
#include <uled/deferred.h>
#include <uled/error_handler.h>
#include <uled/errors.h>
#include <uled/fields.h>
#include <uled/log.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include <uled/output_stats.h>
#include "front/test_access.h"
#include "journald_server.h"
#include "output/journal/journal_output.h"
#include "output/syslog/collector_keys.h"
#include "test_support.h"

using namespace uled;
using namespace uled_test;

namespace {

using Clock = std::chrono::steady_clock;

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The counters of the output named `name`.
OutputStats StatsOf(const std::string& name) {
  for (const OutputStats& s : GetOutputStats())
    if (s.Name == name) return s;
  return OutputStats();
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cannot = Journald::CannotRun();
    if (!cannot.empty()) GTEST_SKIP() << "no journald of the test's own: " << cannot;
  }
  void TearDown() override {
    SetDeferredWriting(false);
    SetDeferredErrorHandler(nullptr);
    SetErrorHandler(nullptr);
    LogDefs->Reset();
  }
  // Starts `journal`, which must not be the machine's.
  static void Start(Journald& journal) {
    ASSERT_NE(journal.socket_path(), kHostJournalSocket);
    std::string why;
    ASSERT_TRUE(journal.Start(why)) << why;
    struct stat ours {
    }, host{};
    ASSERT_EQ(stat(journal.socket_path().c_str(), &ours), 0);
    if (stat(kHostJournalSocket, &host) == 0) {
      ASSERT_FALSE(ours.st_dev == host.st_dev && ours.st_ino == host.st_ino);
    }
  }
  // Definitions sending to the journal at `socket`; `sections` after the
  // global one, which writes nothing.
  void Configure(const std::string& socket, const std::string& sections) {
    ASSERT_NE(socket, kHostJournalSocket);
    std::string text = "[Global]\nPath=\n" + sections;
    for (std::size_t at = text.find("@SOCKET@"); at != std::string::npos; at = text.find("@SOCKET@"))
      text.replace(at, 8, socket);
    WriteFile(dir / "logdef.ini", text);
    LoadLogConfig(dir / "logdef.ini");
  }
  TempDir dir;
};

TEST_F(Journal, EveryFieldOfAnEvent) {
  TempDir work;
  Journald journal(work.path());
  Start(journal);
  Configure(journal.socket_path(),
            "[Log-Named]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-fields\nFacility=local3\n"
            "SObjects=Parser\n"
            "[Log-Plain]\nJournal=1\nJournalSocket=@SOCKET@\nSObjects=Plain\n"
            "[Log-Formatted]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-fields\nFormat=%s: %m\n"
            "SObjects=Formatted\n");
  const std::string pid = std::to_string(getpid());
  const std::string tid = std::to_string(ThreadId());
  struct Case {
    int level;
    const char* sobject;
    const char* message;
    const char *identifier, *facility, *expected_message;
  };
  const Case cases[] = {
      {4, "Parser", "disk 91% full on /var", "uledtest-fields", "19", "disk 91% full on /var"},
      {7, "Plain", "default identifier", "journal_test", "1", "default identifier"},
      {0, "Formatted", "as the pattern renders it", "uledtest-fields", "1",
       "Formatted: as the pattern renders it"},
  };
  // An event of the macros, with a named argument and a thread's field:
  // the place in the code and both fields, once written now and once
  // deferred (its entry is built before the call returns, while the fields
  // it points to still live).
  const char* const function = __func__;
  unsigned line = 0;
  for (bool deferred : {false, true}) {
    SetDeferredWriting(deferred);
    const std::string mode = deferred ? " (deferred)" : " (now)";
    for (const Case& c : cases) WriteLog(static_cast<TLogLevel>(c.level), c.sobject, c.message + mode);
    {
      FieldScope scope("request_id", "r-1");
      line = __LINE__ + 1;
      ULED_WARN("Parser", "disk {pct}% full", fmt::arg("pct", 91));
    }
    FlushLog();
    for (const Case& c : cases) {
      const std::vector<JournalEntry> got =
          journal.AwaitEntries(std::string("MESSAGE=") + c.expected_message + mode, 1);
      ASSERT_EQ(got.size(), 1u) << c.message << mode << "\n" << journal.Diagnostics();
      const JournalEntry& e = got[0];
      EXPECT_EQ(e.Get("PRIORITY"), std::to_string(c.level));
      EXPECT_EQ(e.Get("SYSLOG_IDENTIFIER"), c.identifier);
      EXPECT_EQ(e.Get("SYSLOG_FACILITY"), c.facility);
      EXPECT_EQ(e.Get("ULED_SOURCE"), c.sobject);
      // The thread that logged, also when the sender thread sent it.
      EXPECT_EQ(e.Get("TID"), tid) << mode;
      EXPECT_EQ(e.Get("_PID"), pid);
      EXPECT_EQ(e.Get("_TRANSPORT"), "journal");
      // No place in the code nor fields for an event that has none.
      EXPECT_EQ(e.Count("CODE_FILE") + e.Count("REQUEST_ID"), 0u);
    }
  }
  const std::vector<JournalEntry> structured = journal.AwaitEntries("MESSAGE=disk 91% full", 2);
  ASSERT_EQ(structured.size(), 2u) << journal.Diagnostics();
  for (const JournalEntry& e : structured) {
    EXPECT_EQ(e.Get("PRIORITY"), "4");
    EXPECT_EQ(e.Get("ULED_SOURCE"), "Parser");
    EXPECT_EQ(e.Get("SYSLOG_IDENTIFIER"), "uledtest-fields");
    EXPECT_EQ(e.Get("TID"), tid);
    EXPECT_EQ(e.Get("CODE_FILE"), __FILE__);
    EXPECT_EQ(e.Get("CODE_LINE"), std::to_string(line));
    EXPECT_EQ(e.Get("CODE_FUNC"), function);
    EXPECT_EQ(e.Get("PCT"), "91");
    EXPECT_EQ(e.Get("REQUEST_ID"), "r-1");
  }
  std::printf("%s", journal.Json("ULED_SOURCE=Parser").c_str());
}

TEST_F(Journal, LargeAndBinaryMessagesArriveWhole) {
  TempDir work;
  Journald journal(work.path());
  Start(journal);
  Configure(journal.socket_path(), "[Log-J]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-large\n");
  std::string hundred_k(100 * 1024, 'k');
  std::string four_m(4 * 1024 * 1024, 'm');
  for (std::size_t i = 0; i < four_m.size(); i += 4096) four_m[i] = static_cast<char>('a' + i / 4096 % 26);
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"100 KB", hundred_k},
      {"4 MB", four_m},
      {"LF and NUL", std::string("first line\nsecond line\0after a NUL\n", 35)},
  };
  for (bool deferred : {false, true}) {
    SetDeferredWriting(deferred);
    for (const auto& c : cases) {
      const std::string source = std::string(deferred ? "D " : "N ") + c.name;
      WriteLog(6, source, c.message);
      FlushLog();
      const std::vector<JournalEntry> got = journal.AwaitEntries("ULED_SOURCE=" + source, 1);
      ASSERT_EQ(got.size(), 1u) << source << "\n" << journal.Diagnostics();
      EXPECT_EQ(got[0].Get("MESSAGE").size(), c.message.size()) << source;
      EXPECT_TRUE(got[0].Get("MESSAGE") == c.message) << source;
      // The fields after the message are intact.
      EXPECT_EQ(got[0].Get("SYSLOG_IDENTIFIER"), "uledtest-large") << source;
      EXPECT_EQ(got[0].Get("PRIORITY"), "6") << source;
    }
  }
  const OutputStats stats = StatsOf("journal:" + journal.socket_path());
  EXPECT_EQ(stats.WrittenLines, 6u);
  EXPECT_EQ(stats.LostLines, 0u);
  std::printf("written: %llu entries, %llu bytes\n", static_cast<unsigned long long>(stats.WrittenLines),
              static_cast<unsigned long long>(stats.WrittenBytes));
}

TEST_F(Journal, DeferredFourThreadsEveryEventOnce) {
  TempDir work;
  Journald journal(work.path());
  Start(journal);
  Configure(journal.socket_path(), "[Log-J]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-threads\n");
  SetDeferredWriting(true);
  constexpr int kThreads = 4, kEvents = 2500;
  std::vector<long> tids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &tids] {
      tids[static_cast<std::size_t>(t)] = ThreadId();
      for (int n = 0; n < kEvents; ++n)
        WriteLog(6, "T" + std::to_string(t),
                 "T" + std::to_string(t) + " " + std::to_string(n) + "\nline two");
    });
  for (std::thread& t : threads) t.join();
  FlushLog();
  const std::vector<JournalEntry> got =
      journal.AwaitEntries("SYSLOG_IDENTIFIER=uledtest-threads", kThreads * kEvents);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEvents)) << journal.Diagnostics();
  std::map<std::string, int> seen;
  std::vector<int> next(kThreads, 0);
  for (const JournalEntry& e : got) {
    const std::string message = e.Get("MESSAGE");
    ++seen[message];
    const int t = message[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << message;
    EXPECT_EQ(message, "T" + std::to_string(t) + " " + std::to_string(next[static_cast<std::size_t>(t)]++) +
                           "\nline two");
    EXPECT_EQ(e.Get("ULED_SOURCE"), "T" + std::to_string(t));
    EXPECT_EQ(e.Get("TID"), std::to_string(tids[static_cast<std::size_t>(t)]));
    EXPECT_EQ(e.Get("PRIORITY"), "6");
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEvents));  // none twice
  const OutputStats stats = StatsOf("journal:" + journal.socket_path());
  EXPECT_EQ(stats.WrittenLines, static_cast<std::uint64_t>(kThreads * kEvents));
  EXPECT_EQ(stats.DroppedLines + stats.LostLines + stats.QueuedLines, 0u);
  std::printf("deferred: %zu entries read back, %llu written, %llu bytes, %llu dropped, %llu lost\n",
              got.size(), static_cast<unsigned long long>(stats.WrittenLines),
              static_cast<unsigned long long>(stats.WrittenBytes),
              static_cast<unsigned long long>(stats.DroppedLines),
              static_cast<unsigned long long>(stats.LostLines));
}

TEST_F(Journal, AbsentJournalIsReportedOnceAndUsedWhenBack) {
  // Written now: the first failure raises, the next ones are counted lost.
  {
    TempDir work;
    Journald journal(work.path());  // not started yet
    Configure(journal.socket_path(), "[Log-J]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-absent\n");
    const std::string name = "journal:" + journal.socket_path();
    int raised = 0;
    for (int i = 0; i < 20; ++i) {
      try {
        WriteLog(3, "Absent", "lost " + std::to_string(i));
      } catch (const ELogWriteError& e) {
        ++raised;
        EXPECT_EQ(e.FileName(), name);
        EXPECT_NE(e.Reason().find("cannot reach the journal socket"), std::string::npos) << e.Reason();
      }
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(StatsOf(name).LostLines, 20u);
    EXPECT_NE(StatsOf(name).LastError.find("cannot reach the journal socket"), std::string::npos);
    Start(journal);
    for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(WriteLog(3, "Absent", "back " + std::to_string(i)));
    EXPECT_EQ(journal.AwaitEntries("SYSLOG_IDENTIFIER=uledtest-absent", 5).size(), 5u)
        << journal.Diagnostics();
    // A new outage is reported again.
    journal.Stop();
    EXPECT_THROW(WriteLog(3, "Absent", "gone again"), ELogWriteError);
    EXPECT_NO_THROW(WriteLog(3, "Absent", "gone again"));
  }
  // Deferred: the events are kept (block) or dropped past the bound (drop),
  // the handler hears of the outage once, and what is kept arrives once the
  // journal is there.
  const struct {
    const char* keys;
    int events;
    std::uint64_t kept, dropped;
  } cases[] = {
      {"", 30, 30, 0},
      {"Overflow=drop\nQueueLines=10\n", 50, 10, 40},
  };
  for (const auto& c : cases) {
    TempDir work;
    Journald journal(work.path());
    Configure(journal.socket_path(),
              std::string("[Log-J]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-kept\n") + c.keys);
    const std::string name = "journal:" + journal.socket_path();
    std::atomic<int> reports{0};
    SetDeferredErrorHandler([&reports](const ELogWriteError&, std::size_t) { ++reports; });
    SetDeferredWriting(true);
    for (int i = 0; i < c.events; ++i) WriteLog(5, "Kept", "kept " + std::to_string(i));
    EXPECT_THROW(FlushLog(), ELogWriteError);
    EXPECT_THROW(FlushLog(), ELogWriteError);
    EXPECT_EQ(StatsOf(name).QueuedLines, c.kept) << c.keys;
    EXPECT_EQ(StatsOf(name).DroppedLines, c.dropped) << c.keys;
    Start(journal);
    EXPECT_NO_THROW(FlushLog());
    const std::vector<JournalEntry> got = journal.AwaitEntries("SYSLOG_IDENTIFIER=uledtest-kept", c.kept);
    ASSERT_EQ(got.size(), c.kept) << c.keys << journal.Diagnostics();
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].Get("MESSAGE"), "kept " + std::to_string(i));
    EXPECT_EQ(reports.load(), 1) << c.keys;
    EXPECT_EQ(StatsOf(name).WrittenLines, c.kept);
    SetDeferredWriting(false);
    SetDeferredErrorHandler(nullptr);
    LogDefs->Reset();
  }
}

TEST_F(Journal, StalledJournalHoldsNoCallerPastTheDeadline) {
  TempDir work;
  Journald journal(work.path());
  Start(journal);
  syslog::CollectorKeys keys;
  keys.journal = "1";
  keys.journal_socket = journal.socket_path();
  keys.app_name = "uledtest-stall";
  keys.overflow = "drop";
  keys.queue_lines = "50";
  syslog::CollectorSettings settings;
  std::string bad_key, why;
  ASSERT_TRUE(syslog::BuildSettings(keys, settings, bad_key, why)) << bad_key << ": " << why;
  settings.send_timeout_ms = 500;
  const std::string name = settings.url;
  journal::JournalOutput out(settings);
  auto write = [&out](int n) {
    const std::string text = "stalled " + std::to_string(n);
    const output::Event event{6, "Stall", "", "", text, nullptr};
    out.Write(output::OutLine{event, text});
  };

  // Written now: the sends go into the journal's queue (its length is the
  // system's net.unix.max_dgram_qlen) until it is full; the send that finds
  // it full waits out the deadline and raises; the next ones do not wait
  // and are counted lost.
  journal.Pause();
  int raised = 0, n = 0;
  auto write_counting = [&](int i) {
    try {
      write(i);
    } catch (const ELogWriteError& e) {
      ++raised;
      EXPECT_NE(e.Reason().find("timed out after 0.5 s"), std::string::npos) << e.Reason();
    }
  };
  while (raised == 0 && n < 100000) write_counting(n++);
  ASSERT_EQ(raised, 1);
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) write_counting(n++);
  // 200 waits of 0.5 s would take 100 s.
  EXPECT_LT(Seconds(Clock::now() - start), 30.0);
  EXPECT_EQ(raised, 1);
  journal.Resume();
  for (int i = 0; i < 5; ++i, ++n) EXPECT_NO_THROW(write(n));
  OutputStats stats = StatsOf(name);
  EXPECT_EQ(stats.WrittenLines + stats.LostLines, static_cast<std::uint64_t>(n));
  EXPECT_GT(stats.LostLines, 0u);
  EXPECT_EQ(journal.AwaitEntries("SYSLOG_IDENTIFIER=uledtest-stall", stats.WrittenLines).size(),
            stats.WrittenLines);

  // Deferred, Overflow=drop: callers never wait; the sender's outage is
  // reported once; what it kept arrives after.
  std::atomic<int> reports{0};
  SetDeferredErrorHandler([&reports](const ELogWriteError&, std::size_t) { ++reports; });
  SetDeferredWriting(true);
  journal.Pause();
  const auto deferred_start = Clock::now();
  for (int i = 0; i < 5000; ++i, ++n) write(n);
  EXPECT_LT(Seconds(Clock::now() - deferred_start), 30.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the sender's send times out meanwhile
  journal.Resume();
  // The journal empties its queue in its own time; until then the sender's
  // tries fail at once (the journal stalled), and FlushLog says so.
  bool flushed = false;
  for (const auto end = Clock::now() + std::chrono::seconds(60); !flushed && Clock::now() < end;) {
    try {
      FlushLog();
      flushed = true;
    } catch (const ELogWriteError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(flushed);
  stats = StatsOf(name);
  EXPECT_EQ(stats.WrittenLines + stats.LostLines + stats.DroppedLines, static_cast<std::uint64_t>(n));
  EXPECT_GT(stats.DroppedLines, 0u);
  EXPECT_EQ(stats.QueuedLines, 0u);
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(journal.AwaitEntries("SYSLOG_IDENTIFIER=uledtest-stall", stats.WrittenLines).size(),
            stats.WrittenLines);
}

// A forked child of a process whose journal sender runs sends over a socket
// of its own, with its own pid and thread; the parent's queue stays the
// parent's.
TEST_F(Journal, ForkedChildSendsItsOwnEntries) {
  SKIP_FORK_WITH_THREADS_UNDER_ASAN();
  TempDir work;
  Journald journal(work.path());
  Start(journal);
  Configure(journal.socket_path(), "[Log-J]\nJournal=1\nJournalSocket=@SOCKET@\nAppName=uledtest-fork\n");
  SetDeferredWriting(true);
  WriteLog(6, "Fork", "parent before");
  FlushLog();
  WriteLog(6, "Fork", "parent queued at the fork");
  const pid_t child = fork();
  if (child == 0) {
    WriteLog(6, "Fork", "child");
    std::exit(0);  // the child's sender delivers at the library's shut-down
  }
  ASSERT_GT(child, 0);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  WriteLog(6, "Fork", "parent after");
  FlushLog();
  const std::vector<JournalEntry> got = journal.AwaitEntries("SYSLOG_IDENTIFIER=uledtest-fork", 4);
  ASSERT_EQ(got.size(), 4u) << journal.Diagnostics();
  std::map<std::string, std::string> pids, tids;
  for (const JournalEntry& e : got) {
    pids[e.Get("MESSAGE")] = e.Get("_PID");
    tids[e.Get("MESSAGE")] = e.Get("TID");
  }
  const std::string parent = std::to_string(getpid()), child_pid = std::to_string(child);
  for (const char* m : {"parent before", "parent queued at the fork", "parent after"}) {
    EXPECT_EQ(pids[m], parent) << m;
    EXPECT_EQ(tids[m], parent) << m;
  }
  EXPECT_EQ(pids["child"], child_pid);
  EXPECT_EQ(tids["child"], child_pid);  // the child's one thread
}

// Keys, checked as strictly as a collector's, and the default Format.
TEST(JournalConfig, KeysAndChecks) {
  TempDir dir;
  const struct {
    const char* keys;
    const char* bad_key;  // "" when the configuration loads
  } cases[] = {
      {"Journal=1\nJournalSocket=/tmp/x/socket\n", ""},
      {"Journal=0\n", ""},
      {"Journal=yes\n", "Journal"},
      {"Journal=1\nSyslog=udp://127.0.0.1:514\n", "Journal"},
      {"Journal=1\nJournalSocket=relative/socket\n", "JournalSocket"},
      {"Journal=1\nJournalSocket=/tmp/x/socket\nOverflow=sometimes\n", "Overflow"},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string("[Global]\nPath=") + dir.path() + "\n[Log-J]\nFileName=j.log\n" + c.keys;
    WriteFile(dir / "logdef.ini", text);
    std::string key;
    try {
      LoadLogConfig(dir / "logdef.ini");
    } catch (const EConfigError& e) {
      key = e.Key();
    }
    EXPECT_EQ(key, c.bad_key) << c.keys;
    bool named = false, unknown = false;
    for (const ConfigFinding& f : CheckLogConfigText(text, "logdef.ini")) {
      named = named || (f.key == c.bad_key && f.message.find("not valid") != std::string::npos);
      unknown = unknown || f.message.find("nknown") != std::string::npos;
    }
    EXPECT_FALSE(unknown) << c.keys;
    EXPECT_EQ(named, *c.bad_key != '\0') << c.keys;
  }
  // Keys that do nothing where they stand are reported, not refused.
  const struct {
    const char* keys;
    const char* key;
  } ignored[] = {
      {"JournalSocket=/tmp/x/socket\n", "JournalSocket"},
      {"Journal=1\nMaxMessageSize=9000\n", "MaxMessageSize"},
      {"Journal=1\nTlsCiphers=ECDHE+AESGCM\n", "TlsCiphers"},
  };
  for (const auto& c : ignored) {
    bool found = false;
    for (const ConfigFinding& f : CheckLogConfigText(std::string("[Log-J]\n") + c.keys, "logdef.ini"))
      found = found || (f.key == c.key && f.message.find("ignored here") != std::string::npos);
    EXPECT_TRUE(found) << c.keys;
  }
  // Journal=1 takes the lines instead of the file, as the message alone;
  // Journal=0 leaves the definition as it was without the key.
  WriteFile(dir / "logdef.ini",
            std::string("[Global]\nPath=") + dir.path() +
                "\n[Log-J]\nFileName=j.log\nJournal=1\n[Log-F]\nFileName=f.log\nJournal=0\n");
  LoadLogConfig(dir / "logdef.ini");
  EXPECT_NE(LedgerTestAccess::Collector(LogDefs->Items(0)->Ledger()), nullptr);
  EXPECT_EQ(LogDefs->Items(0)->Format(), "%m");
  EXPECT_EQ(LedgerTestAccess::Collector(LogDefs->Items(1)->Ledger()), nullptr);
  EXPECT_EQ(LogDefs->Items(1)->Format(), TLedger::DefaultFormat);
  LogDefs->Reset();
}

}  // namespace
