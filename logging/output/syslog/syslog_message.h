// The texts that go on the wire to a syslog collector, as pure functions:
// the local form of the C library's syslog(3), RFC 5424 messages, RFC 6587
// octet-counting frames and RELP frames with the parser of their responses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <uled/fields.h>
#include "platform/socket.h"
#include "platform/wall_clock.h"

namespace uled {
namespace syslog {

// PRI = facility * 8 + severity; levels above 7 count as 7.
int Priority(int facility, int level);

// `text` kept to printable ASCII without spaces (codes 33..126; others are
// dropped) and cut to `max_length`; "-" when nothing is left. The header
// fields HOSTNAME (255), APP-NAME (48) and MSGID (32) take this form.
std::string HeaderField(std::string_view text, std::size_t max_length);

// The traditional local form: "<PRI>Mmm dd hh:mm:ss APP[PID]: MSG", with the
// day padded by a space and English month names.
void AppendLocalMessage(std::string& out, int pri, const platform::WallClock& time, std::string_view app,
                        long pid, std::string_view msg);

// "YYYY-MM-DDThh:mm:ss.uuuuuu+hh:mm" (RFC 3339), "Z" for UTC.
void AppendRfc3339(std::string& out, const platform::WallClock& time);

// "<PRI>1 TIMESTAMP HOST APP PROCID MSGID SD MSG". `host`, `app` and `msgid`
// must already be in header form (HeaderField); `structured_data` is made
// by AppendStructuredData, "-" when empty.
void AppendRfc5424(std::string& out, int pri, const platform::WallClock& time, std::string_view host,
                   std::string_view app, long pid, std::string_view msgid, std::string_view structured_data,
                   std::string_view msg);

// The SD-ID of the element that carries an event's fields, unless SdId sets
// another: a private name under the enterprise number that RFC 5612 keeps
// for documentation.
inline constexpr const char* kDefaultSdId = "fields@32473";

// Whether `id` is an SD-ID of a private element: 1 to 32 printable ASCII
// characters without '=', space, ']' or '"', with an '@' that is neither
// first nor last. False with the reason in `why`.
bool ValidSdId(std::string_view id, std::string& why);

// Appends one SD-ELEMENT "[ID name="value" ...]" with the fields of
// `extras` (the event's own, then its scopes'), nothing when it has none.
// A PARAM-NAME keeps at most 32 printable ASCII characters, any '=',
// space, ']' or '"' becoming '_'; a PARAM-VALUE is the value's text with
// '"', '\' and ']' escaped by a backslash.
void AppendStructuredData(std::string& out, std::string_view sd_id, const uled::detail::EventExtras& extras);

// RFC 6587 / RFC 5425 octet counting: "LEN SP MESSAGE".
void AppendOctetCounted(std::string& out, std::string_view message);

// The escape that stands for a NUL inside a message on a local stream
// socket: rsyslog's own form of a control character ('#' and three octal
// digits).
constexpr const char* kNulEscape = "#000";

// One message on a local stream socket, framed as syslog(3) frames it: the
// message and a terminating NUL. A receiver ends the record at a NUL, so
// each NUL inside the message goes as kNulEscape.
void AppendLocalStreamFrame(std::string& out, std::string_view message);

// `message` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view message, std::size_t max_bytes);

// Cuts the message that begins at `start` of `out` to at most `max_bytes`
// when it is longer: what is kept ends at a UTF-8 character boundary and is
// followed by `marker`, within the `max_bytes`. False when it was short
// enough already.
bool CutMarked(std::string& out, std::size_t start, std::size_t max_bytes, std::string_view marker);

// ---- RELP ---------------------------------------------------------------
// A frame: "TXNR SP COMMAND SP DATALEN [SP DATA] LF".
void AppendRelpFrame(std::string& out, std::uint32_t txnr, std::string_view command, std::string_view data);

// The next transaction number after `txnr`: 1 .. 999999999, then 1 again.
std::uint32_t NextRelpTxnr(std::uint32_t txnr);

struct RelpFrame {
  std::uint32_t txnr = 0;
  std::string command;
  std::string data;
};

// The most data a frame from a RELP server may declare: its responses are a
// status line and a few offers.
constexpr std::size_t kMaxRelpResponseData = 64 * 1024;

// Splits the bytes a RELP server sends into frames. Feed what arrives; take
// whole frames while Next gives Frame. A frame that declares more than
// kMaxRelpResponseData bytes of data is TooLong as soon as its length is
// read (nothing of it is kept).
class RelpReader {
 public:
  enum class Result { Frame, NeedMore, Malformed, TooLong };
  void Feed(const char* data, std::size_t length) { buffer_.append(data, length); }
  Result Next(RelpFrame& frame);
  void Reset() { buffer_.clear(); }

 private:
  std::string buffer_;
};

// What a RELP server offers in its answer to "open": the lines after the
// status line, each "name=value" (a name alone has an empty value).
struct RelpOffers {
  bool has_version = false;
  std::string version;                // relp_version
  std::vector<std::string> commands;  // commands, split at its commas
  bool has_commands = false;
};
// Reads the offers of `data` (a "rsp" frame's data). False with the reason
// when the server cannot serve this client: relp_version missing or not a
// number, or commands missing or without "syslog" among its items.
bool ParseRelpOffers(std::string_view data, RelpOffers& offers, std::string& why);

// The status code of a "rsp" frame's data ("200 OK ..." gives 200); -1 when
// the data does not begin with a three-digit code.
int RelpResponseCode(std::string_view data);

}  // namespace syslog
}  // namespace uled
