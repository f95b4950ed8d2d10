// The size cap: where the cut falls, what stays and what goes to the
// archive. When the archive cannot be made: archive_backoff_test.cpp.
#include <gtest/gtest.h>

#include <chrono>

#include <uled/errors.h>

#include <uled/ledger.h>
#include "write/trim.h"
#include "capped_file.h"
#include "test_support.h"
#include "write_budget.h"

using namespace uled;
using uled::write::FindCut;
using uled::write::RoundTenthsHalfEven;
using uled_test::Capped;
using uled_test::FakeClock;
using uled_test::ReadFile;
using uled_test::TempDir;
using uled_test::TenByteLines;
using uled_test::WriteFile;

// Works on whole tenths, so no floating point is involved: 9 * 1025 = 9225 stands for 922.5 and
// goes to the even 922, while 35 stands for 3.5 and goes to 4. The rows with 9 * cap are search
// starts with an archive, those with 10 * size - 9 * cap are starts without one.
TEST(trim, rounding_of_nine_tenths_goes_half_to_even) {
  const struct {
    std::int64_t tenths, expected;
  } cases[] = {
      {9 * 1024, 922},               // 921.6
      {9 * 1025, 922},               // 922.5 -> even
      {9 * 1035, 932},               // 931.5 -> even
      {10 * 1100 - 9 * 1024, 178},   // 178.4
      {10 * 2000 - 9 * 1025, 1078},  // 1077.5 -> even
      {10 * 2001 - 9 * 1025, 1078},  // 1078.5 -> even
      {25, 2},
      {35, 4},
      {15, 2},
      {14, 1},
      {16, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTenthsHalfEven(c.tenths), c.expected) << c.tenths;
}

// The cut lies after the pair, so it is the offset of the CR plus 2. The pairs here begin at 2 and
// 6. A start at 3 is on the LF of the first and goes on to the second, giving 8; from 7 on there
// is no pair left and the cut is the length, 10.
TEST(trim, find_cut_takes_the_first_pair_beginning_at_or_after_start) {
  TempDir dir;
  WriteFile(dir / "f", "ab\r\ncd\r\nef");
  platform::File f;
  ASSERT_TRUE(f.Open((dir / "f").c_str(), platform::ShareMode::Exclusive));
  const struct {
    std::int64_t start, cut;
  } cases[] = {{0, 4}, {2, 4}, {3, 8}, {6, 8}, {7, 10}, {9, 10}, {10, 10}};
  for (const auto& c : cases) EXPECT_EQ(FindCut(f, c.start, 10), c.cut) << c.start;
  // A pair that straddles two reads is found too.
  std::string big(70000, 'x');
  big[65535] = '\r';
  big[65536] = '\n';
  WriteFile(dir / "g", big);
  platform::File g;
  ASSERT_TRUE(g.Open((dir / "g").c_str(), platform::ShareMode::Exclusive));
  // The CR is at 65535, so the cut is 65537. A search that missed the pair would return 70000.
  EXPECT_EQ(FindCut(g, 100, 70000), 65537);
}

TEST(trim, without_archive_keeps_the_lines_after_the_cut) {
  Capped c(1024, false);
  const std::string content = TenByteLines(110);  // 1100 bytes, search from 178
  WriteFile(c.name, content);
  c.ledger.Log("new");
  // The tail is measured from the end: 1100 - 921.6 gives 178, which is the CR of the eighteenth
  // line, so the cut is 180. The new line is added after the trim and does not count in it.
  EXPECT_EQ(ReadFile(c.name), content.substr(180) + "new\r\n");
  EXPECT_TRUE(c.Archives().empty());
}

// The CR is at 177 and the LF at 178, where the search starts. The next pair begins at 179 + 50 =
// 229, so the cut is 231 and the B line goes too.
TEST(trim, a_start_on_the_lf_of_a_pair_skips_that_pair) {
  Capped c(1024, false);
  std::string content = std::string(177, 'A') + "\r\n" + std::string(50, 'B') + "\r\n";
  // Fills up to exactly 1100 bytes; another length would move the search start away from 178.
  content += std::string(1100 - content.size() - 2, 'C') + "\r\n";
  WriteFile(c.name, content);
  c.ledger.Log("new");
  EXPECT_EQ(ReadFile(c.name), content.substr(231) + "new\r\n");
}

// 2000 - 922.5 is 1077.5, which rounds to 1078. Rounded down, the start would hit the pair at 1077
// and cut at 1079; as it is, the next pair at 1090 puts the cut at 1092.
TEST(trim, odd_cap_rounds_the_search_start_to_even) {
  Capped c(1025, false);
  // 2000 bytes: the search starts at 1078, so the pair at 1077 is not taken.
  std::string content = std::string(1077, 'A') + "\r\n" + std::string(11, 'B') + "\r\n";
  content += std::string(2000 - content.size() - 2, 'C') + "\r\n";
  ASSERT_EQ(content.size(), 2000u);
  WriteFile(c.name, content);
  c.ledger.Log("new");
  EXPECT_EQ(ReadFile(c.name), content.substr(1092) + "new\r\n");
}

// Without a pair the cut is the end of the file, so rather than keep part of a line the trim drops
// everything.
TEST(trim, no_line_break_after_the_start_empties_the_file) {
  Capped c(1024, false);
  WriteFile(c.name, std::string(1100, 'x'));
  c.ledger.Log("new");
  EXPECT_EQ(ReadFile(c.name), "new\r\n");
}

// The size is checked before the line is added, so one write may carry the file past the cap. The
// next one finds 1027 bytes, searches from 105, cuts at 110 and leaves 917 bytes plus its own 3.
TEST(trim, file_of_exactly_the_cap_is_not_trimmed_one_byte_more_is) {
  Capped c(1024, false);
  const std::string exact = TenByteLines(102) + "1234";  // 1024 bytes
  WriteFile(c.name, exact);
  c.ledger.Log("a");
  EXPECT_EQ(ReadFile(c.name), exact + "a\r\n");  // 1027 bytes: over the cap by its last line
  c.ledger.Log("b");
  const std::string after = ReadFile(c.name);
  EXPECT_LT(after.size(), 1024u);
  EXPECT_EQ(after.substr(after.size() - 6), "a\r\nb\r\n");
}

// One trim is enough however large the file: from 50000 bytes the search starts at 48200 and the
// cut is 48210, which leaves 1790 bytes and the 5 of the new line.
TEST(trim, far_larger_file_ends_under_nine_tenths_of_the_cap) {
  Capped c(2000, false);
  const std::string content = TenByteLines(5000);
  WriteFile(c.name, content);
  c.ledger.Log("new");
  const std::string after = ReadFile(c.name);
  EXPECT_LT(after.size(), 1800u + 5u);
  EXPECT_EQ(after, content.substr(content.size() - (after.size() - 5)) + "new\r\n");
}

// With an archive the search start is counted from the front of the file, nine tenths of the cap,
// so the archive gets about that much and the rest stays.
TEST(trim, with_archive_the_head_moves_to_a_stamped_archive) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  Capped c(1024, true);
  const std::string content = TenByteLines(110);  // search from 922: cut at 930
  WriteFile(c.name, content);
  c.ledger.Log("new");
  EXPECT_EQ(ReadFile(c.name), content.substr(930) + "new\r\n");
  ASSERT_EQ(c.Archives(), std::vector<std::string>{"cap_20240315_142501-123.log"});
  EXPECT_EQ(ReadFile(c.dir / "cap_20240315_142501-123.log"), content.substr(0, 930));
}

TEST(trim, archive_takes_whole_file_without_line_breaks) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  Capped c(1024, true);
  WriteFile(c.name, std::string(1100, 'x'));
  c.ledger.Log("new");
  EXPECT_EQ(ReadFile(c.name), "new\r\n");
  EXPECT_EQ(ReadFile(c.dir / "cap_20240315_142501-123.log"), std::string(1100, 'x'));
}

// Each write moves one head only, so the file may stay over the cap for a while: 3000 bytes become
// 2070, then 1140, plus the new lines. The clock steps so that the second archive gets a name of
// its own.
TEST(trim, with_archive_a_far_larger_file_loses_one_head_per_write) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 0, /*stepMs=*/1);
  Capped c(1024, true);
  const std::string content = TenByteLines(300);
  WriteFile(c.name, content);
  c.ledger.Log("a");
  EXPECT_EQ(ReadFile(c.name), content.substr(930) + "a\r\n");
  c.ledger.Log("b");
  EXPECT_EQ(ReadFile(c.name), content.substr(1860) + "a\r\nb\r\n");
  std::string archived;
  // Joining the archives relies on the listing giving the older stamp first.
  for (const auto& n : c.Archives()) archived += ReadFile(c.dir / n);
  EXPECT_EQ(archived, content.substr(0, 1860));
}

TEST(trim, cut_and_length_come_from_the_file_as_it_is_when_locked) {
  Capped c(1024, false);
  const std::string content = TenByteLines(130);  // grew to 1300 since the lookup
  WriteFile(c.name, content);
  // Calls the trim alone, so no line is added to what it leaves.
  ASSERT_TRUE(LedgerTestAccess::Trim(c.ledger));
  // 1300 - 921.6 = 378.4: the cut follows the pair at 378.
  EXPECT_EQ(ReadFile(c.name), content.substr(380));
}

TEST(trim, sizes_past_two_gib_are_measured_in_64_bits) {
  Capped c(1024, false);
  // 3221225482 bytes, more than a signed 32-bit number can hold.
  const std::int64_t size = (std::int64_t{3} << 30) + 10;
  {
    platform::File f;
    ASSERT_TRUE(f.Open(c.name.c_str(), platform::ShareMode::CreateNew));
    // Extends the file without writing its content; the only line breaks are in the last ten
    // bytes, so the cut falls just before "newest". The block ends the File before the ledger
    // needs the file.
    ASSERT_TRUE(f.Truncate(size - 10));
    ASSERT_TRUE(f.WriteAt(size - 10, "\r\nnewest\r\n", 10));
  }
  c.ledger.Log("new");
  EXPECT_EQ(ReadFile(c.name), "newest\r\nnew\r\n");
}

// At 1100 bytes the write has to trim first, and the reader keeps it from doing so. Neither the
// trim nor the new line may leave a trace in the file when the budget runs out.
TEST(trim, reader_held_file_fails_each_attempt_until_budget_spent) {
  Capped c(1024, false);
  const std::string content = TenByteLines(110);
  WriteFile(c.name, content);
  platform::File reader;
  ASSERT_TRUE(reader.Open(c.name.c_str(), platform::ShareMode::ReadShared));
  uled_test::WriteBudget budget(std::chrono::milliseconds(100));
  EXPECT_THROW(c.ledger.Log("x"), ELogWriteError);
  EXPECT_GT(LedgerTestAccess::LastAttempts(c.ledger), 1);
  EXPECT_EQ(ReadFile(c.name), content);
}
