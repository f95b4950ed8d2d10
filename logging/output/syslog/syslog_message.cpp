/*
 * Builds the text of syslog messages, wraps them in the framing of their transport, and reads the
 * answers of a RELP collector. A message is put together first, with its priority, time and
 * structured data; the link then frames it by octet count, by a closing NUL or as a RELP command.
 * The Append functions add to the end of the caller's string, so one reused buffer can hold a run
 * of frames. The state kept from call to call is the received bytes in RelpReader, which
 * SyslogLink feeds until a whole frame can be taken out.
 */
#include "output/syslog/syslog_message.h"

#include "text/field_text.h"

#include "text/digits.h"

namespace uled {
namespace syslog {

namespace {

void AppendPri(std::string& out, int pri) {
  out += '<';
  text::AppendNumber(out, static_cast<unsigned long>(pri));
  out += '>';
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// A level outside 0 to 7 counts as 7, so that it cannot spill into the facility: facility 16 gives
// 131 for level 3 and 135 for level 9.
int Priority(int facility, int level) { return facility * 8 + (level > 7 || level < 0 ? 7 : level); }

// Bytes outside 33 to 126 are dropped, since a space would shift the header fields after it: "my
// app" becomes "myapp". `max_length` counts the bytes kept, not those read. With nothing left the
// result is "-", so a field is never empty.
std::string HeaderField(std::string_view text, std::size_t max_length) {
  std::string out;
  for (char c : text) {
    if (out.size() == max_length) break;
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 33 && u <= 126) out += c;
  }
  if (out.empty()) out = "-";
  return out;
}

void AppendLocalMessage(std::string& out, int pri, const platform::WallClock& time, std::string_view app,
                        long pid, std::string_view msg) {
  AppendPri(out, pri);
  out += kMonths[(time.month >= 1 && time.month <= 12) ? time.month - 1 : 0];
  out += ' ';
  // The day is padded with a space, not a zero: "Jan  5".
  text::AppendPadded(out, time.day, 2, ' ');
  out += ' ';
  text::AppendPadded(out, time.hour, 2);
  out += ':';
  text::AppendPadded(out, time.minute, 2);
  out += ':';
  text::AppendPadded(out, time.second, 2);
  out += ' ';
  out += app;
  out += '[';
  text::AppendNumber(out, static_cast<unsigned long>(pid));
  out += "]: ";
  out += msg;
}

void AppendRfc3339(std::string& out, const platform::WallClock& time) {
  text::AppendPadded(out, time.year, 4);
  out += '-';
  text::AppendPadded(out, time.month, 2);
  out += '-';
  text::AppendPadded(out, time.day, 2);
  out += 'T';
  text::AppendPadded(out, time.hour, 2);
  out += ':';
  text::AppendPadded(out, time.minute, 2);
  out += ':';
  text::AppendPadded(out, time.second, 2);
  out += '.';
  text::AppendPadded(out, time.microsecond, 6);
  if (time.utc_offset_minutes == 0) {
    out += 'Z';
    return;
  }
  // The sign is taken off first, as division and remainder would both be negative otherwise: -210
  // gives "-03:30".
  const int offset = time.utc_offset_minutes < 0 ? -time.utc_offset_minutes : time.utc_offset_minutes;
  out += time.utc_offset_minutes < 0 ? '-' : '+';
  text::AppendPadded(out, offset / 60, 2);
  out += ':';
  text::AppendPadded(out, offset % 60, 2);
}

// `host`, `app` and `msgid` go in as given. They must be non-empty and without spaces, as
// HeaderField leaves them, or a receiver would read the fields after them wrongly.
void AppendRfc5424(std::string& out, int pri, const platform::WallClock& time, std::string_view host,
                   std::string_view app, long pid, std::string_view msgid, std::string_view structured_data,
                   std::string_view msg) {
  AppendPri(out, pri);
  out += "1 ";
  AppendRfc3339(out, time);
  out += ' ';
  out += host;
  out += ' ';
  out += app;
  out += ' ';
  text::AppendNumber(out, static_cast<unsigned long>(pid));
  out += ' ';
  out += msgid;
  out += ' ';
  if (structured_data.empty())
    out += '-';
  else
    out += structured_data;
  out += ' ';
  out += msg;
}

namespace {

bool SdNameChar(unsigned char c) { return c >= 33 && c <= 126 && c != '=' && c != ']' && c != '"'; }

// Names are cut to 32 bytes and unfit bytes become '_', so "a b" is written as "a_b". Names made
// equal this way are both written.
void AppendSdParams(std::string& out, const uled::detail::FieldList& list) {
  for (std::size_t i = 0; i < list.size; ++i) {
    const Field& f = list.data[i];
    out += ' ';
    if (f.name.empty()) out += '_';
    for (std::size_t k = 0; k < f.name.size() && k < 32; ++k) {
      const unsigned char c = static_cast<unsigned char>(f.name[k]);
      out += SdNameChar(c) ? static_cast<char>(c) : '_';
    }
    out += "=\"";
    // One scratch string per thread, cleared for each field, so that threads formatting at once do
    // not share it.
    thread_local std::string value;
    value.clear();
    text::AppendFieldValue(f.value, value);
    for (const char c : value) {
      // These three would end the value or the element early, or be read as an escape: a"] is
      // written as a\"\].
      if (c == '"' || c == '\\' || c == ']') out += '\\';
      out += c;
    }
    out += '"';
  }
}

}  // namespace

bool ValidSdId(std::string_view id, std::string& why) {
  if (id.empty() || id.size() > 32) {
    why = "an SD-ID has 1 to 32 characters";
    return false;
  }
  for (const char c : id)
    if (!SdNameChar(static_cast<unsigned char>(c)) || c == ' ') {
      why = "an SD-ID holds printable ASCII characters other than '=', space, ']' and '\"'";
      return false;
    }
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) {
    why = "a private SD-ID is NAME@NUMBER (an enterprise number), such as fields@32473";
    return false;
  }
  return true;
}

// Adds nothing when there are no fields and no context; AppendRfc5424 writes '-' for empty
// structured data. Otherwise both lists share one element, the fields first.
void AppendStructuredData(std::string& out, std::string_view sd_id, const uled::detail::EventExtras& extras) {
  if (extras.fields.size == 0 && extras.context.size == 0) return;
  out += '[';
  out += sd_id;
  AppendSdParams(out, extras.fields);
  AppendSdParams(out, extras.context);
  out += ']';
}

// The count is in bytes, so line breaks inside the message do not end the frame: "hello" goes as
// "5 hello".
void AppendOctetCounted(std::string& out, std::string_view message) {
  text::AppendNumber(out, message.size());
  out += ' ';
  out += message;
}

void AppendLocalStreamFrame(std::string& out, std::string_view message) {
  for (std::size_t pos = 0;;) {
    const std::size_t nul = message.find('\0', pos);
    out.append(message.substr(pos, nul == std::string_view::npos ? nul : nul - pos));
    if (nul == std::string_view::npos) break;
    out += kNulEscape;
    pos = nul + 1;
  }
  out += '\0';
}

// message[end] is the first byte left out; if it continues a sequence, the cut would split a
// character. For the bytes 61 C3 A9 and a limit of 2, `end` moves from 2 to 1 and only 61 stays.
std::string_view CutUtf8(std::string_view message, std::size_t max_bytes) {
  if (message.size() <= max_bytes) return message;
  std::size_t end = max_bytes;
  // Back over continuation bytes to the start of the sequence that does not
  // fit whole.
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  return message.substr(0, end);
}

// Only the part from `start` on is measured and cut; what stands before it is kept. With a limit
// of 10 and a marker of 3 bytes, at most 7 bytes of message remain. A marker longer than the limit
// is itself cut.
bool CutMarked(std::string& out, std::size_t start, std::size_t max_bytes, std::string_view marker) {
  const std::string_view message = std::string_view(out).substr(start);
  if (message.size() <= max_bytes) return false;
  const std::size_t room = max_bytes > marker.size() ? max_bytes - marker.size() : 0;
  // The new size is worked out before the resize; `message` views `out` and must not be used after
  // it.
  out.resize(start + CutUtf8(message, room).size());
  out.append(marker.substr(0, max_bytes - (out.size() - start)));
  return true;
}

// Empty data leaves out the space after the length too: "2 close 0" and the line feed.
void AppendRelpFrame(std::string& out, std::uint32_t txnr, std::string_view command, std::string_view data) {
  text::AppendNumber(out, static_cast<unsigned long>(txnr));
  out += ' ';
  out += command;
  out += ' ';
  text::AppendNumber(out, data.size());
  if (!data.empty()) {
    out += ' ';
    out += data;
  }
  out += '\n';
}

// Wraps to 1, skipping 0, and stays within the nine digits that RelpReader accepts.
std::uint32_t NextRelpTxnr(std::uint32_t txnr) { return txnr >= 999999999u ? 1u : txnr + 1u; }

// Parses from the start of the buffer on each call. Bytes are removed and `frame` is filled only
// once a frame is complete, so after NeedMore the caller feeds more and calls again.
RelpReader::Result RelpReader::Next(RelpFrame& frame) {
  // TXNR SP COMMAND SP DATALEN [SP DATA] LF
  std::size_t pos = 0;
  // Digits that reach the buffer's end give NeedMore, as more may follow. Frame means that the
  // number is complete and buffer_[pos] can be read.
  auto number = [&](std::uint64_t& value, std::size_t max_digits) -> Result {
    const std::size_t start = pos;
    value = 0;
    while (pos < buffer_.size() && buffer_[pos] >= '0' && buffer_[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(buffer_[pos] - '0');
      if (++pos - start > max_digits) return Result::Malformed;
    }
    if (pos == buffer_.size()) return Result::NeedMore;
    return pos == start ? Result::Malformed : Result::Frame;
  };
  std::uint64_t txnr = 0, length = 0;
  Result r = number(txnr, 9);
  if (r != Result::Frame) return r;
  if (buffer_[pos++] != ' ') return Result::Malformed;
  const std::size_t command_start = pos;
  while (pos < buffer_.size() && buffer_[pos] != ' ') {
    const char c = buffer_[pos];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) || pos - command_start >= 32)
      return Result::Malformed;
    ++pos;
  }
  if (pos == buffer_.size()) return Result::NeedMore;
  if (pos == command_start) return Result::Malformed;
  const std::size_t command_end = pos++;
  r = number(length, 9);
  if (r != Result::Frame) return r;
  // Checked before the data has come, so that an oversized answer is refused rather than
  // collected.
  if (length > kMaxRelpResponseData) return Result::TooLong;
  std::size_t data_start = pos;
  if (length > 0) {
    if (buffer_[pos] != ' ') return Result::Malformed;
    data_start = ++pos;
  }
  // For "1 rsp 6 200 OK" and its line feed, the data starts at 8 and 15 bytes are needed.
  if (buffer_.size() < data_start + length + 1) return Result::NeedMore;
  if (buffer_[data_start + length] != '\n') return Result::Malformed;
  frame.txnr = static_cast<std::uint32_t>(txnr);
  frame.command.assign(buffer_, command_start, command_end - command_start);
  frame.data.assign(buffer_, data_start, length);
  // Bytes after the frame stay, as they may begin the next one.
  buffer_.erase(0, data_start + length + 1);
  return Result::Frame;
}

bool ParseRelpOffers(std::string_view data, RelpOffers& offers, std::string& why) {
  offers = RelpOffers();
  std::size_t pos = data.find('\n');  // past the status line
  while (pos != std::string_view::npos && pos < data.size()) {
    const std::size_t start = pos + 1;
    pos = data.find('\n', start);
    const std::string_view line = data.substr(start, pos == std::string_view::npos ? pos : pos - start);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    if (name == "relp_version") {
      offers.has_version = true;
      offers.version = std::string(value);
    } else if (name == "commands") {
      offers.has_commands = true;
      // A later commands line replaces an earlier one.
      offers.commands.clear();
      std::size_t item = 0;
      for (;;) {
        const std::size_t comma = value.find(',', item);
        offers.commands.emplace_back(
            value.substr(item, comma == std::string_view::npos ? comma : comma - item));
        if (comma == std::string_view::npos) break;
        item = comma + 1;
      }
    }
  }
  if (!offers.has_version) {
    why = "the RELP server's answer to open has no relp_version";
    return false;
  }
  if (offers.version.empty() || offers.version.size() > 9 ||
      offers.version.find_first_not_of("0123456789") != std::string::npos) {
    why = "the RELP server offers relp_version \"" + offers.version + "\", not a number";
    return false;
  }
  bool syslog = false;
  for (const std::string& command : offers.commands) syslog = syslog || command == "syslog";
  if (!syslog) {
    why = "the RELP server does not offer the syslog command";
    return false;
  }
  return true;
}

// The code must end after three digits: "200 OK" gives 200, "2000" gives -1. RelpAwait takes
// whatever is not 200, so also -1, as a refusal.
int RelpResponseCode(std::string_view data) {
  if (data.size() < 3) return -1;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (data[i] < '0' || data[i] > '9') return -1;
    code = code * 10 + (data[i] - '0');
  }
  if (data.size() > 3 && data[3] != ' ' && data[3] != '\n') return -1;
  return code;
}

}  // namespace syslog
}  // namespace uled
