// A real rsyslogd on free loopback ports: its configuration, written into a
// directory of its own, takes events over the chosen inputs and writes every
// parsed header field of each to a file; it is started and stopped by its
// pid. Standard C++ and POSIX alone, so that the fixture program of the
// Windows tests (built for the machine that runs Wine) shares it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace uled_test {

namespace rsyslog_files {
inline void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace rsyslog_files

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

// One rsyslogd. The inputs are chosen at construction; Start runs it, Stop
// ends it by its pid, and a restart keeps the ports.
class Rsyslog {
 public:
  struct Inputs {
    bool udp = false, tcp = false, relp = false, unix_socket = false;
    std::string tls_cert;  // a TLS input with this certificate ("server" or "wrong-host")
    // The TLS input takes only clients with a certificate of the CA.
    bool client_cert_required = false;
    // Where the local socket listens; empty: "log.sock" in the directory.
    std::string socket_at;
    // rsyslog's own limits (maxMessageSize 8096 bytes) instead of 64k.
    bool default_limits = false;
    // Every event the inputs take is written, whatever its app name: a
    // message split in two shows as two events.
    bool every_event = false;
    // The structured data of each event is parsed back (mmpstrucdata, names
    // kept as sent) and written as JSON, one event a line, to sd_file().
    bool structured_data = false;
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
  std::string socket_path() const { return in_.socket_at.empty() ? dir_ + "/log.sock" : in_.socket_at; }
  pid_t pid() const { return pid_; }
  // Leaves rsyslogd running when this object goes (the Windows tests'
  // fixture stops it later by its pid file).
  void Release() { pid_ = -1; }
  std::string out_file() const { return dir_ + "/received.txt"; }
  std::string sd_file() const { return dir_ + "/structured.txt"; }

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
  std::string Diagnostics() const { return rsyslog_files::Read(dir_ + "/rsyslogd.log"); }

 private:
  void WriteConfig() {
    std::string c;
    c += "global(workDirectory=\"" + dir_ + "\"" + (in_.default_limits ? "" : " maxMessageSize=\"64k\"") +
         "\n";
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
    if (in_.structured_data) {
      c += "module(load=\"mmpstrucdata\")\n";
      c += "template(name=\"sd\" type=\"string\" string=\"%$!rfc5424-sd%\\n\")\n";
    }
    c += std::string("ruleset(name=\"take\") {\n  if ") +
         (in_.every_event ? "1 == 1" : "$app-name startswith \"uledtest\"") +
         " then {\n"
         "    action(type=\"omfile\" file=\"" +
         out_file() + "\" template=\"fields\")\n" + StructuredDataActions() + "  }\n}\n";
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
      // x509/certvalid: a client must show a certificate that chains to the
      // CA (x509/name would also match its name against PermittedPeer).
      c += std::string("module(load=\"imtcp\" StreamDriver.Name=\"gtls\" StreamDriver.Mode=\"1\" ") +
           "StreamDriver.AuthMode=\"" + (in_.client_cert_required ? "x509/certvalid" : "anon") + "\")\n";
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
    rsyslog_files::Write(dir_ + "/rsyslog.conf", c);
  }

  std::string StructuredDataActions() const {
    if (!in_.structured_data) return std::string();
    return "    action(type=\"mmpstrucdata\" sd_name.lowercase=\"off\")\n"
           "    action(type=\"omfile\" file=\"" +
           sd_file() + "\" template=\"sd\")\n";
  }

  std::string dir_;
  Inputs in_;
  int probe_port_ = 0, udp_port_ = 0, tcp_port_ = 0, relp_port_ = 0, tls_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace uled_test
