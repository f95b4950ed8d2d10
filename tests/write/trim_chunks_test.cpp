// Trimming moves bytes through one buffer in chunks; whatever the sizes of
// head and tail, the file keeps exactly the bytes after the cut, and with
// archiving the archive receives exactly the bytes before it.
#include <gtest/gtest.h>

#include <uled/ledger.h>
#include "test_support.h"

using namespace uled;
using uled_test::TempDir;

namespace {

// Lines of varied lengths, each ending with CR LF, `size` bytes or a little
// more.
std::string Lines(std::size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) {
    s.append(static_cast<std::size_t>(i * 7 % 50 + 1), static_cast<char>('a' + i % 26));
    s += "\r\n";
  }
  return s;
}

// Just after the first CR LF that begins at or after `start`, or the end.
std::size_t CutAfter(const std::string& s, std::size_t start) {
  const std::size_t p = s.find("\r\n", start);
  return p == std::string::npos ? s.size() : p + 2;
}

}  // namespace

TEST(trim_chunks, keeps_the_bytes_after_the_cut_for_any_head_and_tail) {
  struct Case {
    std::int32_t cap;
    std::size_t size;
    bool archive;
  };
  // Tails longer than the head (many chunks), shorter than the head, and
  // files far past the cap, with and without archiving.
  const Case cases[] = {{1024, 1100, false}, {1024, 1100, true}, {1024, 9000, false},  {1024, 9000, true},
                        {5000, 5600, false}, {5000, 5600, true}, {2048, 70000, false}, {2048, 70000, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string content = Lines(c.size);
    uled_test::WriteFile(dir / "capped.log", content);
    TLedger ledger(dir / "capped.log");
    ledger.SetFormat("%m");
    ledger.SetMaxSize(c.cap);
    ledger.ArchiveTrimmed = c.archive;
    ledger.Log("new");

    const std::size_t tenths = c.archive ? 9u * c.cap : 10u * content.size() - 9u * c.cap;
    const std::size_t start =
        tenths / 10 + (tenths % 10 > 5 || (tenths % 10 == 5 && (tenths / 10) % 2) ? 1 : 0);
    const std::size_t cut = CutAfter(content, start);
    const std::string where = "cap " + std::to_string(c.cap) + ", size " + std::to_string(content.size()) +
                              (c.archive ? ", archive" : "");
    EXPECT_EQ(uled_test::ReadFile(dir / "capped.log"), content.substr(cut) + "new\r\n") << where;
    const std::vector<std::string> names = uled_test::ListDir(dir.path());
    if (c.archive) {
      ASSERT_EQ(names.size(), 2u) << where;
      const std::string archive = names[0] == "capped.log" ? names[1] : names[0];
      EXPECT_EQ(uled_test::ReadFile(dir / archive), content.substr(0, cut)) << where;
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"capped.log"}) << where;
    }
  }
}
