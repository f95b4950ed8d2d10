// Collector outputs against a real rsyslogd on the loopback: every header
// field parsed back, many threads, TLS checks, failures and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include <uled/output_stats.h>
#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_output.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/wall_clock.h"
#include "rsyslog_support.h"

using namespace uled;
using namespace uled_test;

namespace {

class Collector : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDeferredWriting(false);
    SetDeferredErrorHandler(nullptr);
    LogDefs->Reset();
  }
  // One definition sending to `url`, with `extra` keys.
  void Configure(const std::string& url, const std::string& extra = std::string()) {
    WriteFile(dir / "logdef.ini", "[Global]\nPath=\n[Log-C]\nSyslog=" + url + "\nAppName=uledtest\n" + extra);
    LoadLogConfig(dir / "logdef.ini");
  }
  TempDir dir;
};

std::string Url(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

struct Transport {
  const char* name;
  Rsyslog::Inputs inputs;
};

const Transport kTransports[] = {
    {"unix", {false, false, false, true, "", false, ""}},
    {"udp", {true, false, false, false, "", false, ""}},
    {"tcp", {false, true, false, false, "", false, ""}},
    {"tls", {false, false, false, false, "server", false, ""}},
    {"relp", {false, false, true, false, "", false, ""}},
};

std::string UrlFor(const Transport& t, const Rsyslog& r) {
  const std::string name = t.name;
  if (name == "unix") return "unix:" + r.socket_path();
  if (name == "udp") return Url("udp", r.udp_port());
  if (name == "tcp") return Url("tcp", r.tcp_port());
  if (name == "tls") return "tls://localhost:" + std::to_string(r.tls_port());
  return Url("relp", r.relp_port());
}

std::string ExtraFor(const Transport& t, const TempDir& dir) {
  return std::string(t.name) == "tls" ? "TlsCaFile=" + (dir / "ca.pem") + "\n" : std::string();
}

TEST_F(Collector, HeaderFieldsParsedBack) {
  const std::string pid = std::to_string(platform::ProcessId());
  const std::string host = syslog::HeaderField(platform::ComputerName(), 255);
  const int offset = platform::WallClockNow().utc_offset_minutes;
  auto timestamp_ok = [offset](const std::string& t) { return Rfc3339WithMicroseconds(t, offset); };
  for (bool deferred : {false, true}) {
    for (const Transport& t : kTransports) {
      SCOPED_TRACE(std::string(t.name) + (deferred ? " deferred" : " direct"));
      TempDir work;
      if (!t.inputs.tls_cert.empty()) {
        ASSERT_TRUE(MakeCertificates(work.path()));
      }
      Rsyslog rsyslog(work.path(), t.inputs);
      ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
      Configure(UrlFor(t, rsyslog), ExtraFor(t, work) + "Facility=local4\n");
      SetDeferredWriting(deferred);
      WriteLog(6, "Parser", "plain");
      WriteLog(3, "", "two\nlines");
      WriteLog(0, "Obj with space",
               "gr\xC3\xBC\xC3\x9F"
               "e \xE2\x82\xAC");
      if (deferred) FlushLog();
      const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), 3);
      ASSERT_EQ(got.size(), 3u) << rsyslog.Diagnostics();
      const bool local = std::string(t.name) == "unix";
      const struct {
        const char* pri;
        const char* msgid;
        const char* msg;
      } want[] = {{"166", "Parser", "plain"},
                  {"163", "-", "two\\nlines"},
                  {"160", "Objwithspace",
                   "gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC"}};
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].pri, want[i].pri) << i;
        EXPECT_EQ(got[i].app, "uledtest") << i;
        EXPECT_EQ(got[i].procid, pid) << i;
        // The local form has no message id, host or fraction of a second.
        EXPECT_EQ(got[i].msgid, local ? "-" : want[i].msgid) << i;
        // rsyslog keeps the blank after the local form's "APP[PID]:".
        EXPECT_EQ(got[i].msg, (local ? " " : "") + std::string(want[i].msg)) << i;
        if (!local) {
          EXPECT_EQ(got[i].host, host) << i;
          EXPECT_TRUE(timestamp_ok(got[i].time)) << got[i].time;
        }
      }
      LogDefs->Reset();
      SetDeferredWriting(false);
    }
  }
}

void LogFromThreads(int threads, int events) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, events] {
      for (int n = 0; n < events; ++n) WriteLog(6, "W", "T" + std::to_string(t) + " " + std::to_string(n));
    });
  for (auto& w : workers) w.join();
}

TEST_F(Collector, FourThreadsEveryEventOnceInOrder) {
  constexpr int kThreads = 4, kEvents = 10000;
  const Transport* streams[] = {&kTransports[2], &kTransports[3], &kTransports[4]};
  for (bool deferred : {false, true}) {
    for (const Transport* t : streams) {
      SCOPED_TRACE(std::string(t->name) + (deferred ? " deferred" : " direct"));
      TempDir work;
      if (!t->inputs.tls_cert.empty()) {
        ASSERT_TRUE(MakeCertificates(work.path()));
      }
      Rsyslog rsyslog(work.path(), t->inputs);
      ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
      Configure(UrlFor(*t, rsyslog), ExtraFor(*t, work));
      SetDeferredWriting(deferred);
      LogFromThreads(kThreads, kEvents);
      if (deferred) FlushLog();
      const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), kThreads * kEvents, 60);
      EXPECT_EQ(CheckPerThread(got, kThreads, kEvents), "");
      LogDefs->Reset();
      SetDeferredWriting(false);
    }
  }
}

TEST_F(Collector, TlsRefusesWrongHostOrCa) {
  struct Case {
    const char* server_cert;
    const char* ca;
    const char* host;
    const char* reason;
  } cases[] = {
      {"wrong-host", "ca.pem", "localhost", "certificate verify failed: hostname mismatch"},
      {"server", "other-ca.pem", "localhost", "certificate verify failed"},
  };
  TempDir work;
  ASSERT_TRUE(MakeCertificates(work.path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server_cert) + " " + c.ca + " " + c.host);
    Rsyslog::Inputs in;
    in.tls_cert = c.server_cert;
    Rsyslog rsyslog(work.path(), in);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    const std::string url = std::string("tls://") + c.host + ":" + std::to_string(rsyslog.tls_port());
    Configure(url, "TlsCaFile=" + (work / c.ca) + "\n");
    try {
      WriteLog(6, "S", "must not arrive");
      ADD_FAILURE() << "no exception";
    } catch (const ELogWriteError& e) {
      EXPECT_EQ(e.FileName(), url);
      EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.Reason();
    }
    rsyslog.Stop();
    EXPECT_TRUE(ReadReceived(rsyslog.out_file()).empty());
  }
}

TEST_F(Collector, UnreachableRaisesWithUrlAndReason) {
  const int port = FreePort();
  struct Case {
    std::string url;
    std::string reason;
  } cases[] = {
      {Url("tcp", port), "Connection refused"},
      {Url("relp", port), "Connection refused"},
      {"tls://127.0.0.1:" + std::to_string(port), "Connection refused"},
      {"unix:" + (dir / "none.sock"),
       "cannot reach the syslog socket " + (dir / "none.sock") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    Configure(c.url);
    try {
      WriteLog(6, "S", "x");
      ADD_FAILURE() << c.url << ": no exception";
    } catch (const ELogWriteError& e) {
      EXPECT_EQ(e.FileName(), c.url);
      EXPECT_FALSE(e.Reason().empty()) << c.url;
      EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.Reason();
      EXPECT_STREQ(e.what(), "Can't write to log file");
    }
  }
}

TEST_F(Collector, DirectWriteReconnectsAfterRestart) {
  for (const Transport* t : {&kTransports[2], &kTransports[4]}) {
    SCOPED_TRACE(t->name);
    TempDir work;
    Rsyslog rsyslog(work.path(), t->inputs);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    Configure(UrlFor(*t, rsyslog));
    WriteLog(6, "S", "T0 0");
    ASSERT_EQ(AwaitReceived(rsyslog.out_file(), 1).size(), 1u);
    rsyslog.Stop();
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    WriteLog(6, "S", "T0 1");
    WriteLog(6, "S", "T0 2");
    EXPECT_EQ(CheckPerThread(AwaitReceived(rsyslog.out_file(), 3), 1, 3), "");
    LogDefs->Reset();
  }
}

// Counts the error handler's calls.
struct HandlerCalls {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::size_t lost = 0;
  // With `flush`, the handler calls FlushLog, which must not wait for the
  // thread that runs the handler.
  void Install(bool flush = false) {
    SetDeferredErrorHandler([this, flush](const ELogWriteError& e, std::size_t lines_lost) {
      if (flush) {
        EXPECT_THROW(FlushLog(), ELogWriteError);
      }
      std::lock_guard<std::mutex> lock(mutex);
      urls.push_back(e.FileName());
      lost += lines_lost;
    });
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return urls.size();
  }
};

// Syslog=local reaches the system's log socket, /dev/log. The test runs in a
// child process with a mount namespace of its own, whose /dev is a fresh
// tmpfs (with /dev/null and /dev/urandom bound in from the real one): the
// rsyslogd it starts listens on that private /dev/log, the machine's own
// logger (if any) is neither seen nor disturbed, and the socket goes with
// the namespace. A private mount namespace needs root (CAP_SYS_ADMIN).
std::string SendThroughPrivateDevLog(const std::string& work, const std::function<void()>& send) {
  if (unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace: " + platform::ErrorText(errno);
  const std::string old_dev = work + "/old-dev";
  mkdir(old_dev.c_str(), 0755);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("/dev", old_dev.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount("uledtest-dev", "/dev", "tmpfs", 0, "mode=755") != 0)
    return "skip: cannot mount a private /dev: " + platform::ErrorText(errno);
  for (const char* node : {"null", "urandom"}) {
    const std::string target = std::string("/dev/") + node, source = old_dev + "/" + node;
    WriteFile(target, "");
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "cannot bind " + target + ": " + platform::ErrorText(errno);
  }
  Rsyslog::Inputs in;
  in.unix_socket = true;
  in.socket_at = "/dev/log";
  Rsyslog rsyslog(work, in);
  if (!rsyslog.Start()) return "rsyslogd did not start: " + rsyslog.Diagnostics();
  try {
    send();
  } catch (const std::exception& e) {
    return std::string("sending failed: ") + e.what();
  }
  std::string wrong;
  const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), 2);
  const std::string pid = std::to_string(getpid());
  const char* want[] = {" first", " second"};
  if (got.size() != 2) return std::to_string(got.size()) + " events arrived; " + rsyslog.Diagnostics();
  for (int i = 0; i < 2; ++i) {
    const Received& r = got[static_cast<std::size_t>(i)];
    if (r.pri != "164" || r.app != "uledtest" || r.procid != pid || r.msg != want[i])
      wrong +=
          "event " + std::to_string(i) + ": " + r.pri + " " + r.app + " " + r.procid + " \"" + r.msg + "\"\n";
  }
  return wrong;
}

TEST_F(Collector, LocalReachesDevLog) {
  TempDir work;
  const std::string result_file = work / "result.txt";
  struct stat before {};
  const bool had_dev_log = lstat("/dev/log", &before) == 0;
  const pid_t child = fork();
  if (child == 0) {
    const std::string result = SendThroughPrivateDevLog(work.path(), [this] {
      Configure("local", "Facility=local4\n");
      WriteLog(4, "S", "first");
      WriteLog(4, "S", "second");
    });
    WriteFile(result_file, result);
    // 0 alone says that every event arrived as sent.
    _exit(result.empty() ? 0 : result.rfind("skip: ", 0) == 0 ? 77 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  const std::string result = ReadFile(result_file);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << result.substr(6);
  EXPECT_EQ(WEXITSTATUS(status), 0) << result;
  // The machine's /dev is as it was.
  struct stat after {};
  EXPECT_EQ(lstat("/dev/log", &after) == 0, had_dev_log);
  if (had_dev_log) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// A collector that requires a client certificate takes events from a
// client that shows one, and refuses one without: the refusal is an
// error, in both modes, never a silent loss.
TEST_F(Collector, TlsClientCertificateRequired) {
  TempDir work;
  ASSERT_TRUE(MakeCertificates(work.path()));
  Rsyslog::Inputs in;
  in.tls_cert = "server";
  in.client_cert_required = true;
  Rsyslog rsyslog(work.path(), in);
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  const std::string url = "tls://localhost:" + std::to_string(rsyslog.tls_port());
  const std::string ca = "TlsCaFile=" + (work / "ca.pem") + "\n";
  const std::string client =
      "TlsCertFile=" + (work / "client.pem") + "\nTlsKeyFile=" + (work / "client.key") + "\n";
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "direct");
    Configure(url, ca + client);
    SetDeferredWriting(deferred);
    WriteLog(6, "S", "T0 0");
    WriteLog(6, "S", "T0 1");
    if (deferred) FlushLog();
    const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), deferred ? 4 : 2);
    EXPECT_EQ(CheckPerThread({got.begin() + (deferred ? 2 : 0), got.end()}, 1, 2), "");
    LogDefs->Reset();
    SetDeferredWriting(false);
  }
  Configure(url, ca);
  try {
    WriteLog(6, "S", "must not arrive");
    ADD_FAILURE() << "no exception";
  } catch (const ELogWriteError& e) {
    EXPECT_EQ(e.FileName(), url);
    EXPECT_NE(e.Reason().find("client certificate"), std::string::npos) << e.Reason();
  }
  HandlerCalls calls;
  calls.Install();
  SetDeferredWriting(true);
  WriteLog(6, "S", "must not arrive");
  try {
    FlushLog();
    ADD_FAILURE() << "FlushLog returned";
  } catch (const ELogWriteError& e) {
    EXPECT_NE(e.Reason().find("client certificate"), std::string::npos) << e.Reason();
  }
  // The sender tells the handler in its own time.
  for (int wait = 0; wait < 200 && calls.Count() == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.Count(), 1u);
  {
    std::lock_guard<std::mutex> lock(calls.mutex);
    EXPECT_EQ(calls.urls.at(0), url);
  }
  LogDefs->Reset();
  SetDeferredWriting(false);
  EXPECT_EQ(ReadReceived(rsyslog.out_file()).size(), 4u);
}

TEST_F(Collector, DeferredKeepsLinesWhileDown) {
  for (const Transport* t : {&kTransports[2], &kTransports[4]}) {
    SCOPED_TRACE(t->name);
    TempDir work;
    Rsyslog rsyslog(work.path(), t->inputs);  // not started yet
    const std::string url = UrlFor(*t, rsyslog);
    HandlerCalls calls;
    calls.Install(/*flush=*/true);
    Configure(url);
    SetDeferredWriting(true);
    for (int n = 0; n < 500; ++n) WriteLog(6, "S", "T0 " + std::to_string(n));
    try {
      FlushLog();
      ADD_FAILURE() << "FlushLog returned with the collector down";
    } catch (const ELogWriteError& e) {
      EXPECT_EQ(e.FileName(), url);
      EXPECT_NE(e.Reason().find("Connection refused"), std::string::npos) << e.Reason();
    }
    // Failed attempts go on meanwhile; the outage is reported once.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (int n = 500; n < 1000; ++n) WriteLog(6, "S", "T0 " + std::to_string(n));
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    FlushLog();
    EXPECT_EQ(CheckPerThread(AwaitReceived(rsyslog.out_file(), 1000), 1, 1000), "");
    EXPECT_EQ(calls.Count(), 1u);
    EXPECT_EQ(calls.lost, 0u);
    LogDefs->Reset();
    SetDeferredWriting(false);
  }
}

// The collector is killed and restarted while a deferred run sends: over
// RELP no event is lost (some may come twice: acknowledged by the old
// process but the acknowledgement lost); over TCP what was in flight is.
TEST_F(Collector, DeferredRunSurvivesRestart) {
  constexpr int kEvents = 20000;
  for (const Transport* t : {&kTransports[4], &kTransports[2]}) {
    SCOPED_TRACE(t->name);
    const bool relp = std::string(t->name) == "relp";
    TempDir work;
    Rsyslog rsyslog(work.path(), t->inputs);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    HandlerCalls calls;
    calls.Install();
    Configure(UrlFor(*t, rsyslog));
    SetDeferredWriting(true);
    std::atomic<int> logged{0};
    std::atomic<bool> killed{false};
    std::thread writer([&] {
      for (int n = 0; n < kEvents; ++n) {
        // Half the run before the kill, half during the outage and after it,
        // however fast this machine sends.
        if (n == kEvents / 2)
          while (!killed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WriteLog(6, "S", "T0 " + std::to_string(n));
        logged.store(n + 1);
        if (n % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    AwaitReceived(rsyslog.out_file(), kEvents / 4);
    rsyslog.Stop(SIGKILL);
    const int at_kill = logged.load();
    killed.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    writer.join();
    for (int attempt = 0; attempt < 50; ++attempt) {
      try {
        FlushLog();
        break;
      } catch (const ELogWriteError&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), kEvents, relp ? 30 : 3);
    // Over RELP every number at least once; over both, the first arrivals
    // in order.
    std::vector<int> seen(kEvents, 0);
    int last_new = -1;
    bool ordered = true;
    for (const Received& r : got) {
      int th = -1, n = -1;
      ASSERT_EQ(std::sscanf(r.msg.c_str(), "T%d %d", &th, &n), 2) << r.msg;
      ASSERT_TRUE(n >= 0 && n < kEvents) << r.msg;
      if (seen[n]++ == 0) {
        if (n < last_new) ordered = false;
        last_new = n;
      }
    }
    const int missing = static_cast<int>(std::count(seen.begin(), seen.end(), 0));
    const int twice = static_cast<int>(std::count_if(seen.begin(), seen.end(), [](int c) { return c > 1; }));
    std::printf("%s restart at event %d: %d lost, %d twice\n", t->name, at_kill, missing, twice);
    RecordProperty(std::string(t->name) + "_lost", missing);
    EXPECT_TRUE(ordered);
    EXPECT_GT(seen[kEvents - 1], 0);  // sending went on after the restart
    if (relp) {
      EXPECT_EQ(missing, 0);
    }
    EXPECT_GE(calls.Count(), 1u);
    LogDefs->Reset();
    SetDeferredWriting(false);
  }
}

// A forked child opens a connection of its own and shows its own pid; the
// parent's connection goes on undisturbed.
TEST_F(Collector, ForkedChildHasOwnConnection) {
  for (const Transport* t : {&kTransports[2], &kTransports[3], &kTransports[4]}) {
    SCOPED_TRACE(t->name);
    TempDir work;
    if (!t->inputs.tls_cert.empty()) {
      ASSERT_TRUE(MakeCertificates(work.path()));
    }
    Rsyslog rsyslog(work.path(), t->inputs);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    Configure(UrlFor(*t, rsyslog), ExtraFor(*t, work));
    WriteLog(6, "S", "parent 1");
    ASSERT_EQ(AwaitReceived(rsyslog.out_file(), 1).size(), 1u);
    const pid_t child = fork();
    if (child == 0) {
      int code = 0;
      try {
        WriteLog(6, "S", "child");
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Events of two connections keep no order between them: the child's
    // first.
    ASSERT_EQ(AwaitReceived(rsyslog.out_file(), 2).size(), 2u);
    WriteLog(6, "S", "parent 2");
    const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].msg, "child");
    EXPECT_EQ(got[1].procid, std::to_string(child));
    EXPECT_EQ(got[2].msg, "parent 2");
    EXPECT_EQ(got[2].procid, std::to_string(getpid()));
    LogDefs->Reset();
  }
}

// The counters of the collector at `url`.
OutputStats StatsOf(const std::string& url) {
  for (const OutputStats& s : GetOutputStats())
    if (s.Name == url) return s;
  ADD_FAILURE() << "no output named " << url;
  return OutputStats();
}

// A UDP datagram holds at most kMaxDatagram bytes: a longer message is cut
// at a character boundary and ends with the marker, within the datagram,
// and the cut is counted; the stream transports carry it whole. rsyslogd
// runs at its default limits.
TEST_F(Collector, UdpCutsLongMessages) {
  TempDir work;
  Rsyslog::Inputs in;
  in.udp = in.tcp = in.default_limits = true;
  Rsyslog rsyslog(work.path(), in);
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  const std::string udp = Url("udp", rsyslog.udp_port()), tcp = Url("tcp", rsyslog.tcp_port());
  WriteFile(dir / "logdef.ini", "[Log-U]\nSyslog=" + udp + "\nAppName=uledtest\n[Log-T]\nSyslog=" + tcp +
                                    "\nAppName=uledtest2\n");
  LoadLogConfig(dir / "logdef.ini");
  WriteLog(6, "S", long_text);
  WriteLog(6, "S", "short");
  const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(StatsOf(udp).CutLines, 1u);
  EXPECT_EQ(StatsOf(tcp).CutLines, 0u);
  std::size_t cut = 0;
  for (const Received& r : got) {
    if (r.app == "uledtest2" || r.msg == "short") {
      EXPECT_TRUE(r.msg == long_text || r.msg == "short") << r.msg.substr(0, 40);
      continue;
    }
    ++cut;
    // A header of the same length as the one sent: only the time's digits differ.
    platform::WallClock time;
    time.utc_offset_minutes = platform::WallClockNow().utc_offset_minutes;
    std::string header;
    syslog::AppendRfc5424(header, 14, time, syslog::HeaderField(platform::ComputerName(), 255), "uledtest",
                          platform::ProcessId(), "S", "", "");
    EXPECT_LE(header.size() + r.msg.size(), syslog::kMaxDatagram);
    EXPECT_GE(header.size() + r.msg.size(), syslog::kMaxDatagram - 1);
    const std::string marker = syslog::kCutMarker;
    ASSERT_GT(r.msg.size(), marker.size());
    EXPECT_EQ(r.msg.substr(r.msg.size() - marker.size()), marker);
    const std::string kept = r.msg.substr(0, r.msg.size() - marker.size());
    EXPECT_EQ(kept.size() % 2, 0u);  // no character cut in two
    EXPECT_EQ(long_text.compare(0, kept.size(), kept), 0);
  }
  EXPECT_EQ(cut, 1u);
}

// The header of a message of this process sent by a definition with
// AppName=uledtest and the source object "S" (only the time's digits
// differ from what Format writes).
std::string HeaderOfThisProcess() {
  platform::WallClock time;
  time.utc_offset_minutes = platform::WallClockNow().utc_offset_minutes;
  std::string header;
  syslog::AppendRfc5424(header, 14, time, syslog::HeaderField(platform::ComputerName(), 255), "uledtest",
                        platform::ProcessId(), "S", "", "");
  return header;
}

// Over the stream transports a message longer than an rsyslogd takes at its
// default limit is cut, with the marker, to the default MaxMessageSize: it
// arrives as one event with the definition's host and app name, and the
// text after the cut, made to look like another event, never arrives as
// one. The rsyslogd runs with its own limits and writes every event it
// takes.
TEST_F(Collector, LongMessagesArriveAsOneEventAtDefaultLimits) {
  const std::string header = HeaderOfThisProcess();
  const std::string host = syslog::HeaderField(platform::ComputerName(), 255);
  const std::string forged = "<11>1 2026-01-01T00:00:00.000000Z forged-host uledtest-forged 1 - - forged";
  ASSERT_LT(header.size(), syslog::kDefaultMaxMessageSize);
  const std::size_t cut = syslog::kDefaultMaxMessageSize - header.size();  // where the text is cut
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      // One byte over: 8097 bytes with the header.
      {"8097 bytes", std::string(8097 - header.size(), 'a')},
      // A header where an rsyslogd's default limit would split.
      {"header at the cut", std::string(cut, 'b') + forged},
      // Beyond 200,000 bytes an rsyslogd looks for line feeds to split at.
      {"line feed and header after 200,000 bytes",
       std::string(210000, 'c') + "\n" + forged + "\n" + std::string(250000 - 210002 - forged.size(), 'd')},
      {"1 MiB", std::string(1 << 20, 'e')},
  };
  for (const Transport* t : {&kTransports[2], &kTransports[3], &kTransports[4]}) {
    SCOPED_TRACE(t->name);
    TempDir work;
    if (!t->inputs.tls_cert.empty()) {
      ASSERT_TRUE(MakeCertificates(work.path()));
    }
    Rsyslog::Inputs inputs = t->inputs;
    inputs.default_limits = inputs.every_event = true;
    Rsyslog rsyslog(work.path(), inputs);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
    Configure(UrlFor(*t, rsyslog), ExtraFor(*t, work));
    std::size_t events = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      WriteLog(6, "S", c.text);
      // Events of one connection arrive in order: a piece split off the
      // long one would come before the short one.
      WriteLog(6, "S", "after");
      events += 2;
      const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), events);
      ASSERT_EQ(got.size(), events) << rsyslog.Diagnostics();
      const Received& r = got[events - 2];
      EXPECT_EQ(r.host, host);
      EXPECT_EQ(r.app, "uledtest");
      EXPECT_EQ(header.size() + r.msg.size(), syslog::kDefaultMaxMessageSize);
      const std::string marker = syslog::kCutMarker;
      ASSERT_GT(r.msg.size(), marker.size());
      EXPECT_EQ(r.msg.substr(r.msg.size() - marker.size()), marker);
      EXPECT_EQ(c.text.compare(0, r.msg.size() - marker.size(), r.msg, 0, r.msg.size() - marker.size()), 0);
      EXPECT_EQ(got[events - 1].msg, "after");
      EXPECT_EQ(StatsOf(UrlFor(*t, rsyslog)).CutLines, events / 2);  // each case's long message
    }
    LogDefs->Reset();
  }
}

// A local datagram longer than the socket takes is cut too, instead of
// failing each time with "Message too long": with the default
// MaxMessageSize, and with the largest one, which leaves the cut to the
// socket's own bound. In the calling thread nothing is raised; deferred,
// nothing reaches the error handler.
TEST_F(Collector, LongLocalDatagramsAreCut) {
  TempDir work;
  Rsyslog::Inputs inputs;
  inputs.unix_socket = inputs.default_limits = inputs.every_event = true;
  Rsyslog rsyslog(work.path(), inputs);
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  HandlerCalls calls;
  calls.Install();
  const std::string text(1 << 20, 'x');
  std::size_t events = 0;
  for (const char* max : {"", "16777216"}) {
    for (bool deferred : {false, true}) {
      SCOPED_TRACE(std::string("MaxMessageSize=") + max + (deferred ? " deferred" : " direct"));
      Configure("unix:" + rsyslog.socket_path(), std::string("MaxMessageSize=") + max + "\n");
      SetDeferredWriting(deferred);
      EXPECT_NO_THROW(WriteLog(6, "S", text));
      EXPECT_NO_THROW(WriteLog(6, "S", "after"));
      if (deferred) {
        EXPECT_NO_THROW(FlushLog());
      }
      events += 2;
      const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), events);
      ASSERT_EQ(got.size(), events) << rsyslog.Diagnostics();
      EXPECT_EQ(got[events - 2].app, "uledtest");
      // rsyslog keeps the blank after the local form's "APP[PID]:", and at
      // its default limit no more than 8096 bytes of a datagram.
      EXPECT_EQ(got[events - 2].msg.compare(0, 1000, " " + text.substr(0, 999)), 0);
      EXPECT_EQ(got[events - 1].msg, " after");
      EXPECT_EQ(StatsOf("unix:" + rsyslog.socket_path()).CutLines, 1u);
      LogDefs->Reset();
      SetDeferredWriting(false);
    }
  }
  EXPECT_EQ(calls.Count(), 0u);
}

#ifdef LEDLOG_PATH
// ledlog sends to a collector through its configuration alone.
TEST_F(Collector, LedlogSendsThroughConfig) {
  TempDir work;
  Rsyslog::Inputs in;
  in.tcp = true;
  Rsyslog rsyslog(work.path(), in);
  ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
  WriteFile(dir / "app.ini", "[Global]\nPath=\n[Log-Net]\nSyslog=" + Url("tcp", rsyslog.tcp_port()) +
                                 "\nAppName=uledtest-ledlog\nFacility=daemon\n");
  ProgramRun r =
      RunProgram(LEDLOG_PATH, {"-c", "app.ini", "-l", "err", "-s", "backup", "disk full"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(AwaitReceived(rsyslog.out_file(), 1).size(), 1u);  // the next run's connection comes after
  r = RunProgram(LEDLOG_PATH, {"-c", "app.ini"}, dir.path(), "first\nsecond\n");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].pri, "27");  // daemon (3) * 8 + ERR (3)
  EXPECT_EQ(got[0].app, "uledtest-ledlog");
  EXPECT_EQ(got[0].msgid, "backup");
  EXPECT_EQ(got[0].msg, "disk full");
  EXPECT_EQ(got[1].msg, "first");
  EXPECT_EQ(got[2].msg, "second");
  EXPECT_EQ(got[2].pri, "30");  // INFO
  // A malformed URL: exit 1 with the configuration error.
  WriteFile(dir / "bad.ini", "[Log-Net]\nSyslog=tcp://host:port\n");
  r = RunProgram(LEDLOG_PATH, {"-c", "bad.ini", "x"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.ini, section [Log-Net], key Syslog: \"tcp://host:port\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("bad.ini:2: Invalid value in "), std::string::npos) << r.err;  // the line, for editors
}
#endif

}  // namespace
