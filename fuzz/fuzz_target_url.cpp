// Fuzz target: the collector URL of a definition's Syslog key (ParseTarget).
// The whole input is the URL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "output/syslog/syslog_target.h"

using uled::syslog::ParseTarget;
using uled::syslog::Target;
using uled::syslog::Transport;

// Splits inputs three ways: a refused URL ends after the check on its reason, a Unix target after
// the check on its path, and the rest go through the round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  Target target;
  std::string why;
  if (!ParseTarget(url, target, why)) {
    ULED_FUZZ_CHECK(!why.empty());
    return 0;
  }
  if (target.transport == Transport::Unix) {
    ULED_FUZZ_CHECK(!target.path.empty());
    return 0;
  }
  ULED_FUZZ_CHECK(!target.host.empty() && target.host.size() <= 253);
  ULED_FUZZ_CHECK(target.port >= 1);
  // Brackets must be gone from the host here, since they are put back below: a leftover pair would
  // give "[[::1]]".
  ULED_FUZZ_CHECK(target.host.find_first_of("[]/@ ") == std::string::npos);
  // The target written as a URL again parses to the same target.
  const char* scheme = target.transport == Transport::Udp   ? "udp"
                       : target.transport == Transport::Tcp ? "tcp"
                       : target.transport == Transport::Tls ? "tls"
                                                             : "relp";
  // A colon in the host would run into the one before the port, so "::1" with port 514 becomes
  // "[::1]:514".
  const bool v6 = target.host.find(':') != std::string::npos;
  const std::string again = std::string(scheme) + "://" + (v6 ? "[" + target.host + "]" : target.host) + ":" +
                            std::to_string(target.port);
  Target back;
  // The macro evaluates its condition once and in every build, unlike assert, so this call
  // reliably fills `back`.
  ULED_FUZZ_CHECK(ParseTarget(again, back, why));
  // A new transport without its own scheme above would be written as relp and fail here.
  ULED_FUZZ_CHECK(back.transport == target.transport && back.host == target.host && back.port == target.port);
  return 0;
}
