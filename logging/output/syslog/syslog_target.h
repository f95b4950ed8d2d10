// Where a collector output sends: the value of a definition's Syslog key,
// and its facility names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uled {
namespace syslog {

enum class Transport : std::uint8_t { Unix, Udp, Tcp, Tls, Relp };

struct Target {
  Transport transport = Transport::Unix;
  std::string path;  // Unix: the socket's path
  std::string host;  // network: a name or an address (IPv6 without brackets)
  std::uint16_t port = 0;
};

// Parses "local", "unix:PATH", "udp://HOST[:PORT]", "tcp://HOST[:PORT]",
// "tls://HOST[:PORT]" or "relp://HOST:PORT" (schemes in any letter case; an
// IPv6 address in brackets). False with the reason in `why` when `url` is
// none of these.
bool ParseTarget(std::string_view url, Target& target, std::string& why);

// The facility code of `name` ("kern" .. "local7", any letter case); -1 for
// an unknown name.
int FacilityCode(std::string_view name);
// The name of facility `code`.
const char* FacilityName(int code);

}  // namespace syslog
}  // namespace uled
