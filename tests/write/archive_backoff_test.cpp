// The back-off of archiving once an archive could not be made: the head
// stays in the file, is not copied again for every event, and the next trim
// waits until the file has grown by a tenth of the cap or a second has passed.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <uled/deferred.h>

#include <uled/ledger.h>
#include "capped_file.h"
#include "test_support.h"

using namespace uled;
using uled_test::Capped;
using uled_test::FakeClock;
using uled_test::ReadFile;
using uled_test::TenByteLines;
using uled_test::WriteFile;

#ifndef _WIN32
// A name that the lookup misses but the exclusive create trips over needs a
// dangling symbolic link; Windows has no such entry to offer.
// Written at once and through deferred writing's writer thread, which keeps
// the same back-off from batch to batch.
class trim_archive_failure : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { uled::SetDeferredWriting(GetParam()); }
  void TearDown() override { uled::SetDeferredWriting(false); }
  // Logs one line and, when deferred, waits until it is in its file.
  static void Log(TLedger& ledger, const std::string& line) {
    ledger.Log(line);
    if (GetParam()) uled::FlushLog();
  }
};

// A head that cannot be archived stays in the file and is not copied again per event.
TEST_P(trim_archive_failure, head_stays_not_recopied) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  Capped c(1024, true);
  const std::string content = TenByteLines(110);
  WriteFile(c.name, content);
  // A dangling link holds the archive name: the lookup misses it, the
  // exclusive create fails.
  const std::string archive = c.dir / "cap_20240315_142501-123.log";
  ASSERT_EQ(symlink((c.dir / "nowhere/x").c_str(), archive.c_str()), 0);
  Log(c.ledger, "kept");
  EXPECT_EQ(ReadFile(c.name), content + "kept\r\n");
  if (!GetParam()) {
    EXPECT_EQ(LedgerTestAccess::LastAttempts(c.ledger), 1);
  }

  // The way is free again, but the ledger does not look before the file has
  // grown by a tenth of the cap (102 bytes past the 1100 it had, 1202): the
  // next ten lines of ten bytes find 1106 to 1196 bytes and go on without a
  // trim, the eleventh finds 1206.
  ASSERT_EQ(unlink(archive.c_str()), 0);
  std::string added = "kept\r\n";
  for (int i = 0; i < 11; ++i) {
    const std::string line = "G" + std::to_string(100 + i) + "----";
    Log(c.ledger, line);
    added += line + "\r\n";
    if (i < 10) {
      ASSERT_FALSE(uled_test::Exists(archive)) << "trimmed again after line " << i;
      ASSERT_EQ(ReadFile(c.name), content + added);
    }
  }
  ASSERT_TRUE(uled_test::Exists(archive));
  EXPECT_EQ(ReadFile(archive), content.substr(0, 930));
  EXPECT_EQ(ReadFile(c.name), content.substr(930) + added);
}

INSTANTIATE_TEST_SUITE_P(written, trim_archive_failure, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "deferred" : "at_once"; });

// After a failed archive the next trim comes after a second without growth.
TEST(trim, failed_archive_retries_after_a_second_without_growth) {
  FakeClock clock(2024, 3, 15, 14, 25, 1, 123);
  Capped c(1024, true);
  const std::string content = TenByteLines(110);
  WriteFile(c.name, content);
  const std::string archive = c.dir / "cap_20240315_142501-123.log";
  ASSERT_EQ(symlink((c.dir / "nowhere/x").c_str(), archive.c_str()), 0);
  c.ledger.Log("one");
  ASSERT_EQ(unlink(archive.c_str()), 0);
  c.ledger.Log("two");
  EXPECT_FALSE(uled_test::Exists(archive));

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  c.ledger.Log("three");
  EXPECT_EQ(ReadFile(archive), content.substr(0, 930));
  EXPECT_EQ(ReadFile(c.name), content.substr(930) + "one\r\ntwo\r\nthree\r\n");
}
#endif
