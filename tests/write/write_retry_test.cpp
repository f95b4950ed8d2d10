// The retry policy of a write, seen through a ledger on real files: a file
// that another opener holds is waited for, attempt after attempt spread over
// the budget, then the write fails naming the file, and the next event after
// the hold is written at once; an error that retrying cannot cure fails
// after a few attempts. Other processes' locks, a full disk and permissions:
// faults/fault_test.cpp.
#include <gtest/gtest.h>

#include <chrono>

#include <uled/errors.h>
#include <uled/ledger.h>
#include "test_support.h"
#include "write_budget.h"

using namespace uled;
using uled_test::TempDir;

// A file held by another opener is waited for until the budget is spent then fails.
TEST(ledger, held_file_is_waited_for_until_the_budget_then_fails) {
  TempDir dir;
  const std::string name = dir / "locked.log";
  uled_test::WriteFile(name, "kept\r\n");
  uled_test::HeldOpen holder(name, uled_test::HeldOpen::Read);  // denies writers
  ASSERT_TRUE(holder.ok());
  uled_test::WriteBudget budget(std::chrono::milliseconds(300));

  TLedger ledger(name);
  int handlerCalls = 0;
  ledger.OnLog = [&](TLedger&, TLogLevel, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&) { ++handlerCalls; };
  const auto start = std::chrono::steady_clock::now();
  try {
    ledger.Log("lost");
    FAIL() << "no exception";
  } catch (const ELogWriteError& e) {
    EXPECT_STREQ(e.what(), "Can't write to log file");
    EXPECT_EQ(e.FileName(), name);
    EXPECT_FALSE(e.Reason().empty());
    EXPECT_EQ(e.Details(), "Can't write to log file " + name + ": " + e.Reason());
  }
  // The whole budget was spent on attempts, spread over it rather than
  // spun through at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_GT(LedgerTestAccess::LastAttempts(ledger), 10);
  EXPECT_LT(LedgerTestAccess::LastAttempts(ledger), 5000);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(uled_test::ReadFile(name), "kept\r\n");

  holder.Release();  // the cause is gone: the next event is written normally
  ledger.SetFormat("%m");
  ledger.Log("next");
  EXPECT_EQ(LedgerTestAccess::LastAttempts(ledger), 1);
  EXPECT_EQ(uled_test::ReadFile(name), "kept\r\nnext\r\n");
}

// A directory in place of the file fails after a few attempts naming the file.
TEST(ledger, directory_in_place_of_file_fails_soon_naming_it) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateDirectories(dir / "busy.log"));
  TLedger ledger(dir / "busy.log");
  try {
    ledger.Log("x");
    FAIL() << "no exception";
  } catch (const ELogWriteError& e) {
    EXPECT_EQ(e.FileName(), dir / "busy.log");
    EXPECT_FALSE(e.Reason().empty());
  }
  // Retrying cannot cure it: no budget is spent on it.
  EXPECT_LE(LedgerTestAccess::LastAttempts(ledger), 4);
}
