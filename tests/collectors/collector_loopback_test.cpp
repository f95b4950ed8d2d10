// Collector outputs over UDP, TCP and RELP against the rsyslogd that a ctest
// fixture (collector_fixture.sh) started on the loopback for the whole run:
// the file named by ULED_COLLECTOR_INFO gives its ports and the file it
// writes. Built for every platform; under Wine it is the Windows build's
// check of its Winsock transports against a real rsyslog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <uled/deferred.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "output/syslog/syslog_message.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/wall_clock.h"
#include "rsyslog_received.h"
#include "test_support.h"

using namespace uled;
using namespace uled_test;

namespace {

// A path of the build machine as this program opens it: under Wine the
// machine's root is drive Z:.
std::string HostPath(const std::string& path) {
#ifdef _WIN32
  std::string p = "Z:" + path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
#else
  return path;
#endif
}

struct Collector {
  int udp = 0, tcp = 0, relp = 0;
  std::string out;  // the file rsyslogd writes every event to
};

// The fixture's "key=value" lines; empty ports when there is none.
Collector ReadCollector() {
  Collector c;
  const char* info = std::getenv("ULED_COLLECTOR_INFO");
  if (info == nullptr) return c;
  const std::string text = ReadFile(HostPath(info));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "udp") c.udp = std::atoi(value.c_str());
      if (key == "tcp") c.tcp = std::atoi(value.c_str());
      if (key == "relp") c.relp = std::atoi(value.c_str());
      if (key == "out") c.out = HostPath(value);
    }
    pos = eol + 1;
  }
  return c;
}

struct Transport {
  const char* scheme;
  int Collector::*port;
};
const Transport kTransports[] = {
    {"udp", &Collector::udp}, {"tcp", &Collector::tcp}, {"relp", &Collector::relp}};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    collector = ReadCollector();
    ASSERT_TRUE(collector.udp > 0 && collector.tcp > 0 && collector.relp > 0 && !collector.out.empty())
        << "no collector: ULED_COLLECTOR_INFO must name the file of the collector_rsyslog fixture";
  }
  void TearDown() override {
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
  // One definition sending over `t` as `app`, a name of this test and
  // process alone: the collector is shared by tests that run side by side.
  void Configure(const Transport& t, const std::string& app) {
    const std::string url = std::string(t.scheme) + "://127.0.0.1:" + std::to_string(collector.*(t.port));
    WriteFile(dir / "logdef.ini",
              "[Global]\nPath=\n[Log-C]\nSyslog=" + url + "\nAppName=" + app + "\nFacility=local4\n");
    LoadLogConfig(dir / "logdef.ini");
  }
  // Waits until `count` events of `app` arrived (or 30 s passed); those
  // events.
  std::vector<Received> AwaitApp(const std::string& app, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<Received> mine;
    for (;;) {
      mine.clear();
      for (const Received& r : ReadReceived(collector.out))
        if (r.app == app) mine.push_back(r);
      if (mine.size() >= count || std::chrono::steady_clock::now() > deadline) return mine;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static std::string AppName(const char* what, const Transport& t) {
    return std::string("uledtest-") + what + "-" + t.scheme + "-" + std::to_string(platform::ProcessId());
  }

  Collector collector;
  TempDir dir;
};

TEST_F(Loopback, HeaderFieldsParsedBack) {
  const std::string pid = std::to_string(platform::ProcessId());
  const std::string host = syslog::HeaderField(platform::ComputerName(), 255);
  const int offset = platform::WallClockNow().utc_offset_minutes;
  const struct {
    const char* source;
    const char* text;
    int level;
    const char* pri;  // local4 (20) * 8 + level
    const char* msgid;
    const char* msg;  // JSON-escaped, as stored
  } events[] = {
      {"Parser", "plain", 6, "166", "Parser", "plain"},
      {"", "two\nlines", 3, "163", "-", "two\\nlines"},
      {"Obj with space",
       "gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       0, "160", "Objwithspace",
       "gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
  };
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.scheme);
    const std::string app = AppName("fields", t);
    Configure(t, app);
    for (const auto& e : events) WriteLog(e.level, e.source, e.text);
    const std::vector<Received> got = AwaitApp(app, 3);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i].pri, events[i].pri) << i;
      EXPECT_EQ(got[i].host, host) << i;
      EXPECT_EQ(got[i].procid, pid) << i;
      EXPECT_EQ(got[i].msgid, events[i].msgid) << i;
      EXPECT_EQ(got[i].msg, events[i].msg) << i;
      EXPECT_TRUE(Rfc3339WithMicroseconds(got[i].time, offset)) << got[i].time;
    }
    LogDefs->Reset();
  }
}

TEST_F(Loopback, DeferredEveryEventOnceInOrder) {
  constexpr int kThreads = 2, kEvents = 2000;
  for (const Transport& t : {kTransports[1], kTransports[2]}) {
    SCOPED_TRACE(t.scheme);
    const std::string app = AppName("deferred", t);
    Configure(t, app);
    SetDeferredWriting(true);
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
      workers.emplace_back([w] {
        for (int n = 0; n < kEvents; ++n) WriteLog(6, "W", "T" + std::to_string(w) + " " + std::to_string(n));
      });
    for (auto& w : workers) w.join();
    FlushLog();
    EXPECT_EQ(CheckPerThread(AwaitApp(app, kThreads * kEvents), kThreads, kEvents), "");
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
}

}  // namespace
