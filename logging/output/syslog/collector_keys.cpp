/*
 * Checks the text keys of a collector definition and turns them into CollectorSettings.
 * BuildSettings tests the keys in a fixed order and stops at the first bad one, with its name in
 * bad_key and the reason in why. The settings may then be half filled, so they are meant for use
 * only after a true result. KeyValue finds a key's text by name through the kCollectorKeys table.
 */
#include "output/syslog/collector_keys.h"

#include "output/journal/journal_output.h"
#include "platform/socket.h"

namespace uled {
namespace syslog {

namespace {

// A local socket's path fits in sockaddr_un with its terminator.
constexpr std::size_t kMaxSocketPath = 108;

// A byte count of MaxMessageSize: digits alone, within the bounds.
bool ParseMaxMessageSize(const std::string& text, std::size_t& size, std::string& why) {
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      why = "not a number of bytes";
      return false;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Stopping once the bound is passed keeps a long run of digits from overflowing value; the
    // range check below then refuses it. Characters after that point are not looked at.
    if (value > kMaxMaxMessageSize) break;
  }
  if (text.empty() || value < kMinMaxMessageSize || value > kMaxMaxMessageSize) {
    why = "out of range " + std::to_string(kMinMaxMessageSize) + ".." + std::to_string(kMaxMaxMessageSize) +
          " bytes";
    return false;
  }
  size = value;
  return true;
}

}  // namespace

bool BuildSettings(const CollectorKeys& keys, CollectorSettings& settings, std::string& bad_key, std::string& why) {
  // Starting from the defaults drops whatever the caller's object held, and lets an empty
  // Facility, MaxMessageSize or SdId keep its default.
  settings = CollectorSettings();
  settings.url = keys.syslog;
  if (!keys.syslog.empty() && !ParseTarget(keys.syslog, settings.target, why)) {
    bad_key = "Syslog";
    return false;
  }
  if (!keys.facility.empty()) {
    settings.facility = FacilityCode(keys.facility);
    if (settings.facility < 0) {
      bad_key = "Facility";
      why =
          "unknown facility (kern, user, mail, daemon, auth, syslog, lpr, news, uucp, cron, authpriv, ftp, "
          "ntp, "
          "audit, alert, clock, local0 .. local7)";
      return false;
    }
  }
  settings.app_name = keys.app_name;
  // ParseOverflow is handed the whole overflow struct, so it runs before the two limits are parsed
  // into members of that struct.
  if (!ParseOverflow(keys.overflow, settings.overflow, why)) {
    bad_key = "Overflow";
    return false;
  }
  if (!ParseQueueLimit(keys.queue_lines, settings.overflow.lines, why)) {
    bad_key = "QueueLines";
    return false;
  }
  if (!ParseQueueLimit(keys.queue_bytes, settings.overflow.bytes, why)) {
    bad_key = "QueueBytes";
    return false;
  }
  const std::pair<const char*, const std::string*> files[] = {{"TlsCaFile", &keys.tls_ca_file},
                                                              {"TlsCertFile", &keys.tls_cert_file},
                                                              {"TlsKeyFile", &keys.tls_key_file}};
  // Empty paths are skipped. The test tells only that a file can be read now, not that it can be
  // when a connection needs it.
  for (const auto& file : files) {
    if (file.second->empty() || platform::Readable(*file.second, why)) continue;
    bad_key = file.first;
    why = "cannot read the file: " + why;
    return false;
  }
  // Comes after the loop, so a key file that cannot be read is reported as such before the lack of
  // a certificate is.
  if (!keys.tls_key_file.empty() && keys.tls_cert_file.empty()) {
    bad_key = "TlsKeyFile";
    why = "a key without TlsCertFile";
    return false;
  }
  if (!keys.max_message_size.empty() &&
      !ParseMaxMessageSize(keys.max_message_size, settings.max_message_size, why)) {
    bad_key = "MaxMessageSize";
    return false;
  }
  if (!keys.sd_id.empty()) {
    if (!ValidSdId(keys.sd_id, why)) {
      bad_key = "SdId";
      return false;
    }
    settings.sd_id = keys.sd_id;
  }
  if (!keys.tls_ciphers.empty() && !platform::CheckTlsCiphers(keys.tls_ciphers, why)) {
    bad_key = "TlsCiphers";
    return false;
  }
  if (!keys.journal.empty() && keys.journal != "0" && keys.journal != "1") {
    bad_key = "Journal";
    why = "1 or 0";
    return false;
  }
  // The terminator takes one of the 108 bytes, hence >=: a path of 107 bytes passes and one of 108
  // fails. The path is checked even when Journal is not 1.
  if (!keys.journal_socket.empty() &&
      (keys.journal_socket[0] != '/' || keys.journal_socket.size() >= kMaxSocketPath)) {
    bad_key = "JournalSocket";
    why = "an absolute path of at most " + std::to_string(kMaxSocketPath - 1) + " bytes";
    return false;
  }
  if (keys.journal == "1") {
    if (!keys.syslog.empty()) {
      bad_key = "Journal";
      why = "the definition sends to Syslog=" + keys.syslog +
            " already: a definition sends to one of them (use two definitions for both)";
      return false;
    }
    settings.journal = true;
    settings.journal_socket = keys.journal_socket.empty() ? journal::kDefaultSocket : keys.journal_socket;
    // Replaces the Syslog text copied at the start, which is empty on this branch; with the
    // default socket it reads "journal:/run/systemd/journal/socket".
    settings.url = "journal:" + settings.journal_socket;
    // A process may log to the journal on every call: an outage is reported
    // once, not for each event.
    settings.report_each_failure = false;
  }
  settings.tls.ciphers = keys.tls_ciphers;
  settings.tls.ca_file = keys.tls_ca_file;
  settings.tls.cert_file = keys.tls_cert_file;
  settings.tls.key_file = keys.tls_key_file;
  return true;
}

// The result refers into `keys` and must not outlive it. An unknown name gives an empty string,
// which the caller cannot tell from a key left empty.
const std::string& KeyValue(const CollectorKeys& keys, const std::string& key) {
  for (const CollectorKey& k : kCollectorKeys)
    if (key == k.name) return keys.*k.field;
  // Static, so that the reference returned for an unknown name stays valid after the call.
  static const std::string kNone;
  return kNone;
}

}  // namespace syslog
}  // namespace uled
