/*
 * Turns a collector address into a transport plus a socket path or a host and port, and maps
 * facility names to codes and back. The parser tries the two local forms first, then splits a
 * network URL into scheme, host and port, and checks each part by its characters alone, with no
 * name lookup. Every failure sets a reason and returns at once. The facility functions share one
 * table and keep no other state.
 */
#include "output/syslog/syslog_target.h"

#include "text/ascii.h"

namespace uled {
namespace syslog {

namespace {

// The index is the facility code, so the order matters: "local0" is at 16.
constexpr const char* kFacilities[24] = {"kern",   "user",   "mail",   "daemon", "auth",     "syslog",
                                         "lpr",    "news",   "uucp",   "cron",   "authpriv", "ftp",
                                         "ntp",    "audit",  "alert",  "clock",  "local0",   "local1",
                                         "local2", "local3", "local4", "local5", "local6",   "local7"};

bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Checks only length, character set and the presence of a colon, not the grouping: "1:2" passes. A
// zone suffix such as "%eth0" is refused.
bool ValidIpv6(std::string_view host) {
  if (host.empty() || host.size() > 45) return false;
  for (char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
    if (!ok) return false;
  }
  return host.find(':') != std::string_view::npos;
}

}  // namespace

bool ParseTarget(std::string_view url, Target& target, std::string& why) {
  // Clears what an earlier call left. After a failure the target may be partly filled, so it
  // counts only when the result is true.
  target = Target();
  if (text::EqualsNoCase(url, "local")) {
    target.transport = Transport::Unix;
    target.path = "/dev/log";
    return true;
  }
  if (url.size() >= 5 && text::EqualsNoCase(url.substr(0, 5), "unix:")) {
    target.transport = Transport::Unix;
    target.path = std::string(url.substr(5));
    if (target.path.empty()) {
      why = "no socket path after \"unix:\"";
      return false;
    }
    return true;
  }
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    why = "expected local, unix:PATH or SCHEME://HOST[:PORT]";
    return false;
  }
  const std::string_view scheme = url.substr(0, scheme_end);
  std::uint16_t default_port = 514;
  if (text::EqualsNoCase(scheme, "udp")) {
    target.transport = Transport::Udp;
  } else if (text::EqualsNoCase(scheme, "tcp")) {
    target.transport = Transport::Tcp;
  } else if (text::EqualsNoCase(scheme, "tls")) {
    target.transport = Transport::Tls;
    default_port = 6514;
  } else if (text::EqualsNoCase(scheme, "relp")) {
    target.transport = Transport::Relp;
    // Zero marks a scheme without a default; it cannot clash with a given port, as 0 is refused
    // below.
    default_port = 0;
  } else {
    why = "unknown scheme \"" + std::string(scheme) +
          "\" (expected local, unix:PATH, or udp://, tcp://, tls:// or relp:// with HOST[:PORT])";
    return false;
  }
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      why = "unclosed \"[\" in the host";
      return false;
    }
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        why = "unexpected text after the host";
        return false;
      }
      port = rest.substr(1);
      if (port.empty()) {
        why = "empty port";
        return false;
      }
    }
    if (!ValidIpv6(host)) {
      why = "invalid IPv6 address";
      return false;
    }
  } else {
    const std::size_t colon = rest.find(':');
    // With no colon, npos takes all of the rest. An unbracketed "fe80::1" splits into "fe80" and
    // ":1", and fails as an invalid port.
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) {
        why = "empty port";
        return false;
      }
    }
    if (!ValidHostName(host)) {
      why = host.empty() ? "no host" : "invalid host name";
      return false;
    }
  }
  target.host = std::string(host);
  if (port.empty()) {
    if (default_port == 0) {
      why = "relp:// needs a port";
      return false;
    }
    target.port = default_port;
    return true;
  }
  unsigned long value = 0;
  for (char c : port) {
    // Testing the value before each further digit keeps it from overflowing: "65536" leaves the
    // loop and fails the range check, while "655360" stops here at its last digit.
    if (c < '0' || c > '9' || value > 65535) {
      why = "invalid port";
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) {
    why = "port out of range 1..65535";
    return false;
  }
  target.port = static_cast<std::uint16_t>(value);
  return true;
}

int FacilityCode(std::string_view name) {
  for (int i = 0; i < 24; ++i)
    if (text::EqualsNoCase(name, kFacilities[i])) return i;
  return -1;
}

// Codes outside the table, including the -1 of FacilityCode, give "user", never null.
const char* FacilityName(int code) { return code >= 0 && code < 24 ? kFacilities[code] : "user"; }

}  // namespace syslog
}  // namespace uled
