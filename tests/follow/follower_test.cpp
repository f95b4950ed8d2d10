// The log follower on real files written by real ledgers: where it starts,
// and that every line appended after it started comes back once, in order,
// whole, across trims with and without archives, date rotation, a file that
// appears late and a file replaced by renaming.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <uled/ledger.h>
#include <uled/log_follower.h>
#include "test_support.h"

using namespace uled_test;
using uled::TFollowResult;
using uled::TFollowStart;
using uled::TLogFollower;

namespace {

// "line 000042 ........" : numbered, 41 bytes with CR LF.
std::string Message(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "line %06d ", n);
  return std::string(buf) + std::string(27, '.');
}
std::string Line(int n) { return Message(n) + "\r\n"; }
std::string Lines(int from, int to) {
  std::string s;
  for (int n = from; n < to; ++n) s += Line(n);
  return s;
}

// A ledger that writes the numbered lines, counting on.
struct Writer {
  explicit Writer(const std::string& file, int cap = 0, bool archive = false) : ledger(file) {
    ledger.SetFormat("%m");
    if (cap > 0) ledger.SetMaxSize(cap);
    ledger.ArchiveTrimmed = archive;
  }
  void Write(int count) {
    for (int i = 0; i < count; ++i) ledger.Log(Message(next++));
  }
  uled::TLedger ledger;
  int next = 0;
};

// The numbers of the lines in `text`; fails on anything but whole lines.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eol = text.find("\r\n", pos);
    EXPECT_NE(eol, std::string::npos) << "torn line at the end: " << text.substr(pos);
    if (eol == std::string::npos) break;
    int n = -1;
    EXPECT_EQ(std::sscanf(text.c_str() + pos, "line %d ", &n), 1);
    EXPECT_EQ(text.substr(pos, eol + 2 - pos), Line(n));
    numbers.push_back(n);
    pos = eol + 2;
  }
  return numbers;
}

}  // namespace

// ---- where the first poll begins -------------------------------------------

struct StartCase {
  const char* name;
  TFollowStart start;
  std::uint64_t count;
  int firstOld;  // the first of the 10 old lines returned (10: none)
};

class FollowerStart : public ::testing::TestWithParam<StartCase> {};

// Returns the chosen old lines then the new ones.
TEST_P(FollowerStart, old_then_new) {
  const StartCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / "app.log";
  WriteFile(file, Lines(0, 10));
  TLogFollower follower(file, c.start, c.count);
  Writer writer(file);
  writer.next = 10;
  writer.Write(2);
  EXPECT_EQ(follower.Poll().Text, Lines(c.firstOld, 12));
  EXPECT_EQ(follower.Poll().Text, "");
}

INSTANTIATE_TEST_SUITE_P(
    follower, FollowerStart,
    ::testing::Values(StartCase{"beginning", TFollowStart::Beginning, 0, 0},
                      StartCase{"end", TFollowStart::End, 0, 10},
                      StartCase{"last_3_lines", TFollowStart::LastLines, 3, 7},
                      StartCase{"last_0_lines", TFollowStart::LastLines, 0, 10},
                      StartCase{"more_lines_than_the_file", TFollowStart::LastLines, 99, 0},
                      StartCase{"last_82_bytes", TFollowStart::LastBytes, 82, 8},
                      StartCase{"last_83_bytes", TFollowStart::LastBytes, 83, 8},
                      StartCase{"last_81_bytes", TFollowStart::LastBytes, 81, 9},
                      StartCase{"fewer_bytes_than_a_line", TFollowStart::LastBytes, 5, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(follower, a_partial_last_line_comes_back_whole_once_it_is_ended) {
  TempDir dir;
  const std::string file = dir / "app.log";
  WriteFile(file, Lines(0, 2) + "line 000002 ");
  TLogFollower follower(file, TFollowStart::End);
  EXPECT_EQ(follower.Poll().Text, "");
  WriteFile(file, Lines(0, 3));
  EXPECT_EQ(follower.Poll().Text, Line(2));
}

TEST(follower, a_file_that_appears_later_is_read_from_its_start) {
  TempDir dir;
  const std::string file = dir / ("late" + kDelim + "app.log");
  TLogFollower follower(file, TFollowStart::LastLines, 1);
  EXPECT_EQ(follower.Poll().Text, "");
  Writer writer(file);
  writer.Write(5);
  EXPECT_EQ(follower.Poll().Text, Lines(0, 5));
}

// More new bytes than maxBytes give the newest whole lines and the count passed over.
TEST(follower, past_max_bytes_gives_newest_lines_and_skipped_count) {
  TempDir dir;
  const std::string file = dir / "app.log";
  TLogFollower follower(file);
  Writer writer(file);
  writer.Write(10);
  const TFollowResult r = follower.Poll(100);  // room for two lines and a half
  EXPECT_EQ(r.Text, Lines(8, 10));
  EXPECT_EQ(r.SkippedBytes, 8u * 41);
  writer.Write(1);
  EXPECT_EQ(follower.Poll(100).Text, Line(10));
}

struct BacklogCase {
  const char* name;
  bool archive;          // capped at 1024 with archives: the backlog is mostly in them
  int backlog;           // lines written since the last poll
  std::size_t maxBytes;  // the poll's limit
  std::size_t tailLen;   // an unended last line of this many bytes (at least 38) follows them
};

class FollowerBacklog : public ::testing::TestWithParam<BacklogCase> {};

// Lines are 41 bytes: maxBytes / 41 of them fit. A tail longer than the
// context the follower keeps makes it read back for the newest lines.
// A limited poll returns the newest lines and the next goes on after them.
TEST_P(FollowerBacklog, newest_then_goes_on) {
  const BacklogCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / "app.log";
  Writer writer(file, c.archive ? 1024 : 0, c.archive);
  writer.Write(30);
  TLogFollower follower(file, TFollowStart::End);
  writer.Write(c.backlog);
  std::string tail = Message(writer.next);
  if (c.tailLen > 0) {
    tail.resize(c.tailLen, 'x');
    WriteFile(file, ReadFile(file) + tail);
  }

  const TFollowResult r = follower.Poll(c.maxBytes);
  const int kept = static_cast<int>(c.maxBytes / 41);
  EXPECT_EQ(r.Text, Lines(writer.next - kept, writer.next));
  EXPECT_EQ(r.SkippedBytes, static_cast<std::uint64_t>(c.backlog - kept) * 41);
  EXPECT_EQ(r.MissedLines, 0u);

  std::string expected;
  if (c.tailLen > 0) {
    WriteFile(file, ReadFile(file) + "\r\n");
    expected = tail + "\r\n";
    ++writer.next;
  }
  writer.Write(2);
  expected += Lines(writer.next - 2, writer.next);
  const TFollowResult next = follower.Poll();
  EXPECT_EQ(next.Text, expected);
  EXPECT_EQ(next.SkippedBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(follower, FollowerBacklog,
                         ::testing::Values(BacklogCase{"two_lines_fit", false, 1000, 100, 0},
                                           BacklogCase{"room_past_context", false, 1000, 10000, 0},
                                           BacklogCase{"short_unended_tail", false, 1000, 100, 50},
                                           BacklogCase{"long_unended_tail", false, 1000, 4000, 6000},
                                           BacklogCase{"mostly_archived", true, 1000, 100, 0},
                                           BacklogCase{"room_past_file", true, 1000, 2000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The newest bytes that a limited poll reads hold no line end: nothing is
// returned nor passed over until the last line ends.
// A limited poll waits for an unended line longer than it reads.
TEST(follower, limited_poll_waits_for_a_long_unended_line) {
  TempDir dir;
  const std::string file = dir / "app.log";
  Writer writer(file);
  TLogFollower follower(file, TFollowStart::End);
  writer.Write(100);
  const std::string longLine = std::string(20000, 'x');
  WriteFile(file, ReadFile(file) + longLine);
  TFollowResult r = follower.Poll(100);
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.SkippedBytes, 0u);
  WriteFile(file, ReadFile(file) + "\r\n");
  r = follower.Poll(100);
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.SkippedBytes, 100u * 41 + longLine.size() + 2);
  writer.Write(2);
  r = follower.Poll(100);
  EXPECT_EQ(r.Text, Lines(100, 102));
  EXPECT_EQ(r.SkippedBytes, 0u);
}

// A sparse terabyte of zeros: one line far too long to be read into memory.
// Its end is passed over without reading it.
TEST(follower, a_limited_poll_reads_none_of_the_backlog_it_passes_over) {
  TempDir dir;
  const std::string file = dir / "huge.log";
  const std::uint64_t huge = std::uint64_t{1} << 40;
  {
    uled::platform::File f;
    ASSERT_TRUE(f.Open(file.c_str(), uled::platform::ShareMode::Append));
    if (!f.Truncate(static_cast<std::int64_t>(huge))) GTEST_SKIP() << "no sparse file of 1 TiB here";
    ASSERT_TRUE(f.Append("\r\n", 2));
  }
  TLogFollower follower(file, TFollowStart::Beginning);
  Writer writer(file);
  writer.Write(10);
  const TFollowResult r = follower.Poll(64 * 1024);
  EXPECT_EQ(r.Text, Lines(0, 10));
  EXPECT_EQ(r.SkippedBytes, huge + 2);
  writer.Write(2);
  EXPECT_EQ(follower.Poll(64 * 1024).Text, Lines(10, 12));
}

// ---- trims ------------------------------------------------------------------

struct TrimCase {
  const char* name;
  bool archive;
  std::vector<int> batches;  // lines written before each poll
  bool gap;                  // lines are lost: the file was cut past the position
};

class FollowerTrim : public ::testing::TestWithParam<TrimCase> {};

// Cap 1024: the file holds about 25 lines. A trim with archive keeps about 2
// of them, one without keeps about 23.
// Every line comes back once in order, or the loss is reported as one of
// unknown size (never as a number that could be too small).
TEST_P(FollowerTrim, once_or_missed) {
  const TrimCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / "capped.log";
  Writer writer(file, 1024, c.archive);
  writer.Write(30);  // some history, trimmed already
  TLogFollower follower(file, TFollowStart::End);
  const int first = writer.next;
  std::vector<int> got;
  int gaps = 0;
  for (int batch : c.batches) {
    writer.Write(batch);
    const TFollowResult r = follower.Poll();
    EXPECT_TRUE(r.NewFile.empty());
    EXPECT_EQ(r.MissedLines, 0u);  // no count is ever made up
    const std::vector<int> numbers = Numbers(r.Text);
    if (r.MissedUnknown) {
      // After a gap: exactly what the file holds now.
      EXPECT_EQ(r.Text, ReadFile(file));
      ++gaps;
    }
    got.insert(got.end(), numbers.begin(), numbers.end());
  }
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "out of order or twice";
  if (!c.gap) {
    EXPECT_EQ(gaps, 0);
    std::vector<int> all;
    for (int n = first; n < writer.next; ++n) all.push_back(n);
    EXPECT_EQ(got, all);
  } else {
    EXPECT_GT(gaps, 0);
    EXPECT_EQ(got.back(), writer.next - 1);
  }
}

// A file that appears after the follower started is read from its first line.
// When the first read finds more than the smallest cap's trim leaves, the
// follower cannot tell whether it was cut before: the next trim settles it.
// One with an archive shows an archived file (nothing was lost unseen); one
// without reports a loss of unknown size, never silence.
TEST(follower, file_that_appears_later_read_from_its_first_line_or_doubt_reported) {
  const struct {
    const char* name;
    bool archive;
    int before;       // lines written before the first poll (41 bytes each)
    int after;        // lines written before the second poll
    bool cut_before;  // the file is cut before the first poll
    bool reported;    // the second poll reports a loss of unknown size
  } cases[] = {
      {"small first read: no doubt", false, 10, 16, false, false},
      {"large first read, archived", true, 22, 40, false, false},
      {"large first read, cut without archive afterwards", false, 22, 16, false, true},
      {"cut before the first read, no archive", false, 60, 16, true, true},
      {"no trim after a large first read: nothing to report", false, 22, 2, false, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir / "late.log";
    TLogFollower follower(file, TFollowStart::End);
    EXPECT_TRUE(follower.Waiting()) << c.name;
    Writer writer(file, 1024, c.archive);
    writer.Write(c.before);
    const TFollowResult first = follower.Poll();
    EXPECT_FALSE(follower.Waiting()) << c.name;
    EXPECT_FALSE(first.MissedUnknown) << c.name;
    const std::vector<int> numbers = Numbers(first.Text);
    ASSERT_FALSE(numbers.empty()) << c.name;
    EXPECT_EQ(numbers.front() > 0, c.cut_before) << c.name;
    writer.Write(c.after);
    const TFollowResult second = follower.Poll();
    EXPECT_EQ(second.MissedUnknown, c.reported) << c.name;
    std::vector<int> got = numbers;
    for (int n : Numbers(second.Text)) got.push_back(n);
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << c.name;
    EXPECT_EQ(got.back(), writer.next - 1) << c.name;
    if (!c.reported) {
      EXPECT_EQ(static_cast<int>(got.size()), writer.next) << c.name << ": a line went unseen";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    follower, FollowerTrim,
    ::testing::Values(TrimCase{"archive_one_trim_per_poll", true, {10, 10, 10, 10}, false},
                      TrimCase{"archive_many_trims_per_poll", true, {200, 3, 500, 1}, false},
                      TrimCase{"archive_regrown_past_pos", true, {24, 24, 24, 24}, false},
                      TrimCase{"no_archive_trims_leave_pos", false, {10, 10, 10, 10, 10, 10}, false},
                      TrimCase{"no_archive_back_to_size", false, {3, 3, 3, 3, 3, 3, 3, 3, 3}, false},
                      TrimCase{"no_archive_cut_past_pos", false, {5, 200, 5}, true},
                      TrimCase{"no_archive_trims_past_pos", false, {1000, 2}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(follower, an_archive_that_was_there_before_the_start_is_not_read) {
  TempDir dir;
  const std::string file = dir / "capped.log";
  Writer writer(file, 1024, true);
  writer.Write(100);
  ASSERT_GT(ListDir(dir.path()).size(), 1u);
  TLogFollower follower(file, TFollowStart::LastLines, 1);
  writer.Write(1);
  EXPECT_EQ(follower.Poll().Text, Lines(99, 101));
}

// ---- other files ------------------------------------------------------------

// Date rotation reads the old day to its end then the new day from its start.
TEST(follower, date_rotation_finishes_old_day_then_reads_new_day) {
  TempDir dir;
  static uled::platform::LocalTime now;
  now = {};
  now.year = 2024, now.month = 3, now.day = 15, now.hour = 23, now.minute = 59;
  uled::platform::SetClockForTesting([] { return now; });
  Writer writer(dir / "app.log");
  writer.ledger.SetRotate(uled::rmDaily);
  writer.Write(3);
  TLogFollower follower([&] { return writer.ledger.GetLogFileName(false); }, TFollowStart::Beginning);
  EXPECT_EQ(follower.FileName(), dir / "app20240315.log");
  EXPECT_EQ(follower.Poll().Text, Lines(0, 3));
  writer.Write(2);
  now.day = 16, now.hour = 0, now.minute = 0;
  writer.Write(4);
  const TFollowResult r = follower.Poll();
  uled::platform::SetClockForTesting(nullptr);
  EXPECT_EQ(r.Text, Lines(3, 9));
  EXPECT_EQ(r.NewFile, dir / "app20240316.log");
  EXPECT_EQ(follower.FileName(), dir / "app20240316.log");
  EXPECT_EQ(ReadFile(dir / "app20240316.log"), Lines(5, 9));
}

// A file renamed away is finished and the new one read from its start.
TEST(follower, renamed_file_is_finished_then_new_one_read_from_start) {
  TempDir dir;
  const std::string file = dir / "app.log";
  Writer writer(file);
  writer.Write(3);
  TLogFollower follower(file, TFollowStart::Beginning);
  EXPECT_EQ(follower.Poll().Text, Lines(0, 3));
  writer.Write(2);
  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  // Between the rename and the first new line the name is free.
  TFollowResult r = follower.Poll();
  EXPECT_EQ(r.Text, Lines(3, 5));
  writer.Write(2);
  r = follower.Poll();
  EXPECT_EQ(r.Text, Lines(5, 7));
  EXPECT_EQ(r.NewFile, file);
  // Renamed and replaced between two polls.
  writer.Write(1);
  ASSERT_EQ(std::rename(file.c_str(), (file + ".2").c_str()), 0);
  writer.Write(1);
  r = follower.Poll();
  EXPECT_EQ(r.Text, Lines(7, 9));
  EXPECT_EQ(r.NewFile, file);
}

// ---- reading while lines are written ------------------------------------------

// Polled while another thread writes and trims returns every line once and whole.
TEST(follower, polled_during_writes_and_trims_gives_each_line_once) {
  for (const bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "with archives" : "without archive");
    TempDir dir;
    const std::string file = dir / "busy.log";
    TLogFollower follower(file, TFollowStart::End);
    const char* divisor = std::getenv("ULED_STRESS_DIVISOR");  // set by sanitizer runs
#ifdef _WIN32
    const int full = 2000;  // every open is slow under Wine
#else
    const int full = 20000;
#endif
    const int count = full / std::max(1, divisor ? std::atoi(divisor) : 1);
    std::atomic<bool> done{false};
    // The lines the follower has returned. The writer waits for the first
    // read after its first line (a file first read when it holds more than a
    // trim may leave is in doubt, and its first trim without archive is told
    // as a loss: MissedUnknown), then keeps within a sixth of the cap of
    // them, so that however the threads are scheduled no trim cuts past what
    // the follower has read.
    std::atomic<int> lines_read{0};
    const int lead = archive ? 1 << 30 : count / 6;
    std::thread writing([&] {
      // Many trims, but a cap large enough that the follower, polling all
      // the time, is never cut past (without archives a third of all that
      // is written: a trim cuts a tenth of it); lines of varying length.
      uled::TLedger ledger(file);
      ledger.SetFormat("%m");
      ledger.SetMaxSize(archive ? 16 * 1024 : count * 65 / 3);
      ledger.ArchiveTrimmed = archive;
      for (int n = 0; n < count; ++n) {
        while (n - lines_read.load() > (lines_read.load() == 0 ? 0 : lead))
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        ledger.Log(Message(n) + std::string(static_cast<std::size_t>(n % 50), 'x'));
      }
      done = true;
    });
    std::string text;
    bool missed = false;
    int polls = 0;
    for (bool last = false; !last; ++polls) {
      last = done;
      const TFollowResult r = follower.Poll();
      ASSERT_TRUE(r.Text.empty() || r.Text.compare(r.Text.size() - 2, 2, "\r\n") == 0) << "torn";
      text += r.Text;
      missed = missed || r.MissedUnknown;
      lines_read += static_cast<int>(std::count(r.Text.begin(), r.Text.end(), '\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writing.join();
    std::string expected;
    for (int n = 0; n < count; ++n)
      expected += Message(n) + std::string(static_cast<std::size_t>(n % 50), 'x') + "\r\n";
    EXPECT_FALSE(missed);
    EXPECT_TRUE(text == expected) << "got " << text.size() << " bytes of " << expected.size() << " in "
                                  << polls << " polls";
  }
}
