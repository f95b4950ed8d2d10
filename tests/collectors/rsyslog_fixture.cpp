// Starts the rsyslogd that the collector tests of a build share (a ctest
// fixture; the Windows tests, run under Wine, cannot start a Linux program
// themselves):
//   rsyslog_fixture DIR
// writes the configuration into DIR, starts rsyslogd there with UDP, TCP
// and RELP inputs on free loopback ports, waits until they listen, writes
// "udp=PORT", "tcp=PORT", "relp=PORT" and "out=FILE" lines to
// DIR/collector.txt, and leaves rsyslogd running; its pid is in
// DIR/rsyslogd.pid. Exits with 1, printing rsyslogd's messages, when it does
// not come up.
#include <cstdio>
#include <string>

#include "rsyslog_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  uled_test::Rsyslog::Inputs inputs;
  inputs.udp = inputs.tcp = inputs.relp = true;
  uled_test::Rsyslog rsyslog(dir, inputs);
  if (!rsyslog.Start()) {
    std::fprintf(stderr, "rsyslogd did not come up:\n%s\n", rsyslog.Diagnostics().c_str());
    return 1;
  }
  uled_test::rsyslog_files::Write(
      dir + "/collector.txt",
      "udp=" + std::to_string(rsyslog.udp_port()) + "\ntcp=" + std::to_string(rsyslog.tcp_port()) +
          "\nrelp=" + std::to_string(rsyslog.relp_port()) + "\nout=" + rsyslog.out_file() + "\n");
  std::printf("rsyslogd %d: udp %d, tcp %d, relp %d\n", static_cast<int>(rsyslog.pid()), rsyslog.udp_port(),
              rsyslog.tcp_port(), rsyslog.relp_port());
  rsyslog.Release();
  return 0;
}
