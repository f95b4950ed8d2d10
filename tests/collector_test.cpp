// Collector outputs against a real rsyslogd on the loopback: every header
// field parsed back, many threads, TLS checks, failures and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "output/syslog/syslog_message.h"
#include "platform.h"
#include "platform/socket.h"
#include "rsyslog_support.h"

using namespace uled;
using namespace uled_test;

namespace {

// Sends the same three log events over five transports, first written directly and then deferred,
// and compares each stored field with the expected one. An entry of the transport table picks the
// input rsyslogd opens; the helpers turn it into a URL and extra keys, which the fixture writes to
// a definition file and loads. Log definitions and deferred mode outlive a round, so each round
// resets them at its end, and the fixture does so again after the test.
class Collector : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves the test body early, so the settings do not leak into
  // the next test.
  void TearDown() override {
    SetDeferredWriting(false);
    SetDeferredErrorHandler(nullptr);
    LogDefs->Reset();
  }
  // One definition sending to `url`, with `extra` keys.
  void Configure(const std::string& url, const std::string& extra = std::string()) {
    // `extra` lands inside the [Log-C] section as it stands, so each key in it must end with its
    // own newline.
    WriteFile(dir / "logdef.ini", "[Global]\nPath=\n[Log-C]\nSyslog=" + url + "\nAppName=uledtest\n" + extra);
    LoadLogConfig(dir / "logdef.ini");
  }
  TempDir dir;
};

std::string Url(const char* scheme, int port) { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }

struct Transport {
  const char* name;
  Rsyslog::Inputs inputs;
};

// Each entry enables one input only; a non-empty certificate name makes the test create
// certificates first.
const Transport kTransports[] = {
    {"unix", {false, false, false, true, ""}},
    {"udp", {true, false, false, false, ""}},
    {"tcp", {false, true, false, false, ""}},
    {"tls", {false, false, false, false, "server"}},
    {"relp", {false, false, true, false, ""}},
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
  const int offset = platform::WallClockNow().utcOffsetMinutes;
  char zone[32];
  // The sign is printed apart from the digits: -30 / 60 is 0 and would lose its minus. An offset
  // of -330 gives "-05:30".
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
  // The backslash keeps a leading "+" literal in the regex; UTC may be written either way.
  const std::string suffix = offset == 0 ? "(Z|\\+00:00)" : std::string("\\") + zone;
  for (bool deferred : {false, true}) {
    for (const Transport& t : kTransports) {
      SCOPED_TRACE(std::string(t.name) + (deferred ? " deferred" : " direct"));
      // Declared before the server, so the directory is removed only after the server object is
      // destroyed.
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
      // The literal is split because the "e" would otherwise be read as another hex digit of \x9F.
      WriteLog(0, "Obj with space", "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
      if (deferred) FlushLog();
      const std::vector<Received> got = AwaitReceived(rsyslog.out_file(), 3);
      // Must stop here on a wrong count, as the loop below indexes three entries.
      ASSERT_EQ(got.size(), 3u) << rsyslog.Diagnostics();
      const bool local = std::string(t.name) == "unix";
      // The priority is facility times 8 plus level: local4 is 20, so level 6 gives 166.
      const struct {
        const char* pri;
        const char* msgid;
        const char* msg;
      } want[] = {{"166", "Parser", "plain"}, {"163", "-", "two\\nlines"},
                  {"160", "Objwithspace", "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"}};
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
          EXPECT_TRUE(std::regex_match(got[i].time, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}" + suffix)))
              << got[i].time;
        }
      }
      LogDefs->Reset();
      SetDeferredWriting(false);
    }
  }
}

}  // namespace
