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
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/errors.h>
#include <uled/output_stats.h>
#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_output.h"
#include "fake_peer.h"
#include "rsyslog_support.h"

using namespace uled;
using namespace uled_test;

namespace {

// A collector engine of the test's own: made and registered as the library
// makes one, retired (its sender delivers and ends) when the test is done.
struct TestEngine {
  explicit TestEngine(syslog::TSettings settings) : output(syslog::SyslogOutput::Make(std::move(settings))) {}
  ~TestEngine() { output->Retire(); }
  std::shared_ptr<syslog::SyslogOutput> output;
};

using Clock = std::chrono::steady_clock;

syslog::TSettings SettingsFor(syslog::TTransport transport, int port, int timeout_ms) {
  syslog::TSettings s;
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
    syslog::TTransport transport;
    FakePeer::Serve serve;
    std::string message;
    const char* reason;
  } cases[] = {
      {"TLS to a TCP port that never answers the handshake", syslog::TTransport::Tls, NeverRead, "hello",
       "TLS handshake timed out after 1 s"},
      {"TCP to a peer that never reads", syslog::TTransport::Tcp, NeverRead, big,
       "sending timed out after 1 s"},
      {"RELP to a server that never answers the open", syslog::TTransport::Relp, NeverRead, "hello",
       "RELP response timed out after 1 s"},
      {"RELP to a server that never acknowledges", syslog::TTransport::Relp, RelpNeverAcknowledges, "hello",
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
  for (syslog::TTransport transport :
       {syslog::TTransport::Tcp, syslog::TTransport::Tls, syslog::TTransport::Relp}) {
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
  TestEngine engine(SettingsFor(syslog::TTransport::Tcp, peer.port(), 1000));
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
      syslog::TRelpFrame frame;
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
    TestEngine engine(SettingsFor(syslog::TTransport::Relp, peer.port(), 5000));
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
// after it are never sent again; the refused one is sent once more, and
// when it is refused again the delivery fails with the collector's reason.
TEST(CollectorPeer, RelpRefusalResendsOnlyWhatWasNotAcknowledged) {
  constexpr int kEvents = 40;
  struct Case {
    const char* name;
    std::function<std::string(const std::string&, int)> answer;
    bool delivered;
  } cases[] = {
      {"refused once",
       [](const std::string& m, int seen) {
         return (m == "T0 5" || m == "T0 17") && seen == 0 ? "500 busy" : "200 OK";
       },
       true},
      {"refused again", [](const std::string& m, int) { return m == "T0 5" ? "500 busy" : "200 OK"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelpScript script;
    script.open_answer = OpenAnswer("200 OK\nrelp_version=0\ncommands=syslog");
    script.answer = c.answer;
    FakePeer peer([&script](int fd, const std::atomic<bool>& stop) { script.Serve(fd, stop); });
    {
      TestEngine engine(SettingsFor(syslog::TTransport::Relp, peer.port(), 5000));
      syslog::SyslogOutput& output = *engine.output;
      for (int n = 0; n < kEvents; ++n) output.Write(6, "S", "host", "T0 " + std::to_string(n), true);
      const std::optional<ELogWriteError> error = output.WaitDelivered();
      if (c.delivered) {
        EXPECT_FALSE(error.has_value()) << error->Reason();
        for (int n = 0; n < kEvents; ++n) {
          const std::string m = "T0 " + std::to_string(n);
          EXPECT_EQ(script.Count(m, "200"), 1) << m;
          EXPECT_EQ(script.Count(m, ""), m == "T0 5" || m == "T0 17" ? 2 : 1) << m;
        }
      } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->Reason().find("the collector refused: 500 busy"), std::string::npos)
            << error->Reason();
        // Those before it were acknowledged, and stay delivered.
        for (int n = 0; n < 5; ++n) EXPECT_EQ(script.Count("T0 " + std::to_string(n), ""), 1) << n;
        // (The sender tries again after its back-off.)
        EXPECT_GE(script.Count("T0 5", ""), 2);
      }
    }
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
    syslog::TSettings settings = SettingsFor(syslog::TTransport::Tls, server.port(), 5000);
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
