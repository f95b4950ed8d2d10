// Collector outputs against peers that misbehave: small servers of the test
// that stay silent, never read, never acknowledge or answer RELP in ways of
// their own, and an `openssl s_server` with a chosen cipher. Every network
// call must end within its deadline with a reason that says what happened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/output_stats.h>
#include "fake_peer.h"
#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_output.h"
#include "rsyslog_support.h"

using namespace uled;
using namespace uled_test;

namespace {

// A collector engine of the test's own: made and registered as the library
// makes one, retired (its sender delivers and ends) when the test is done.
struct TestEngine {
  explicit TestEngine(syslog::CollectorSettings settings) : output(syslog::SyslogOutput::Make(std::move(settings))) {}
  ~TestEngine() { output->Retire(); }
  std::shared_ptr<syslog::SyslogOutput> output;
};

using Clock = std::chrono::steady_clock;

syslog::CollectorSettings SettingsFor(syslog::Transport transport, int port, int timeout_ms) {
  syslog::CollectorSettings s;
  s.target.transport = transport;
  s.target.host = "127.0.0.1";
  s.target.port = static_cast<std::uint16_t>(port);
  s.url = "test://" + std::to_string(port);
  s.app_name = "uledtest";
  s.max_message_size = syslog::kMaxMaxMessageSize;
  s.connect_timeout_ms = s.handshake_timeout_ms = s.send_timeout_ms = s.ack_timeout_ms = timeout_ms;
  return s;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each call against a stalled peer ends after its deadline (1 s here, a
// tenth of the defaults) with a reason that names the step that timed out;
// in the calling thread as an exception, deferred as the delivery's error.
TEST(CollectorPeer, StalledPeersTimeOut) {
  constexpr int kTimeoutMs = 1000;
  // More than a loopback connection's buffers hold at both ends.
  const std::string big(syslog::kMaxMaxMessageSize - 1000, 'x');
  struct Case {
    const char* name;
    syslog::Transport transport;
    FakePeer::Serve serve;
    std::string message;
    const char* reason;
  } cases[] = {
      {"TLS to a TCP port that never answers the handshake", syslog::Transport::Tls, NeverRead, "hello",
       "TLS handshake timed out after 1 s"},
      {"TCP to a peer that never reads", syslog::Transport::Tcp, NeverRead, big,
       "sending timed out after 1 s"},
      {"RELP to a server that never answers the open", syslog::Transport::Relp, NeverRead, "hello",
       "RELP response timed out after 1 s"},
      {"RELP to a server that never acknowledges", syslog::Transport::Relp, RelpNeverAcknowledges, "hello",
       "RELP response timed out after 1 s"},
  };
  for (const Case& c : cases) {
    for (bool deferred : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (deferred ? ", deferred" : ", direct"));
      FakePeer peer(c.serve);
      TestEngine engine(SettingsFor(c.transport, peer.port(), kTimeoutMs));
      syslog::SyslogOutput& output = *engine.output;
      const Clock::time_point start = Clock::now();
      std::string reason;
      if (deferred) {
        output.Write(6, "S", "host", c.message, true);
        const std::optional<ELogWriteError> error = output.WaitDelivered();
        ASSERT_TRUE(error.has_value());
        reason = error->Reason();
      } else {
        try {
          output.Write(6, "S", "host", c.message, false);
          ADD_FAILURE() << "no exception";
        } catch (const ELogWriteError& e) {
          reason = e.Reason();
        }
      }
      const double seconds = SecondsSince(start);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      // Not before the deadline, and not as long as a second attempt or the
      // default deadlines would take.
      EXPECT_GE(seconds, 0.9);
      EXPECT_LT(seconds, 8.0);
    }
  }
}

// A listener whose backlog is full drops the handshakes of new connections
// (the kernel answers no SYN): connecting ends at its deadline, over each
// transport that connects over TCP.
TEST(CollectorPeer, ConnectingToAFullBacklogTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(listener, 0), 0);
  // Connections that fill the backlog, never accepted.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (syslog::Transport transport :
       {syslog::Transport::Tcp, syslog::Transport::Tls, syslog::Transport::Relp}) {
    SCOPED_TRACE(static_cast<int>(transport));
    TestEngine engine(SettingsFor(transport, ntohs(a.sin_port), 1000));
    syslog::SyslogOutput& output = *engine.output;
    const Clock::time_point start = Clock::now();
    try {
      output.Write(6, "S", "host", "hello", false);
      ADD_FAILURE() << "no exception";
    } catch (const ELogWriteError& e) {
      EXPECT_NE(e.Reason().find("connecting timed out after 1 s"), std::string::npos) << e.Reason();
    }
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 8.0);
  }
  for (int fd : fillers) close(fd);
  close(listener);
}

// A connection that worked and then stalls is not made again (which would
// wait once more as long, and send the same bytes again): the call ends
// after one deadline with the stall as its reason.
TEST(CollectorPeer, StallOnAnOpenConnectionIsReportedNotRetried) {
  FakePeer peer(NeverRead);
  TestEngine engine(SettingsFor(syslog::Transport::Tcp, peer.port(), 1000));
  syslog::SyslogOutput& output = *engine.output;
  output.Write(6, "S", "host", "fits in the buffers", false);
  const std::string big(syslog::kMaxMaxMessageSize - 1000, 'x');
  const Clock::time_point start = Clock::now();
  try {
    output.Write(6, "S", "host", big, false);
    ADD_FAILURE() << "no exception";
  } catch (const ELogWriteError& e) {
    EXPECT_NE(e.Reason().find("sending timed out after 1 s"), std::string::npos) << e.Reason();
  }
  EXPECT_LT(SecondsSince(start), 8.0);
  EXPECT_EQ(peer.accepted(), 1);
  // The next event connects again.
  output.Write(6, "S", "host", "fits again", false);
  for (int wait = 0; wait < 100 && peer.accepted() < 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(peer.accepted(), 2);
}

// ---- RELP -------------------------------------------------------------------

// A RELP server of the test. It answers open with `open_answer` (a whole
// frame, "TXNR" standing for the open's transaction number), each syslog
// command with what `answer` gives for its message and the times that
// message came before (a status text such as "200 OK" or "500 busy"), and
// close with 200. The answers to syslog commands wait until no command has
// come for 200 ms, so that a whole window is in flight when they go out.
struct RelpScript {
  std::string open_answer;
  std::function<std::string(const std::string& message, int seen_before)> answer;

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> log;  // each syslog command's message and answer
  bool closed = false;                                   // the client sent close

  int Count(const std::string& message, const std::string& answer_start) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& entry : log)
      if (entry.first == message && entry.second.rfind(answer_start, 0) == 0) ++n;
    return n;
  }

  void Serve(int fd, const std::atomic<bool>& stop) {
    syslog::RelpReader reader;
    std::string replies;
    char buffer[65536];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, 200);
      if (ready == 0) {
        WriteText(fd, replies);
        replies.clear();
        continue;
      }
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      reader.Feed(buffer, static_cast<std::size_t>(n));
      syslog::RelpFrame frame;
      while (reader.Next(frame) == syslog::RelpReader::Result::Frame) {
        if (frame.command == "open") {
          std::string text = open_answer;
          const std::size_t at = text.find("TXNR");
          if (at != std::string::npos) text.replace(at, 4, std::to_string(frame.txnr));
          WriteText(fd, text);
        } else if (frame.command == "close") {
          std::lock_guard<std::mutex> lock(mutex);
          closed = true;
        } else if (frame.command == "syslog") {
          // The message's text: what follows the header's "- ".
          const std::string message = frame.data.substr(frame.data.find(" - ") + 3);
          std::string status;
          {
            std::lock_guard<std::mutex> lock(mutex);
            int seen = 0;
            for (const auto& entry : log) seen += entry.first == message ? 1 : 0;
            status = answer(message, seen);
            log.emplace_back(message, status);
          }
          syslog::AppendRelpFrame(replies, frame.txnr, "rsp", status);
        }
      }
    }
  }
};

std::string OpenAnswer(const std::string& data) {
  std::string frame;
  syslog::AppendRelpFrame(frame, 0, "rsp", data);
  return "TXNR" + frame.substr(1);
}

std::string Usual(const std::string&, int) { return "200 OK"; }

// The answer to open is read as lines of offers: a server that does not
// offer the syslog command by that exact name, or names no relp_version,
// is left with a close; a frame longer than any answer is refused before
// its data is read.
TEST(CollectorPeer, RelpOpenAnswerIsChecked) {
  struct Case {
    std::string open_answer;
    const char* reason;  // empty: the session is taken
  } cases[] = {
      {OpenAnswer("200 OK\nrelp_version=0\nrelp_software=t\ncommands=syslog"), ""},
      {OpenAnswer("200 OK\nrelp_version=0\ncommands=eventlog,syslog"), ""},
      {OpenAnswer("200 OK\nrelp_version=0\ncommands=nosyslog"), "does not offer the syslog command"},
      {OpenAnswer("200 OK\nrelp_version=0\nrelp_software=commands=syslog\ncommands=eventlog"),
       "does not offer the syslog command"},
      {OpenAnswer("200 OK\ncommands=syslog"), "no relp_version"},
      {OpenAnswer("500 not now"), "the collector refused: 500 not now"},
      {"TXNR rsp 1000000 200 OK\n", "more than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_answer);
    RelpScript script;
    script.open_answer = c.open_answer;
    script.answer = Usual;
    FakePeer peer([&script](int fd, const std::atomic<bool>& stop) { script.Serve(fd, stop); });
    TestEngine engine(SettingsFor(syslog::Transport::Relp, peer.port(), 5000));
    syslog::SyslogOutput& output = *engine.output;
    const Clock::time_point start = Clock::now();
    try {
      output.Write(6, "S", "host", "T0 0", false);
      EXPECT_STREQ(c.reason, "");
      EXPECT_EQ(script.Count("T0 0", "200"), 1);
    } catch (const ELogWriteError& e) {
      EXPECT_STRNE(c.reason, "") << e.Reason();
      EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.Reason();
      // Refused at once, not at a deadline.
      EXPECT_LT(SecondsSince(start), 4.0);
      EXPECT_EQ(script.Count("T0 0", ""), 0);
    }
  }
}

// A refusal in the middle of a window: the events acknowledged before and
// after it are never sent again; the refused one is sent once more, after
// them, and taken then.
TEST(CollectorPeer, RelpRefusalResendsOnlyWhatWasNotAcknowledged) {
  constexpr int kEvents = 40;
  RelpScript script;
  script.open_answer = OpenAnswer("200 OK\nrelp_version=0\ncommands=syslog");
  script.answer = [](const std::string& m, int seen) {
    return (m == "T0 5" || m == "T0 17") && seen == 0 ? "500 busy" : "200 OK";
  };
  FakePeer peer([&script](int fd, const std::atomic<bool>& stop) { script.Serve(fd, stop); });
  TestEngine engine(SettingsFor(syslog::Transport::Relp, peer.port(), 5000));
  syslog::SyslogOutput& output = *engine.output;
  for (int n = 0; n < kEvents; ++n) output.Write(6, "S", "host", "T0 " + std::to_string(n), true);
  const std::optional<ELogWriteError> error = output.WaitDelivered();
  EXPECT_FALSE(error.has_value()) << error->Reason();
  for (int n = 0; n < kEvents; ++n) {
    const std::string m = "T0 " + std::to_string(n);
    EXPECT_EQ(script.Count(m, "200"), 1) << m;
    EXPECT_EQ(script.Count(m, ""), m == "T0 5" || m == "T0 17" ? 2 : 1) << m;
  }
}

// The stats of the engine with this URL, as GetOutputStats() gives them.
OutputStats StatsNamed(const std::string& name) {
  for (const OutputStats& s : GetOutputStats())
    if (s.Name == name) return s;
  ADD_FAILURE() << "no output named " << name;
  return OutputStats();
}

// Counts the calls of the deferred error handler and the lines they report
// lost; installed for the life of the object.
struct ReportedErrors {
  ReportedErrors() {
    SetDeferredErrorHandler([this](const ELogWriteError& e, std::size_t lost) {
      std::lock_guard<std::mutex> lock(mutex);
      reasons.push_back(e.Reason());
      lines_lost += lost;
    });
  }
  ~ReportedErrors() { SetDeferredErrorHandler(nullptr); }
  std::mutex mutex;
  std::vector<std::string> reasons;
  std::size_t lines_lost = 0;
};

// An event that the collector refuses each time it comes (500 for it, 200
// for every other) is given up after its second refusal on the live
// session: it is counted lost, with the collector's text as the error, and
// the events after it are delivered, deferred as in the calling thread.
TEST(CollectorPeer, RelpEventRefusedEachTimeIsGivenUp) {
  constexpr int kEvents = 12;
  const std::string refused = "T0 5";
  for (bool deferred : {true, false}) {
    SCOPED_TRACE(deferred ? "deferred" : "direct");
    RelpScript script;
    script.open_answer = OpenAnswer("200 OK\nrelp_version=0\ncommands=syslog");
    script.answer = [&](const std::string& m, int) { return m == refused ? "500 not for me" : "200 OK"; };
    FakePeer peer([&script](int fd, const std::atomic<bool>& stop) { script.Serve(fd, stop); });
    ReportedErrors reported;
    TestEngine engine(SettingsFor(syslog::Transport::Relp, peer.port(), 5000));
    syslog::SyslogOutput& output = *engine.output;
    const std::string url = output.Settings().url;
    std::vector<std::string> raised;  // the reasons of the writes that raised
    for (int n = 0; n < kEvents; ++n) {
      try {
        output.Write(6, "S", "host", "T0 " + std::to_string(n), deferred);
      } catch (const ELogWriteError& e) {
        raised.push_back("T0 " + std::to_string(n) + ": " + e.Reason());
      }
    }
    std::string reason;
    if (deferred) {
      const std::optional<ELogWriteError> error = output.WaitDelivered();
      ASSERT_TRUE(error.has_value());
      reason = error->Reason();
      EXPECT_TRUE(raised.empty());
      std::lock_guard<std::mutex> lock(reported.mutex);
      ASSERT_EQ(reported.reasons.size(), 1u);
      EXPECT_EQ(reported.reasons[0], reason);
      EXPECT_EQ(reported.lines_lost, 1u);
    } else {
      ASSERT_EQ(raised.size(), 1u);
      reason = raised[0];
      EXPECT_EQ(reason.rfind(refused + ": ", 0), 0u) << reason;
      std::lock_guard<std::mutex> lock(reported.mutex);
      EXPECT_TRUE(reported.reasons.empty());  // raised by its call, not told twice
    }
    EXPECT_NE(reason.find("the collector refused: 500 not for me"), std::string::npos) << reason;
    EXPECT_NE(reason.find("given up after 2 attempts"), std::string::npos) << reason;
    EXPECT_EQ(script.Count(refused, ""), 2);
    for (int n = 0; n < kEvents; ++n) {
      const std::string m = "T0 " + std::to_string(n);
      if (m != refused) {
        EXPECT_EQ(script.Count(m, "200"), 1) << m;
      }
    }
    const OutputStats s = StatsNamed(url);
    EXPECT_EQ(s.WrittenLines, static_cast<std::uint64_t>(kEvents - 1));
    EXPECT_EQ(s.LostLines, 1u);
    EXPECT_EQ(s.QueuedLines, 0u);
    EXPECT_NE(s.LastError.find("500 not for me"), std::string::npos) << s.LastError;
  }
}

// A peer that takes the connection and never confirms: what was sent and
// never confirmed counts as lost, never as written. RELP's unacknowledged
// events are lost at once in the calling thread; deferred they stay queued
// (sent again over the next connection) and are lost when the engine ends
// with the peer still silent. Over TCP the events of the send that timed
// out are lost; an earlier event that the kernel took counts as written
// (nothing tells the sender whether the peer read it).
TEST(CollectorPeer, SilentPeerEventsCountAsLostNotWritten) {
  const std::string big(syslog::kMaxMaxMessageSize - 1000, 'x');
  struct Case {
    const char* name;
    syslog::Transport transport;
    FakePeer::Serve serve;
    bool deferred;
    std::vector<std::string> messages;
    std::uint64_t written, lost, queued;  // after the deadline
  } cases[] = {
      {"RELP, direct", syslog::Transport::Relp, RelpNeverAcknowledges, false, {"a", "b", "c"}, 0, 3, 0},
      {"RELP, deferred", syslog::Transport::Relp, RelpNeverAcknowledges, true, {"a", "b", "c"}, 0, 0, 3},
      {"TCP, direct", syslog::Transport::Tcp, NeverRead, false, {"taken by the kernel", big}, 1, 1, 0},
      {"TCP, deferred", syslog::Transport::Tcp, NeverRead, true, {big, "a", "b"}, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer(c.serve);
    std::shared_ptr<syslog::SyslogOutput> output;
    {
      TestEngine engine(SettingsFor(c.transport, peer.port(), 1000));
      output = engine.output;
      std::size_t raised = 0;
      for (const std::string& m : c.messages) {
        try {
          output->Write(6, "S", "host", m, c.deferred);
        } catch (const ELogWriteError&) {
          ++raised;
        }
      }
      if (c.deferred) {
        EXPECT_TRUE(output->WaitDelivered().has_value());
      } else {
        EXPECT_EQ(raised, c.lost);
      }
      const OutputStats s = StatsNamed(output->Settings().url);
      EXPECT_EQ(s.WrittenLines, c.written);
      EXPECT_EQ(s.LostLines, c.lost);
      EXPECT_EQ(s.QueuedLines, c.queued);
      EXPECT_NE(s.LastError.find("timed out after 1 s"), std::string::npos) << s.LastError;
    }
    // Retired with the peer still silent: the sender's last attempt fails,
    // and what was queued is lost.
    for (int i = 0; i < 600 && !output->Finished(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(output->Finished());
    OutputStats s;
    output->Stats(s);
    EXPECT_EQ(s.WrittenLines, c.written);
    EXPECT_EQ(s.LostLines, c.lost + c.queued);
    EXPECT_EQ(s.QueuedLines, 0u);
  }
}

// ---- Local stream sockets ---------------------------------------------------

// A local stream socket of the test, read as a syslog(3) receiver reads
// one: each record ends at a NUL.
class LocalStreamReceiver {
 public:
  explicit LocalStreamReceiver(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0;
  }
  ~LocalStreamReceiver() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  bool ok() const { return ok_; }
  // The next `count` records (without their NULs), read within 10 s; fewer
  // when they do not come.
  std::vector<std::string> Records(std::size_t count) {
    std::vector<std::string> records;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (records.size() < count && Clock::now() < deadline) {
      const std::size_t nul = bytes_.find('\0');
      if (nul != std::string::npos) {
        records.push_back(bytes_.substr(0, nul));
        bytes_.erase(0, nul + 1);
        continue;
      }
      pollfd p{connection_ >= 0 ? connection_ : listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (connection_ < 0) {
        connection_ = accept(listener_, nullptr, nullptr);
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(connection_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    return records;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  bool ok_ = false;
  std::string bytes_;
};

// A NUL inside a message over a local stream socket would end the record
// there, and the rest would arrive as a record of its own: it goes as
// "#000", and the message stays one record, within MaxMessageSize (cut
// with the marker when the escapes make it longer).
TEST(CollectorPeer, NulInALocalStreamMessageStaysOneRecord) {
  TempDir dir;
  const std::string path = dir / "stream.sock";
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "direct");
    LocalStreamReceiver receiver(path);
    ASSERT_TRUE(receiver.ok());
    syslog::CollectorSettings settings;
    settings.target.transport = syslog::Transport::Unix;
    settings.target.path = path;
    settings.url = "unix:" + path;
    settings.app_name = "uledtest";
    settings.max_message_size = syslog::kMinMaxMessageSize;
    TestEngine engine(settings);
    syslog::SyslogOutput& output = *engine.output;
    output.Write(6, "S", "host", std::string("before\0after\0", 13), deferred);
    output.Write(6, "S", "host", std::string(1000, '\0'), deferred);
    output.Write(6, "S", "host", "next", deferred);
    if (deferred) {
      const std::optional<ELogWriteError> error = output.WaitDelivered();
      EXPECT_FALSE(error.has_value()) << error->Reason();
    }
    // A record split off would come before "next" and show in its place.
    const std::vector<std::string> records = receiver.Records(3);
    ASSERT_EQ(records.size(), 3u);
    auto text = [](const std::string& record) { return record.substr(record.find("]: ") + 3); };
    EXPECT_EQ(text(records[0]), "before#000after#000");
    const std::string nuls = text(records[1]);
    EXPECT_LE(records[1].size(), syslog::kMinMaxMessageSize);
    EXPECT_GT(records[1].size(), syslog::kMinMaxMessageSize - 4);
    EXPECT_EQ(nuls.substr(nuls.size() - 5), syslog::kCutMarker);
    EXPECT_EQ(nuls.substr(0, 8), "#000#000");
    EXPECT_EQ(text(records[2]), "next");
    unlink(path.c_str());
  }
}

// ---- TLS policy against openssl s_server --------------------------------

// An `openssl s_server` on a free loopback port with the test's server
// certificate, offering `args`; what it receives goes to `out`. Its input
// is a pipe held open until it is stopped (at the end of its input it
// would end the session).
class OpensslServer {
 public:
  OpensslServer(const std::string& dir, const std::vector<std::string>& args) : out_(dir + "/s_server.out") {
    port_ = FreePort();
    std::vector<std::string> argv_text = {"/usr/bin/openssl",
                                          "s_server",
                                          "-accept",
                                          "127.0.0.1:" + std::to_string(port_),
                                          "-cert",
                                          dir + "/server.pem",
                                          "-key",
                                          dir + "/server.key",
                                          "-ign_eof"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int in[2];
    if (pipe(in) != 0) return;
    input_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) close(input_);
  }
  // Waits until it listens; false when it does not within 20 s.
  bool Started() const {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      struct stat st {};
      // It says ACCEPT once it listens (a probe connection would count as
      // a failed handshake of its own).
      if (stat(out_.c_str(), &st) == 0 && ReadFile(out_).find("ACCEPT") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int port() const { return port_; }
  std::string Output() const { return ReadFile(out_); }

 private:
  std::string out_;
  int port_ = 0;
  int input_ = -1;
  pid_t pid_ = -1;
};

// TLS 1.2 takes forward-secret AEAD ciphers alone unless TlsCiphers says
// otherwise: a server that offers only a plain-RSA CBC cipher is refused
// with a reason that names the policy; one with ECDHE and AES-GCM is taken.
TEST(CollectorPeer, TlsCipherPolicy) {
  TempDir work;
  ASSERT_TRUE(MakeCertificates(work.path()));
  struct Case {
    const char* server_cipher;
    const char* client_ciphers;  // empty: the default
    bool taken;
  } cases[] = {
      {"AES128-SHA", "", false},
      {"ECDHE-RSA-AES128-GCM-SHA256", "", true},
      {"ECDHE-RSA-AES256-GCM-SHA384", "", true},
      {"AES128-SHA", "AES128-SHA", true},  // a weaker cipher only when asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server_cipher) + " / " + c.client_ciphers);
    OpensslServer server(work.path(), {"-tls1_2", "-cipher", c.server_cipher});
    ASSERT_TRUE(server.Started()) << server.Output();
    syslog::CollectorSettings settings = SettingsFor(syslog::Transport::Tls, server.port(), 5000);
    settings.target.host = "localhost";
    settings.tls.ca_file = work / "ca.pem";
    settings.tls.ciphers = c.client_ciphers;
    TestEngine engine(settings);
    syslog::SyslogOutput& output = *engine.output;
    const std::string text = std::string("sent with ") + c.server_cipher;
    try {
      output.Write(6, "S", "host", text, false);
      EXPECT_TRUE(c.taken) << "no exception";
    } catch (const ELogWriteError& e) {
      EXPECT_FALSE(c.taken) << e.Reason();
      EXPECT_NE(e.Reason().find("TLS handshake failed"), std::string::npos) << e.Reason();
      EXPECT_NE(e.Reason().find("TlsCiphers"), std::string::npos) << e.Reason();
    }
    if (c.taken) {
      bool arrived = false;
      for (int i = 0; i < 250 && !arrived; ++i) {
        arrived = server.Output().find(text) != std::string::npos;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(arrived) << server.Output();
    }
  }
}

}  // namespace
