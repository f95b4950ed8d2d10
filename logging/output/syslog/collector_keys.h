// The keys of a log definition that name a collector, checked and turned
// into an output's settings.
#pragma once

#include <string>

#include "output/syslog/syslog_output.h"

namespace uled {
namespace syslog {

struct CollectorKeys {
  std::string syslog;  // empty: no collector
  std::string facility;
  std::string app_name;
  std::string tls_ca_file;
  std::string tls_cert_file;
  std::string tls_key_file;
  std::string overflow;
  std::string queue_lines;
  std::string queue_bytes;
  std::string tls_ciphers;       // empty: platform::kDefaultTlsCiphers
  std::string max_message_size;  // bytes; empty: kDefaultMaxMessageSize
  std::string sd_id;             // the SD-ID of the fields; empty: kDefaultSdId
  std::string journal;           // "1": the systemd journal instead of a collector
  std::string journal_socket;    // empty: journal::kDefaultSocket
};

// Checks `keys` and fills `settings`. False when a value is not valid, with
// the key's name in `bad_key` and the reason in `why`. Facility and the TLS
// files are checked also without a collector. Journal=1 makes settings for
// the journal (settings.journal), whose name in errors and counters is
// "journal:" and the socket's path; it cannot go with a Syslog URL.
bool BuildSettings(const CollectorKeys& keys, CollectorSettings& settings, std::string& bad_key, std::string& why);

// Every collector key: its name in a configuration and its field. Journal
// and Syslog come last, so that a definition given the keys in this order
// makes its output once, with every other key already in place.
struct CollectorKey {
  const char* name;
  std::string CollectorKeys::*field;
};
inline constexpr CollectorKey kCollectorKeys[] = {
    {"Facility", &CollectorKeys::facility},
    {"AppName", &CollectorKeys::app_name},
    {"TlsCaFile", &CollectorKeys::tls_ca_file},
    {"TlsCertFile", &CollectorKeys::tls_cert_file},
    {"TlsKeyFile", &CollectorKeys::tls_key_file},
    {"TlsCiphers", &CollectorKeys::tls_ciphers},
    {"MaxMessageSize", &CollectorKeys::max_message_size},
    {"Overflow", &CollectorKeys::overflow},
    {"QueueLines", &CollectorKeys::queue_lines},
    {"QueueBytes", &CollectorKeys::queue_bytes},
    {"SdId", &CollectorKeys::sd_id},
    {"JournalSocket", &CollectorKeys::journal_socket},
    {"Journal", &CollectorKeys::journal},
    {"Syslog", &CollectorKeys::syslog},
};

// The value of key `key` in `keys` ("Syslog", "Facility", ...).
const std::string& KeyValue(const CollectorKeys& keys, const std::string& key);

}  // namespace syslog
}  // namespace uled
