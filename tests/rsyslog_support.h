// A real rsyslogd for the collector tests: started on free loopback ports
// with a configuration written into a temporary directory, writing every
// parsed header field of the events it receives to a file, and stopped by
// its pid.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace uled_test {

// A loopback port that nobody listens on now.
inline int FreePort(int type = SOCK_STREAM) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Whether a UDP socket is bound to the loopback `port` (a bind to it is
// refused).
inline bool UdpBound(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

// Runs a shell command; true when it exits with 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A small CA in `dir` ("ca.pem"), a second one ("other-ca.pem"), and server
// certificates signed by the first for "localhost" and 127.0.0.1
// ("server.pem", "server.key") and for another host name ("wrong-host.pem",
// "wrong-host.key"). False when the openssl command fails.
inline bool MakeCertificates(const std::string& dir) {
  const std::string d = "'" + dir + "'";
  const std::string q = " >/dev/null 2>&1";
  auto ca = [&](const std::string& name) {
    return Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + "-test-ca -keyout " +
                 d + "/" + name + ".key -out " + d + "/" + name + ".pem" + q);
  };
  auto server = [&](const std::string& name, const std::string& cn, const std::string& san) {
    const std::string ext = dir + "/" + name + ".ext";
    WriteFile(ext, "subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n");
    return Shell("openssl req -newkey rsa:2048 -nodes -subj /CN=" + cn + " -keyout " + d + "/" + name +
                 ".key -out " + d + "/" + name + ".csr" + q) &&
           Shell("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -extfile '" + ext + "' -out " + d + "/" + name + ".pem" +
                 q);
  };
  return ca("ca") && ca("other-ca") && server("server", "localhost", "DNS:localhost,IP:127.0.0.1") &&
         server("wrong-host", "otherhost", "DNS:otherhost.example");
}

// One rsyslogd. The inputs are chosen at construction; Start runs it, Stop
// ends it by its pid, and a restart keeps the ports.
class Rsyslog {
 public:
  struct Inputs {
    bool udp = false, tcp = false, relp = false, unix_socket = false;
    std::string tls_cert;  // a TLS input with this certificate ("server" or "wrong-host")
  };

  Rsyslog(const std::string& dir, const Inputs& in) : dir_(dir), in_(in) {
    probe_port_ = FreePort();
    if (in.udp) udp_port_ = FreePort(SOCK_DGRAM);
    if (in.tcp) tcp_port_ = FreePort();
    if (in.relp) relp_port_ = FreePort();
    if (!in.tls_cert.empty()) tls_port_ = FreePort();
    WriteConfig();
  }
  ~Rsyslog() { Stop(); }

  int udp_port() const { return udp_port_; }
  int tcp_port() const { return tcp_port_; }
  int relp_port() const { return relp_port_; }
  int tls_port() const { return tls_port_; }
  std::string socket_path() const { return dir_ + "/log.sock"; }
  std::string out_file() const { return dir_ + "/received.txt"; }

  // Starts rsyslogd and waits until its inputs listen; false when it does
  // not come up within 20 s.
  bool Start() {
    const std::string config = dir_ + "/rsyslog.conf", pid_file = dir_ + "/rsyslogd.pid";
    std::vector<std::string> args = {"/usr/sbin/rsyslogd", "-n", "-f", config, "-i", pid_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/rsyslogd.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      bool up = Listening(probe_port_);
      for (int port : {tcp_port_, relp_port_, tls_port_}) up = up && (port == 0 || Listening(port));
      if (udp_port_ != 0) up = up && UdpBound(udp_port_);
      struct stat st {};
      if (in_.unix_socket) up = up && stat(socket_path().c_str(), &st) == 0;
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Ends rsyslogd with `signal` and waits for it.
  void Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // rsyslogd's own messages, for failure reports.
  std::string Diagnostics() const { return ReadFile(dir_ + "/rsyslogd.log"); }

 private:
  void WriteConfig() {
    std::string c;
    c += "global(workDirectory=\"" + dir_ + "\" maxMessageSize=\"64k\"\n";
    c += "       parser.escapeControlCharactersOnReceive=\"off\"";
    if (!in_.tls_cert.empty()) {
      c += "\n       defaultNetstreamDriverCAFile=\"" + dir_ + "/ca.pem\"";
      c += "\n       defaultNetstreamDriverCertFile=\"" + dir_ + "/" + in_.tls_cert + ".pem\"";
      c += "\n       defaultNetstreamDriverKeyFile=\"" + dir_ + "/" + in_.tls_cert + ".key\"";
    }
    c += ")\n";
    // Events are written before the input takes the next (and, over RELP,
    // before it acknowledges them), so a killed rsyslogd loses no event
    // that it has acknowledged.
    c += "main_queue(queue.type=\"Direct\")\n";
    // Every header field as parsed; the message JSON-escaped, so that one
    // event is one line.
    c +=
        "template(name=\"fields\" type=\"string\" string=\"%pri%\\t%timereported:::date-rfc3339%\\t%hostname%"
        "\\t%app-name%\\t%procid%\\t%msgid%\\t%msg:::json%\\n\")\n";
    c += "ruleset(name=\"take\") {\n  if $app-name startswith \"uledtest\" then {\n"
         "    action(type=\"omfile\" file=\"" +
         out_file() + "\" template=\"fields\")\n  }\n}\n";
    if (in_.unix_socket) {
      c += "module(load=\"imuxsock\" SysSock.Use=\"off\")\n";
      c += "input(type=\"imuxsock\" Socket=\"" + socket_path() +
           "\" IgnoreTimestamp=\"off\" Ruleset=\"take\")\n";
    }
    if (in_.udp) {
      c += "module(load=\"imudp\")\n";
      c += "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" + std::to_string(udp_port_) +
           "\" ruleset=\"take\")\n";
    }
    if (!in_.tls_cert.empty()) {
      c += "module(load=\"imtcp\" StreamDriver.Name=\"gtls\" StreamDriver.Mode=\"1\" "
           "StreamDriver.AuthMode=\"anon\")\n";
      c += "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(tls_port_) +
           "\" ruleset=\"take\")\n";
      // The probe: a plain TCP input of another module.
      c += "module(load=\"imptcp\")\n";
      c += "input(type=\"imptcp\" address=\"127.0.0.1\" port=\"" + std::to_string(probe_port_) + "\")\n";
    } else {
      c += "module(load=\"imtcp\")\n";
      c += "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(probe_port_) + "\")\n";
      if (in_.tcp)
        c += "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(tcp_port_) +
             "\" ruleset=\"take\")\n";
    }
    if (in_.relp) {
      c += "module(load=\"imrelp\")\n";
      c += "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" + std::to_string(relp_port_) +
           "\" ruleset=\"take\")\n";
    }
    WriteFile(dir_ + "/rsyslog.conf", c);
  }

  std::string dir_;
  Inputs in_;
  int probe_port_ = 0, udp_port_ = 0, tcp_port_ = 0, relp_port_ = 0, tls_port_ = 0;
  pid_t pid_ = -1;
};

// One event as rsyslog stored it.
struct Received {
  std::string pri, time, host, app, procid, msgid, msg;  // msg JSON-escaped
};

inline std::vector<Received> ReadReceived(const std::string& file) {
  std::vector<Received> out;
  const std::string text = ReadFile(file);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;  // a line still being written
    std::vector<std::string> f;
    std::size_t start = pos;
    for (int i = 0; i < 6; ++i) {
      const std::size_t tab = text.find('\t', start);
      if (tab == std::string::npos || tab > eol) break;
      f.push_back(text.substr(start, tab - start));
      start = tab + 1;
    }
    f.push_back(text.substr(start, eol - start));
    if (f.size() == 7) out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    pos = eol + 1;
  }
  return out;
}

// Waits until `file` holds at least `count` events, or `seconds` have
// passed; the events read last.
inline std::vector<Received> AwaitReceived(const std::string& file, std::size_t count, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<Received> got;
  for (;;) {
    got = ReadReceived(file);
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace uled_test
