// The flood limit of a definition (RateLimit, RateBurst): which events pass,
// the one summary line that tells how many did not, written in the calling
// thread and deferred, from many threads at once and to a collector; and
// nothing changed without a limit. The library's steady clock is the test's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/uLed.h>
#include "platform/platform.h"
#include "stress_support.h"

using namespace uled;
using namespace uled_test;

namespace {

std::atomic<std::int64_t> g_now{0};
std::int64_t TestNow() { return g_now.load(); }

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kStart = 1000000 * kMs;

class rate_limit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = kStart;
    platform::SetSteadyClockForTesting(&TestNow);
  }
  void TearDown() override {
    SetDeferredWriting(false);
    try {
      FlushLog();
    } catch (const ELogWriteError&) {
    }
    LogDefs->Reset();
    platform::SetSteadyClockForTesting(nullptr);
  }

  // Applies `ini` (with DIR standing for `dir`) as the configuration.
  static void Configure(const TempDir& dir, std::string ini) {
    for (auto pos = ini.find("DIR"); pos != std::string::npos; pos = ini.find("DIR"))
      ini.replace(pos, 3, dir.path());
    WriteFile(dir / "logdef.ini", ini);
    LoadLogConfig(dir / "logdef.ini");
  }

  static TLogDef& Global() {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    return *LogDefs->GlobalDef();
  }
};

struct Step {
  std::int64_t at_ms;  // since the start
  TLogLevel level;
  const char* msg;
};

// Each case logs its steps through [Global] (format "%L|%s|%m") with the
// keys given, in both ways of writing, and compares the file line by line;
// then a reload of the configuration writes the summary that no later
// event took (`at_reload`, "" for none).
TEST_F(rate_limit, burst_then_suppress_then_admit_after_the_interval) {
  struct Case {
    const char* name;
    const char* keys;
    std::vector<Step> steps;
    std::vector<std::string> lines;
    const char* at_reload;
  };
  const std::vector<Step> five = {
      {0, LL_INFO, "e1"}, {0, LL_INFO, "e2"}, {0, LL_WARN, "e3"}, {0, LL_ERR, "e4"}, {0, LL_INFO, "e5"}};
  const std::vector<std::string> five_lines = {"INFO|App|e1", "INFO|App|e2", "WARN|App|e3", "ERR|App|e4",
                                               "INFO|App|e5"};
  const Case cases[] = {
      // 3 in 10 s: the burst is 3, and a token comes back every 3.33 s; the
      // level of a summary is that of the most severe event it counts. After
      // a long pause the bucket holds 3 again, no more; the event kept out
      // last is reported at the reload.
      {"burst of EVENTS",
       "RateLimit=3/10\n",
       {{0, LL_INFO, "e1"},
        {0, LL_INFO, "e2"},
        {0, LL_INFO, "e3"},
        {0, LL_WARN, "e4"},
        {0, LL_ERR, "e5"},
        {3333, LL_INFO, "e6"},
        {3334, LL_INFO, "e7"},
        {3334, LL_DEBUG, "e8"},
        {20000, LL_INFO, "e9"},
        {20000, LL_INFO, "e10"},
        {20000, LL_INFO, "e11"},
        {20000, LL_DEBUG, "e12"}},
       {"INFO|App|e1", "INFO|App|e2", "INFO|App|e3", "ERR|uLed|3 events suppressed", "INFO|App|e7",
        "DEBUG|uLed|1 events suppressed", "INFO|App|e9", "INFO|App|e10", "INFO|App|e11"},
       "DEBUG|uLed|1 events suppressed"},
      // 10 a second with a burst of 2: a token every 100 ms, half a token
      // is none.
      {"burst smaller than EVENTS",
       "RateLimit=10/1\nRateBurst=2\n",
       {{0, LL_DEBUG, "a1"},
        {0, LL_DEBUG, "a2"},
        {0, LL_DEBUG, "a3"},
        {0, LL_DEBUG, "a4"},
        {100, LL_NOTICE, "a5"},
        {150, LL_WARN, "a6"},
        {200, LL_NOTICE, "a7"}},
       {"DEBUG|App|a1", "DEBUG|App|a2", "DEBUG|uLed|2 events suppressed", "NOTICE|App|a5",
        "WARN|uLed|1 events suppressed", "NOTICE|App|a7"},
       ""},
      // A burst larger than EVENTS: 1 a second, 4 at once.
      {"burst larger than EVENTS",
       "RateLimit=1/1\nRateBurst=4\n",
       {{0, LL_INFO, "b1"},
        {0, LL_INFO, "b2"},
        {0, LL_INFO, "b3"},
        {0, LL_INFO, "b4"},
        {0, LL_CRIT, "b5"},
        {1000, LL_INFO, "b6"},
        {1000, LL_INFO, "b7"}},
       {"INFO|App|b1", "INFO|App|b2", "INFO|App|b3", "INFO|App|b4", "CRIT|uLed|1 events suppressed",
        "INFO|App|b6"},
       "INFO|uLed|1 events suppressed"},
      // Without a limit, with empty keys and with a value that is no limit,
      // every event is written as it always was.
      {"no keys", "", five, five_lines, ""},
      {"empty keys", "RateLimit=\nRateBurst=1\n", five, five_lines, ""},
      {"no limit in the value", "RateLimit=ten/1\nRateBurst=1\n", five, five_lines, ""},
  };
  for (const bool deferred : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (deferred ? ", deferred" : ", calling thread"));
      TempDir dir;
      g_now = kStart;
      Configure(dir, std::string("[Global]\nPath=DIR\nFileName=flood.log\nFormat=%L|%s|%m\n") + c.keys);
      SetDeferredWriting(deferred);
      for (const Step& s : c.steps) {
        g_now = kStart + s.at_ms * kMs;
        WriteLog(s.level, "App", s.msg);
      }
      FlushLog();
      EXPECT_EQ(Lines(ReadFile(dir / "flood.log")), c.lines);
      LoadLogConfig(dir / "logdef.ini");
      FlushLog();
      std::vector<std::string> after = c.lines;
      if (*c.at_reload) after.push_back(c.at_reload);
      EXPECT_EQ(Lines(ReadFile(dir / "flood.log")), after);
      SetDeferredWriting(false);
    }
  }
}

// Many threads on one limited definition: every event is either in the
// file or counted in exactly one summary, however admissions and
// suppressions race (deferred writing delivers side by side, without the
// list's lock). The clock moves while they log.
TEST_F(rate_limit, threads_count_every_event_exactly_once) {
  constexpr int kThreads = 8;
  const int kEach = Scaled(100000);
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "calling thread");
    TempDir dir;
    g_now = kStart;
    Configure(dir,
              "[Global]\nPath=DIR\nFileName=flood.log\nFormat=%L|%s|%m\nRateLimit=1000/1\nRateBurst=20\n");
    SetDeferredWriting(deferred);
    std::atomic<int> running{kThreads};
    std::thread clock([&] {
      while (running.load() > 0) {
        g_now += kMs / 10;  // a token every 10 steps
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        const std::string source = "T" + std::to_string(t);
        for (int i = 0; i < kEach; ++i) WriteLog(static_cast<TLogLevel>(i % 8), source, std::to_string(i));
        --running;
      });
    for (std::thread& th : pool) th.join();
    clock.join();
    g_now += 60000 * kMs;
    WriteLog(LL_INFO, "Main", "last");  // takes whatever is still counted
    FlushLog();

    std::uint64_t written = 0, reported = 0, summaries = 0;
    for (const std::string& line : Lines(ReadFile(dir / "flood.log"))) {
      const std::size_t bar = line.find('|');
      const std::size_t bar2 = line.find('|', bar + 1);
      ASSERT_NE(bar2, std::string::npos) << line;
      if (line.compare(bar + 1, bar2 - bar - 1, "uLed") == 0) {
        const std::string msg = line.substr(bar2 + 1);
        ASSERT_EQ(msg.substr(msg.find(' ')), " events suppressed") << line;
        reported += std::stoull(msg);
        ++summaries;
      } else {
        ++written;
      }
    }
    EXPECT_EQ(written + reported, static_cast<std::uint64_t>(kThreads * kEach + 1));
    EXPECT_EQ(Global().SuppressedEvents(), reported);
    EXPECT_GE(written, 21u);  // the burst and the last event at least
    EXPECT_GT(summaries, 0u);
    SetDeferredWriting(false);
  }
}

// A UDP socket on a free loopback port that reads datagrams.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpReceiver() { close(fd_); }
  int port() const { return port_; }
  // The next datagram, or "" after 10 s without one.
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return std::string();
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The summary goes through the definition's collector as its events do,
// with the priority of its level.
TEST_F(rate_limit, summary_goes_to_the_collector) {
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "calling thread");
    TempDir dir;
    UdpReceiver collector;
    g_now = kStart;
    Configure(dir, "[Global]\nSyslog=udp://127.0.0.1:" + std::to_string(collector.port()) +
                       "\nFacility=user\nRateLimit=1/60\n");
    SetDeferredWriting(deferred);
    WriteLog(LL_ERR, "App", "first");
    WriteLog(LL_INFO, "App", "kept out");
    WriteLog(LL_CRIT, "App", "kept out too");
    g_now = kStart + 60000 * kMs;
    WriteLog(LL_NOTICE, "App", "after");
    FlushLog();
    // user (1) * 8 + severity
    const std::pair<const char*, const char*> expected[] = {
        {"<11>", "first"}, {"<10>", "2 events suppressed"}, {"<13>", "after"}};
    for (const auto& [pri, msg] : expected) {
      const std::string datagram = collector.Next();
      EXPECT_EQ(datagram.substr(0, 4), pri) << datagram;
      ASSERT_GE(datagram.size(), std::string(msg).size()) << datagram;
      EXPECT_EQ(datagram.substr(datagram.size() - std::string(msg).size()), msg) << datagram;
    }
    SetDeferredWriting(false);
  }
}

}  // namespace
