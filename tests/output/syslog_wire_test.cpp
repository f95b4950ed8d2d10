// The texts that go on the wire to a collector, and the parsing of its URLs
// and RELP responses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/syslog/syslog_message.h"
#include "output/syslog/syslog_target.h"

using namespace uled::syslog;
using uled::platform::WallClock;

namespace {

// Builds a clock reading from its parts, without checking their ranges. The offset is in minutes,
// positive east of UTC: 60 is +01:00.
WallClock Time(int y, int mo, int d, int h, int mi, int s, int us, int offset) {
  WallClock t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.microsecond = us;
  t.utc_offset_minutes = offset;
  return t;
}

// The day is padded with a blank to two columns, hence the two blanks in "Mar  5". Year,
// microseconds and UTC offset do not appear, and the message is added as it is, line feeds
// included.
TEST(SyslogWire, LocalForm) {
  struct Case {
    int pri;
    WallClock time;
    const char* app;
    long pid;
    const char* msg;
    const char* expected;
  } cases[] = {
      {14, Time(2026, 3, 5, 7, 8, 9, 123456, 60), "app", 42, "hello", "<14>Mar  5 07:08:09 app[42]: hello"},
      {191, Time(2026, 12, 31, 23, 59, 59, 0, 0), "x", 1, "", "<191>Dec 31 23:59:59 x[1]: "},
      {0, Time(2026, 1, 15, 0, 0, 0, 0, 0), "a-b", 65535, "two\nlines",
       "<0>Jan 15 00:00:00 a-b[65535]: two\nlines"},
  };
  for (const Case& c : cases) {
    // The function adds to the string it is given, so each case starts with a new one.
    std::string out;
    AppendLocalMessage(out, c.pri, c.time, c.app, c.pid, c.msg);
    EXPECT_EQ(out, c.expected);
  }
}

// The fraction has six digits in each case, so 7 microseconds read ".000007", and the year is
// filled up to four. An offset of 0 is written "Z"; others are split into hours and minutes with
// their sign: 345 is 5 * 60 + 45 and gives "+05:45", -570 gives "-09:30".
TEST(SyslogWire, Rfc3339Timestamps) {
  struct Case {
    WallClock time;
    const char* expected;
  } cases[] = {
      {Time(2026, 3, 5, 7, 8, 9, 123456, 60), "2026-03-05T07:08:09.123456+01:00"},
      {Time(2026, 3, 5, 7, 8, 9, 7, 0), "2026-03-05T07:08:09.000007Z"},
      {Time(2026, 11, 25, 23, 0, 1, 999999, -(9 * 60 + 30)), "2026-11-25T23:00:01.999999-09:30"},
      {Time(999, 1, 1, 0, 0, 0, 0, 345), "0999-01-01T00:00:00.000000+05:45"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendRfc3339(out, c.time);
    EXPECT_EQ(out, c.expected);
  }
}

// The number in brackets is facility * 8 + severity, here 16 * 8 + 3 = 131, and the 1 behind it is
// the version of the format. The empty argument before the message comes out as "-", the
// standard's nil value. The message keeps its UTF-8 bytes and its line feed.
TEST(SyslogWire, Rfc5424Message) {
  std::string out;
  AppendRfc5424(out, Priority(16, 3), Time(2026, 3, 5, 7, 8, 9, 10, 120), "host1", "myapp", 4242, "Parser", "",
                "grüße\nnext");
  EXPECT_EQ(out, "<131>1 2026-03-05T07:08:09.000010+02:00 host1 myapp 4242 Parser - grüße\nnext");
}

TEST(SyslogWire, PriorityAndHeaderFields) {
  // 1 * 8 + 6 = 14. A severity past 7 is held at 7, as a larger one would spill into the
  // facility's part of the number.
  EXPECT_EQ(Priority(1, 6), 14);
  EXPECT_EQ(Priority(23, 7), 191);
  EXPECT_EQ(Priority(0, 200), 7);  // no severity above DEBUG
  // Header fields are separated by blanks, so a value keeps only the printable ASCII characters
  // from "!" to "~"; "grüße" loses both of its two-byte letters. What remains is cut to max, here
  // the 26 letters and six digits, and "-" stands in when nothing remains.
  struct Case {
    const char* in;
    std::size_t max;
    const char* expected;
  } cases[] = {
      {"", 32, "-"},
      {"Parser", 32, "Parser"},
      {"two words", 32, "twowords"},
      {"tab\there\r\n", 32, "tabhere"},
      {"grüße", 32, "gre"},
      {"   ", 32, "-"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", 32, "abcdefghijklmnopqrstuvwxyz012345"},
      {"!~", 32, "!~"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderField(c.in, c.max), c.expected) << c.in;
}

// The length in front counts bytes, not characters: "ü\n" has 3. No separator follows a frame, so
// the "0 " of the empty message stands directly behind the "x" of the one before.
TEST(SyslogWire, OctetCountingAndUtf8Cut) {
  std::string out;
  AppendOctetCounted(out, "<14>1 x");
  AppendOctetCounted(out, "");
  AppendOctetCounted(out, "ü\n");
  EXPECT_EQ(out, std::string("7 <14>1 x0 3 ü\n"));
  const std::string text = "abü€";  // a b, 2 bytes, 3 bytes
  // Character ends lie at bytes 1, 2, 4 and 7 of the text. A cut goes back to the nearest end
  // within max: 6 falls inside the last character and keeps 4, 3 falls inside the "ü" and keeps 2.
  struct Case {
    std::size_t max;
    std::size_t kept;
  } cases[] = {{100, 7}, {7, 7}, {6, 4}, {5, 4}, {4, 4}, {3, 2}, {2, 2}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(CutUtf8(text, c.max).size(), c.kept) << c.max;
}

// A local stream frame ends with one NUL; NULs inside the message go as
// "#000", so a receiver that ends records at a NUL sees one record.
TEST(SyslogWire, LocalStreamFrameEscapesNul) {
  using namespace std::string_literals;
  // Both members are std::string, built from "s" literals where a NUL occurs, because a plain C
  // string would end at the first NUL.
  struct Case {
    std::string message, frame;
  } cases[] = {
      {"", "\0"s},
      {"plain", "plain\0"s},
      {"a\0b"s, "a#000b\0"s},
      {"\0\0"s, "#000#000\0"s},
      {"ends\0"s, "ends#000\0"s},
      {"line\nfeed", "line\nfeed\0"s},
  };
  for (const Case& c : cases) {
    // Text already in the buffer shows that the frame is added behind it and that the escaping
    // leaves earlier content alone.
    std::string out = "kept";
    AppendLocalStreamFrame(out, c.message);
    EXPECT_EQ(out, "kept" + c.frame) << c.message.size();
  }
}

// The length covers the data alone: 14 bytes, a line feed and 15 bytes make 30. Without data, the
// line feed follows the 0 directly, with no blank between.
TEST(SyslogWire, RelpFrames) {
  std::string out;
  AppendRelpFrame(out, 1, "open", "relp_version=0\ncommands=syslog");
  AppendRelpFrame(out, 2, "close", "");
  EXPECT_EQ(out, "1 open 30 relp_version=0\ncommands=syslog\n2 close 0\n");
  EXPECT_EQ(NextRelpTxnr(1), 2u);
  EXPECT_EQ(NextRelpTxnr(999999998), 999999999u);
  // Numbers have at most nine digits and start again at 1, not 0; 0 is the number that the
  // "serverclose" frame carries in the next test.
  EXPECT_EQ(NextRelpTxnr(999999999), 1u);
}

TEST(SyslogWire, RelpReaderSplitsFrames) {
  const std::string stream = "1 rsp 6 200 OK\n2 rsp 0\n0 serverclose 0\n17 rsp 10 500 failed\n";
  // Fed whole and byte by byte, the same frames come out.
  for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{5}}) {
    // A reader keeps unfinished input between calls, so each step size needs one of its own.
    RelpReader reader;
    std::vector<RelpFrame> frames;
    for (std::size_t pos = 0; pos < stream.size(); pos += step) {
      // The last piece may be shorter than the step, so its length is limited to what is left of
      // the stream.
      reader.Feed(stream.data() + pos, std::min(step, stream.size() - pos));
      RelpFrame f;
      RelpReader::Result r;
      while ((r = reader.Next(f)) == RelpReader::Result::Frame) frames.push_back(f);
      // The loop also ends on an error, so the result is checked: after each piece the reader must
      // be waiting for more, neither failed nor stuck.
      ASSERT_EQ(r, RelpReader::Result::NeedMore) << step;
    }
    ASSERT_EQ(frames.size(), 4u) << step;
    EXPECT_EQ(frames[0].txnr, 1u);
    EXPECT_EQ(frames[0].command, "rsp");
    EXPECT_EQ(frames[0].data, "200 OK");
    EXPECT_EQ(frames[1].data, "");
    EXPECT_EQ(frames[2].command, "serverclose");
    EXPECT_EQ(frames[3].txnr, 17u);
    EXPECT_EQ(RelpResponseCode(frames[3].data), 500);
  }
}

// In turn: a letter as the number, a second blank, a byte other than the line feed after the 3
// bytes of data, a letter in the length, a digit in the command, and a number of ten digits.
TEST(SyslogWire, RelpReaderRejectsMalformed) {
  const char* bad[] = {"x rsp 0\n",  "1  rsp 0\n", "1 rsp 3 abcX",
                       "1 rsp 2x\n", "1 r9p 0\n",  "1234567890 rsp 0\n"};
  for (const char* text : bad) {
    RelpReader reader;
    reader.Feed(text, std::char_traits<char>::length(text));
    RelpFrame f;
    EXPECT_EQ(reader.Next(f), RelpReader::Result::Malformed) << text;
  }
  // A code is exactly three digits at the start of the data, followed here by a blank or a line
  // feed. "20" is too short and "2000" has a fourth digit, so both give -1, as empty data does.
  struct Case {
    const char* data;
    int code;
  } codes[] = {{"200 OK", 200}, {"200\nrelp_version=0", 200}, {"500 no", 500}, {"20", -1}, {"2000", -1},
               {"", -1}};
  for (const Case& c : codes) EXPECT_EQ(RelpResponseCode(c.data), c.code) << c.data;
}

// The limit of 65536 bytes is applied as soon as the length has been read. 65537 is refused before
// any data arrives, so a peer cannot make the reader collect an oversized frame; 65536 is still
// accepted.
TEST(SyslogWire, RelpReaderBoundsTheDataOfAFrame) {
  struct Case {
    std::string text;
    RelpReader::Result result;
  } cases[] = {
      {"1 rsp 65536 ", RelpReader::Result::NeedMore},
      {"1 rsp 65537 ", RelpReader::Result::TooLong},
      {"1 rsp 999999999 ", RelpReader::Result::TooLong},
      {"1 rsp 65536 " + std::string(65536, 'x') + "\n", RelpReader::Result::Frame},
  };
  for (const Case& c : cases) {
    RelpReader reader;
    reader.Feed(c.text.data(), c.text.size());
    RelpFrame f;
    EXPECT_EQ(reader.Next(f), c.result) << c.text.substr(0, 20);
  }
}

// Offers are the lines after the first, each split at its first "=". So
// "relp_software=commands=syslog" offers no commands, and offers put on the status line do not
// count. Command names must match whole, which rules out "syslogx" and "nosyslog". Their order and
// empty lines do not matter, and a version of 1 is accepted too.
TEST(SyslogWire, RelpOffers) {
  struct Case {
    const char* data;
    bool usable;
    const char* reason;
  } cases[] = {
      {"200 OK\nrelp_version=0\nrelp_software=librelp,1.11.0,http://librelp.adiscon.com\ncommands=syslog",
       true, ""},
      {"200 OK\nrelp_version=1\ncommands=eventlog,syslog", true, ""},
      {"200 OK\n\ncommands=syslog,eventlog\nrelp_version=0\n", true, ""},
      {"200 OK\nrelp_version=0\ncommands=syslogx", false, "syslog command"},
      {"200 OK\nrelp_version=0\ncommands=nosyslog,eventlog", false, "syslog command"},
      {"200 OK\nrelp_version=0\nrelp_software=commands=syslog\ncommands=eventlog", false, "syslog command"},
      {"200 OK\nrelp_version=0", false, "syslog command"},
      {"200 OK\nrelp_software=relp_version=0\ncommands=syslog", false, "no relp_version"},
      {"200 OK\nrelp_version=\ncommands=syslog", false, "not a number"},
      {"200 OK\nrelp_version=zero\ncommands=syslog", false, "not a number"},
      {"200 OK relp_version=0 commands=syslog", false, "no relp_version"},
  };
  for (const Case& c : cases) {
    RelpOffers offers;
    std::string why;
    EXPECT_EQ(ParseRelpOffers(c.data, offers, why), c.usable) << c.data;
    if (!c.usable) {
      // The reason is only a part of the text, so the wording around it may change.
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.data << ": " << why;
    }
  }
  RelpOffers offers;
  std::string why;
  ASSERT_TRUE(ParseRelpOffers("200 OK\nrelp_version=0\ncommands=a,,syslog", offers, why));
  EXPECT_EQ(offers.version, "0");
  // An empty name between two commas is kept in the list and does not hide the "syslog" after it.
  EXPECT_EQ(offers.commands, (std::vector<std::string>{"a", "", "syslog"}));
}

// The marker counts towards max. With 14, five bytes go to "[cut]" and nine remain, which is
// "<14>1 abc". The three-byte character ends at byte 11, so it stays whole with 16 (11 + 5) and is
// dropped entirely with 15, where only 10 bytes remain.
TEST(SyslogWire, CutMarkedKeepsCharactersWholeAndTheMarkerWithin) {
  struct Case {
    std::string message;
    std::size_t max;
    const char* expected;
    bool cut;
  } cases[] = {
      {"<14>1 abc", 20, "<14>1 abc", false},
      {"<14>1 abcdefgh", 14, "<14>1 abcdefgh", false},
      {"<14>1 abcdefghi", 14, "<14>1 abc[cut]", true},
      {"<14>1 ab\xE2\x82\xAC"
       "defghi",
       16, "<14>1 ab\xE2\x82\xAC[cut]", true},
      {"<14>1 ab\xE2\x82\xAC"
       "defghi",
       14, "<14>1 ab[cut]", true},
      {"<14>1 ab\xE2\x82\xAC"
       "defghi",
       15, "<14>1 ab[cut]", true},
      {"abcdef", 3, "[cu", true},  // no room but for the marker's start
  };
  for (const Case& c : cases) {
    std::string out = "head:" + c.message;
    // 5 is the length of "head:", where the message begins. The limit applies from there, and the
    // text in front has to stay untouched.
    EXPECT_EQ(CutMarked(out, 5, c.max, "[cut]"), c.cut) << c.message;
    EXPECT_EQ(out, "head:" + std::string(c.expected)) << c.message;
    EXPECT_LE(out.size() - 5, c.max);
  }
}

// The scheme is matched without regard to case. A missing port becomes 514 for udp and 6514 for
// tls, while relp has no default and is refused without one. The brackets around an IPv6 address
// set its colons apart from the port's and are not part of the host.
TEST(SyslogWire, TargetUrls) {
  struct Case {
    const char* url;
    Transport transport;
    const char* host_or_path;
    int port;
  } good[] = {
      {"local", Transport::Unix, "/dev/log", 0},
      {"LOCAL", Transport::Unix, "/dev/log", 0},
      {"unix:/run/x.sock", Transport::Unix, "/run/x.sock", 0},
      {"udp://logs.example.org", Transport::Udp, "logs.example.org", 514},
      {"tcp://127.0.0.1:1514", Transport::Tcp, "127.0.0.1", 1514},
      {"TLS://collector", Transport::Tls, "collector", 6514},
      {"tls://collector:7000", Transport::Tls, "collector", 7000},
      {"relp://10.0.0.1:2514", Transport::Relp, "10.0.0.1", 2514},
      {"tcp://[::1]:601", Transport::Tcp, "::1", 601},
      {"udp://[fe80::1]", Transport::Udp, "fe80::1", 514},
  };
  for (const Case& c : good) {
    Target t;
    std::string why;
    ASSERT_TRUE(ParseTarget(c.url, t, why)) << c.url << ": " << why;
    EXPECT_EQ(t.transport, c.transport) << c.url;
    // A Unix target is reached by its path and has port 0; the other transports fill in the host.
    EXPECT_EQ(c.transport == Transport::Unix ? t.path : t.host, c.host_or_path) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
  }
  // Ports must lie in 1 to 65535 and consist of digits only, so 0, 65536 and "12a" all fail. An
  // unclosed bracket, text behind a bracket, a blank in the host and a path after it are refused
  // as well.
  const char* bad[] = {
      "",           "unix:",        "syslog.example.org", "http://x",    "tcp://",   "tcp://:514",
      "tcp://h:",   "tcp://h:0",    "tcp://h:65536",      "tcp://h:12a", "relp://h", "tcp://h/path",
      "tcp://[::1", "tcp://[::1]x", "tcp://a b",          "tcp://[zz]:1"};
  for (const char* url : bad) {
    Target t;
    std::string why;
    EXPECT_FALSE(ParseTarget(url, t, why)) << url;
    EXPECT_FALSE(why.empty()) << url;
  }
  // What a bad scheme says names every form there is.
  for (const char* url : {"http://x", "syslog://h:514"}) {
    Target t;
    std::string why;
    ASSERT_FALSE(ParseTarget(url, t, why)) << url;
    for (const char* form : {"local", "unix:", "udp://", "tcp://", "tls://", "relp://"})
      EXPECT_NE(why.find(form), std::string::npos) << url << ": " << why << " lacks " << form;
  }
}

// Names are matched without regard to case, and -1 stands for an unknown or empty one.
TEST(SyslogWire, Facilities) {
  EXPECT_EQ(FacilityCode("kern"), 0);
  EXPECT_EQ(FacilityCode("USER"), 1);
  EXPECT_EQ(FacilityCode("authpriv"), 10);
  EXPECT_EQ(FacilityCode("local0"), 16);
  EXPECT_EQ(FacilityCode("Local7"), 23);
  EXPECT_EQ(FacilityCode("local8"), -1);
  EXPECT_EQ(FacilityCode(""), -1);
  // Going from code to name and back ties the two functions together for all 24 facilities, 0 to
  // 23, so a name changed in one direction only is noticed.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(FacilityCode(FacilityName(i)), i);
}

}  // namespace
