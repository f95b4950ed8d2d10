// The journal's native protocol without a journal: the fields of an entry,
// the names an application's fields take, and the socket's datagrams and
// sealed memory files as a receiver of the test's own gets them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "journald_server.h"
#include "output/journal/journal_fields.h"
#include "platform/journal_socket.h"
#include "test_support.h"

using namespace uled;
using namespace uled_test;

namespace {

std::string Binary(const std::string& name, const std::string& value) {
  std::string out = name + "\n";
  std::uint64_t n = value.size();
  for (int i = 0; i < 8; ++i, n >>= 8) out += static_cast<char>(n & 0xff);
  return out + value + "\n";
}

TEST(JournalWire, FieldForms) {
  struct Case {
    std::string value, expected;
  };
  const std::string nul("a\0b", 3);
  const Case cases[] = {
      {"plain text", "MESSAGE=plain text\n"},
      {"", "MESSAGE=\n"},
      {"tab\there = and \r", "MESSAGE=tab\there = and \r\n"},
      {"two\nlines", Binary("MESSAGE", "two\nlines")},
      {"\n", Binary("MESSAGE", "\n")},
      {nul, Binary("MESSAGE", nul)},
      {std::string(300, 'x') + "\n",
       Binary("MESSAGE", std::string(300, 'x') + "\n")},  // length bytes past 0xff
  };
  for (const Case& c : cases) {
    std::string out;
    journal::AppendField(out, "MESSAGE", c.value);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST(JournalWire, FieldNameMapping) {
  const std::string long_name(80, 'a');
  const struct {
    std::string name, expected;
  } cases[] = {
      {"user_id", "USER_ID"},
      {"UserId", "USERID"},
      {"request-id", "REQUEST_ID"},
      {"http.status code", "HTTP_STATUS_CODE"},
      {"_private", "PRIVATE"},  // the journal's trusted fields begin with '_'
      {"__-x", "X"},
      {"2fa", "F_2FA"},  // a digit may not begin a name
      {"_7", "F_7"},
      {"message", "F_MESSAGE"},  // the library's own fields
      {"Code_Line", "F_CODE_LINE"},
      {"tid", "F_TID"},
      {"message_id", "MESSAGE_ID"},  // the journal's catalogue field is the application's to set
      {"gr\xc3\xb6\xc3\x9f"
       "e",
       "GR____E"},
      {long_name, std::string(64, 'A')},
      {"9" + long_name, "F_9" + std::string(61, 'A')},
      {"", ""},
      {"___", ""},
      {"-.-", ""},
  };
  for (const auto& c : cases) {
    const std::string got = journal::FieldName(c.name);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(got.empty() || journal::ValidFieldName(got)) << got;
  }
  for (const char* own : journal::kOwnFields) EXPECT_TRUE(journal::ValidFieldName(own)) << own;
  for (const char* bad : {"", "_X", "1X", "lower", "A-B", "A B"})
    EXPECT_FALSE(journal::ValidFieldName(bad)) << bad;
  EXPECT_FALSE(journal::ValidFieldName(std::string(65, 'A')));
}

TEST(JournalWire, EntryOfAnEvent) {
  const std::string fixed = journal::FixedFields(19, "my app");
  struct Case {
    int level;
    std::string sobject, text, priority;
  };
  const Case cases[] = {
      {3, "Parser", "disk full", "3"},
      {7, "", "no source object", "7"},
      {12, "S", std::string("two\nlines and a \0 NUL", 22), "7"},  // a level past DEBUG counts as DEBUG
  };
  for (const Case& c : cases) {
    const output::Event event{static_cast<std::uint8_t>(c.level), c.sobject, "user", "host", "raw", nullptr};
    std::string entry;
    journal::AppendEntry(entry, output::OutLine{event, c.text}, fixed, 4242);
    std::vector<JournalEntry> parsed;
    ASSERT_TRUE(ParseJournalExport(entry, parsed)) << c.text;
    ASSERT_EQ(parsed.size(), 1u);
    const JournalEntry& e = parsed[0];
    EXPECT_EQ(e.Get("MESSAGE"), c.text);  // the rendered line, not the event's raw message
    EXPECT_EQ(e.Get("PRIORITY"), c.priority);
    EXPECT_EQ(e.Get("SYSLOG_FACILITY"), "19");
    EXPECT_EQ(e.Get("SYSLOG_IDENTIFIER"), "my app");
    EXPECT_EQ(e.Get("TID"), "4242");
    bool has_source = false;
    EXPECT_EQ(e.Get("ULED_SOURCE", &has_source), c.sobject);
    EXPECT_EQ(has_source, !c.sobject.empty());
    for (const auto& f : e.fields) {
      EXPECT_TRUE(journal::ValidFieldName(f.first)) << f.first;
      EXPECT_EQ(e.Count(f.first), 1u) << f.first;
    }
  }
}

// The place in the code and the fields of an event, in their order: the
// event's own fields, then its thread's; names as the journal takes them,
// values as text.
TEST(JournalWire, FieldsOfAnEvent) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  static constexpr SourceLocation kHere{"src/app/orders.cpp", 42, "PayOrder"};
  static constexpr SourceLocation kNoFunction{"a.cpp", 7, nullptr};
  // A value with a line feed goes in the binary form; a field named as the
  // place in the code cannot pose as it; a name with nothing left is not
  // sent.
  const Field own[] = {{"order_id", 4711},    {"amount", 12.5}, {"paid", true},     {"note", "two\nlines"},
                       {"code_line", "mine"}, {"9lives", 9u},   {"___", "dropped"}, {"", "dropped"}};
  const Field scoped[] = {{"request-id", "r-1"}, {"order_id", -1}};  // a name given twice goes twice
  const uled::detail::FieldList own_list{own, std::size(own)};
  const uled::detail::FieldList scoped_list{scoped, std::size(scoped)};
  const Fields own_fields = {{"ORDER_ID", "4711"},   {"AMOUNT", "12.5"},      {"PAID", "true"},
                             {"NOTE", "two\nlines"}, {"F_CODE_LINE", "mine"}, {"F_9LIVES", "9"}};
  const Fields scoped_fields = {{"REQUEST_ID", "r-1"}, {"ORDER_ID", "-1"}};
  const Fields place = {{"CODE_FILE", "src/app/orders.cpp"}, {"CODE_LINE", "42"}, {"CODE_FUNC", "PayOrder"}};
  Fields everything = place;
  everything.insert(everything.end(), own_fields.begin(), own_fields.end());
  everything.insert(everything.end(), scoped_fields.begin(), scoped_fields.end());
  struct Case {
    const char* what;
    uled::detail::EventExtras extras;
    Fields expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"the place", {&kHere, {}, {}}, place},
      {"a place without a function", {&kNoFunction, {}, {}}, {{"CODE_FILE", "a.cpp"}, {"CODE_LINE", "7"}}},
      {"the thread's fields alone", {nullptr, {}, scoped_list}, scoped_fields},
      {"everything", {&kHere, own_list, scoped_list}, everything},
  };
  const std::string fixed = journal::FixedFields(1, "app");
  for (const Case& c : cases) {
    output::Event event{4, "S", "user", "host", "raw", nullptr, &c.extras};
    std::string entry;
    journal::AppendEntry(entry, output::OutLine{event, "text"}, fixed, 1);
    std::vector<JournalEntry> parsed;
    ASSERT_TRUE(ParseJournalExport(entry, parsed)) << c.what;
    ASSERT_EQ(parsed.size(), 1u) << c.what;
    // The fields after those of every entry (MESSAGE .. ULED_SOURCE).
    const Fields& all = parsed[0].fields;
    const auto source =
        std::find_if(all.begin(), all.end(), [](const auto& f) { return f.first == "ULED_SOURCE"; });
    ASSERT_NE(source, all.end()) << c.what;
    EXPECT_EQ(Fields(source + 1, all.end()), c.expected) << c.what;
    for (const auto& f : all) EXPECT_TRUE(journal::ValidFieldName(f.first)) << c.what << ": " << f.first;
  }
  // An event without extras (WriteLog's) ends at ULED_SOURCE.
  const output::Event bare{4, "S", "user", "host", "raw", nullptr};
  std::string entry;
  journal::AppendEntry(entry, output::OutLine{bare, "text"}, fixed, 1);
  EXPECT_EQ(entry.substr(entry.size() - 14), "ULED_SOURCE=S\n");
}

// A datagram socket of the test's own in place of the journal.
class Receiver {
 public:
  explicit Receiver(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Receiver() { close(fd_); }
  bool bound() const { return bound_; }
  // One datagram: its bytes, and the descriptor it carried (or -1).
  bool Receive(std::string& data, int& fd) {
    data.assign(256 * 1024, '\0');
    iovec iov{&data[0], data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return false;
    data.resize(static_cast<std::size_t>(n));
    fd = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&m); h != nullptr; h = CMSG_NXTHDR(&m, h))
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS)
        std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(JournalWire, DatagramsAndSealedFiles) {
  TempDir dir;
  const std::string path = dir / "socket";
  Receiver receiver(path);
  ASSERT_TRUE(receiver.bound());
  platform::JournalSocket socket;
  std::string why;
  ASSERT_TRUE(socket.Open(why)) << why;
  using Result = platform::JournalSocket::Result;

  // An entry that fits goes as one datagram, byte for byte.
  const std::string small = "MESSAGE=hello\nPRIORITY=6\n";
  ASSERT_EQ(socket.Send(path, small.data(), small.size(), 1000, why), Result::kSent) << why;
  std::string data;
  int fd = -1;
  ASSERT_TRUE(receiver.Receive(data, fd));
  EXPECT_EQ(data, small);
  EXPECT_EQ(fd, -1);

  // 4 MiB is more than a datagram may hold (the socket's send buffer is the
  // system's default); the sealed file carries it in an empty datagram.
  std::string big = Binary("MESSAGE", std::string(4 << 20, 'b'));
  big[100] = 'X';
  ASSERT_EQ(socket.Send(path, big.data(), big.size(), 1000, why), Result::kTooLarge);
  ASSERT_EQ(socket.SendSealed(path, big.data(), big.size(), 1000, why), Result::kSent) << why;
  ASSERT_TRUE(receiver.Receive(data, fd));
  EXPECT_TRUE(data.empty());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_EQ(static_cast<std::size_t>(st.st_size), big.size());
  std::string content(big.size(), '\0');
  EXPECT_EQ(pread(fd, &content[0], content.size(), 0), static_cast<ssize_t>(content.size()));
  EXPECT_TRUE(content == big);
  EXPECT_LT(::write(fd, "x", 1), 0);  // nobody can change it any more
  close(fd);

  // A receiver that reads nothing: its queue fills, then a send waits for
  // the time given and no longer, and without a time does not wait.
  Result result = Result::kSent;
  for (int i = 0; i < 100000 && result == Result::kSent; ++i)
    result = socket.Send(path, small.data(), small.size(), 0, why);
  EXPECT_EQ(result, Result::kTimedOut) << why;
  EXPECT_EQ(socket.Send(path, small.data(), small.size(), 200, why), Result::kTimedOut);
  EXPECT_NE(why.find("timed out after 0.2 s"), std::string::npos) << why;

  // No journal at the path.
  EXPECT_EQ(socket.Send(dir / "none", small.data(), small.size(), 1000, why), Result::kFailed);
  EXPECT_NE(why.find("cannot reach the journal socket " + (dir / "none")), std::string::npos) << why;
}

}  // namespace
