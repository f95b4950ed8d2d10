// Small collectors of the tests' own that misbehave on purpose: a TCP server
// on a free loopback port whose connections a function of the test serves
// (stays silent, never reads, never acknowledges, answers RELP in ways of
// its own), and the serving functions the tests share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output/syslog/syslog_message.h"

namespace uled_test {

// A TCP server on a free loopback port, run by a thread of its own: each
// connection it accepts goes to `serve` (with the connection's socket and a
// flag that tells it to stop), or, without `serve`, it accepts nothing and
// lets the kernel take connections into its backlog.
class FakePeer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;

  explicit FakePeer(Serve serve = nullptr) : serve_(std::move(serve)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_fd_, 16);
    if (serve_) thread_ = std::thread([this] { Run(); });
  }
  ~FakePeer() { Stop(); }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

  // Ends every connection (a client waiting for an answer sees the peer
  // close) and stops listening (a new connection is refused).
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : connections_) t.join();
    connections_.clear();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, fd] {
        serve_(fd, stop_);
        close(fd);
      });
    }
  }

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// Reads what arrives on `fd` until `stop` or the peer closes; each read goes
// to `take` (which may answer on `fd`).
inline void ReadAll(int fd, const std::atomic<bool>& stop,
                    const std::function<void(const std::string&)>& take) {
  char buffer[65536];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    take(std::string(buffer, static_cast<std::size_t>(n)));
  }
}

inline void WriteText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Holds the connection and reads nothing: the collector that takes no data.
inline void NeverRead(int, const std::atomic<bool>& stop) {
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Answers RELP's open with the usual offers, then reads every command and
// answers none.
inline void RelpNeverAcknowledges(int fd, const std::atomic<bool>& stop) {
  bool opened = false;
  ReadAll(fd, stop, [&](const std::string&) {
    if (opened) return;
    opened = true;
    std::string answer;
    uled::syslog::AppendRelpFrame(answer, 1, "rsp",
                                  "200 OK\nrelp_version=0\nrelp_software=t\ncommands=syslog");
    WriteText(fd, answer);
  });
}

}  // namespace uled_test
