// A real rsyslogd for the collector tests (rsyslog_server.h), the events it
// stored (rsyslog_received.h), and the certificates of its TLS inputs.
#pragma once

#include <cstdlib>
#include <string>

#include "rsyslog_received.h"
#include "rsyslog_server.h"
#include "test_support.h"

namespace uled_test {

// Runs a shell command; true when it exits with 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A small CA in `dir` ("ca.pem"), a second one ("other-ca.pem"), and server
// certificates signed by the first for "localhost" and 127.0.0.1
// ("server.pem", "server.key"), for another host name ("wrong-host.pem",
// "wrong-host.key"), and a client certificate signed by the first
// ("client.pem", "client.key"). False when the openssl command fails.
inline bool MakeCertificates(const std::string& dir) {
  const std::string d = "'" + dir + "'";
  const std::string q = " >/dev/null 2>&1";
  auto ca = [&](const std::string& name) {
    return Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + "-test-ca -keyout " +
                 d + "/" + name + ".key -out " + d + "/" + name + ".pem" + q);
  };
  auto signed_by_ca = [&](const std::string& name, const std::string& cn, const std::string& san,
                          const std::string& usage) {
    const std::string ext = dir + "/" + name + ".ext";
    WriteFile(ext, "subjectAltName=" + san + "\nextendedKeyUsage=" + usage + "\n");
    return Shell("openssl req -newkey rsa:2048 -nodes -subj /CN=" + cn + " -keyout " + d + "/" + name +
                 ".key -out " + d + "/" + name + ".csr" + q) &&
           Shell("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -extfile '" + ext + "' -out " + d + "/" + name + ".pem" +
                 q);
  };
  return ca("ca") && ca("other-ca") &&
         signed_by_ca("server", "localhost", "DNS:localhost,IP:127.0.0.1", "serverAuth") &&
         signed_by_ca("wrong-host", "otherhost", "DNS:otherhost.example", "serverAuth") &&
         signed_by_ca("client", "uledtest-client", "DNS:uledtest-client", "clientAuth");
}

}  // namespace uled_test
