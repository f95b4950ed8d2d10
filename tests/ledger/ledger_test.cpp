// The write pipeline of a ledger: rendering, OnLog, appending with CR LF,
// directories and the identity of the writer. The retries of a failed
// write: write/write_retry_test.cpp.
#include <gtest/gtest.h>

#include <uled/ledger.h>
#include "test_support.h"

using namespace uled;
using uled_test::kDelim;
using uled_test::TempDir;

namespace {

// The handler gets its texts by reference, so each call is copied here and can be checked after
// Log has returned.
struct Call {
  TLogLevel level;
  std::string sobject, user, computer, msg, line;
};

// The lambda keeps a reference to the vector, so no event may be logged through this ledger once
// the vector is gone. Assigning OnLog replaces a handler set before.
void Record(TLedger& ledger, std::vector<Call>& calls) {
  ledger.OnLog = [&calls](TLedger&, TLogLevel l, const std::string& s, const std::string& u,
                          const std::string& c, const std::string& m, const std::string& line) {
    calls.push_back(Call{l, s, u, c, m, line});
  };
}

}  // namespace

// An empty source still leaves both separators of the pattern in place, so the second event reads
// "7||second". The line that was in the file before the ledger opened it must stay in front.
TEST(ledger, appends_each_line_with_crlf_and_keeps_earlier_content) {
  TempDir dir;
  uled_test::WriteFile(dir / "app.log", "old line\r\n");
  TLedger ledger(dir / "app.log");
  ledger.SetFormat("%l|%s|%m");
  ledger.Log(3, "Src", "first");
  ledger.Log(7, "", "second");
  EXPECT_EQ(uled_test::ReadFile(dir / "app.log"), "old line\r\n3|Src|first\r\n7||second\r\n");
}

TEST(ledger, creates_a_missing_file_and_deep_directories) {
  TempDir dir;
  TLedger ledger(dir / "a/b/c/trace.txt");
  ledger.SetFormat("%m");
  ledger.Log("hello");
  EXPECT_EQ(uled_test::ReadFile(dir / "a/b/c/trace.txt"), "hello\r\n");
}

// Log(message) stands for level 6 and an empty source, Log(level, message) for an empty source
// only. The pattern has neither user nor computer in it, yet the handler still gets both names.
TEST(ledger, short_forms_give_the_handler_level_6_and_empty_source) {
  TempDir dir;
  TLedger ledger(dir / "x.log");
  std::vector<Call> calls;
  Record(ledger, calls);
  ledger.UserName = "alice";
  ledger.ComputerName = "HOST";
  ledger.SetFormat("%l %m");
  ledger.Log("one");
  ledger.Log(2, "two");
  ledger.Log(5, "Obj", "three");
  // This has to stop the test on a mismatch, because the lines below index up to calls[2].
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].level, 6);
  EXPECT_EQ(calls[0].sobject, "");
  EXPECT_EQ(calls[0].line, "6 one");
  EXPECT_EQ(calls[1].level, 2);
  EXPECT_EQ(calls[1].sobject, "");
  EXPECT_EQ(calls[2].sobject, "Obj");
  EXPECT_EQ(calls[2].user, "alice");
  EXPECT_EQ(calls[2].computer, "HOST");
  EXPECT_EQ(calls[2].msg, "three");
  EXPECT_EQ(calls[2].line, "5 three");
}

// The pattern is the message alone, so an empty message renders an empty line. A pattern with any
// literal text, such as the default with its blanks, would still give a line to write.
TEST(ledger, empty_line_calls_no_handler_and_writes_nothing) {
  TempDir dir;
  TLedger ledger(dir / "x.log");
  std::vector<Call> calls;
  Record(ledger, calls);
  ledger.SetFormat("%m");
  ledger.Log("");
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(uled_test::Exists(dir / "x.log"));
}

TEST(ledger, without_a_file_name_only_the_handler_runs) {
  TempDir dir;
  // A file created by mistake would have a relative name and so land in the current directory.
  // Moving into the empty temporary directory first makes the listing at the end prove that there
  // is none.
  ASSERT_TRUE(uled_test::ChangeDir(dir.path()));
  TLedger ledger("");
  std::vector<Call> calls;
  Record(ledger, calls);
  ledger.Log("a");
  ledger.Log("b");
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_TRUE(uled_test::ListDir(dir.path()).empty());
}

// The handler runs before the file is touched: its exception leaves Log and reaches the caller,
// and the file is not even created.
TEST(ledger, a_raising_handler_stops_the_write) {
  TempDir dir;
  TLedger ledger(dir / "x.log");
  ledger.OnLog = [](TLedger&, TLogLevel, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&) { throw std::runtime_error("handler says no"); };
  EXPECT_THROW(ledger.Log("x"), std::runtime_error);
  EXPECT_FALSE(uled_test::Exists(dir / "x.log"));
}

// LogUserName counts for ledgers constructed while it is set.
TEST(ledger, log_user_name_applies_to_ledgers_made_while_set) {
  TempDir dir;
  LogUserName = "override";
  TLedger with(dir / "a.log");
  // Cleared before the second ledger is made, so that one takes the platform's name. Setting
  // "later" afterwards must change neither ledger, since the name is taken at construction.
  LogUserName.clear();
  TLedger without(dir / "b.log");
  LogUserName = "later";
  EXPECT_EQ(with.UserName, "override");
  EXPECT_NE(without.UserName, "later");
  EXPECT_EQ(without.UserName, platform::UserName());
  // The variable is shared by the whole process, so it is emptied again for the tests that run
  // after this one.
  LogUserName.clear();
}

TEST(ledger, construction_defaults) {
  TLedger ledger("");
  EXPECT_EQ(ledger.Format(), "%t %l %s %c %u : %m");
  EXPECT_EQ(ledger.RotateMode(), rmNone);
  EXPECT_EQ(ledger.MaxSize(), -1);
  // The level held before any event; BuildLine overwrites it with the level of the line it
  // renders.
  EXPECT_EQ(ledger.Level(), 4);
  EXPECT_FALSE(ledger.ArchiveTrimmed);
  EXPECT_FALSE(ledger.OnLog);
  EXPECT_FALSE(ledger.UserName.empty());
  EXPECT_FALSE(ledger.ComputerName.empty());
}

// The name given to the constructor and the three parts expected from it. An expected directory
// ends with its separator and an expected extension begins with its dot.
struct SplitCase {
  std::string given, path, base, ext;
};

#ifdef _WIN32
// Drive letters, backslashes, "/" accepted as well, and network paths.
TEST(ledger, set_file_name_splits_directory_base_and_extension) {
  // The current directory C:\work\, made for the test when it is missing.
  const std::string work = "C:\\work";
  // Remembered so that only a directory made by this test is removed at the end.
  const bool made = !uled_test::Exists(work);
  if (made) {
    ASSERT_TRUE(platform::CreateDirectories(work));
  }
  const std::string before = platform::CurrentDir();
  ASSERT_TRUE(uled_test::ChangeDir(work));
  // The last dot splits the name, so "a.b.txt" gives "a.b" and ".txt"; a missing or bare final dot
  // gives ".log". A path that begins with one backslash takes the drive of the current directory,
  // here C:.
  const SplitCase cases[] = {
      {"app.log", "C:\\work\\", "app", ".log"},
      {"D:\\logs\\trace", "D:\\logs\\", "trace", ".log"},
      {"D:\\logs\\trace.", "D:\\logs\\", "trace", ".log"},
      {"D:\\logs\\a.b.txt", "D:\\logs\\", "a.b", ".txt"},
      {"D:\\logs\\", "D:\\logs\\", "", ".log"},
      {"D:/logs/sub/../a.b.txt", "D:\\logs\\", "a.b", ".txt"},
      {"sub\\..\\x.y\\name", "C:\\work\\x.y\\", "name", ".log"},
      {"\\logs\\root.txt", "C:\\logs\\", "root", ".txt"},
      {"\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir\\", "f", ".txt"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    TLedger ledger(c.given);
    EXPECT_EQ(ledger.FilePath(), c.path) << c.given;
    EXPECT_EQ(ledger.FileBase(), c.base) << c.given;
    EXPECT_EQ(ledger.FileExt(), c.ext) << c.given;
  }
  // Windows does not remove a directory that is a process's current one, so the test leaves it
  // before RemoveTree.
  ASSERT_TRUE(uled_test::ChangeDir(before));
  if (made) uled_test::RemoveTree(work);
}
#else
TEST(ledger, set_file_name_splits_directory_base_and_extension) {
  TempDir dir;
  ASSERT_TRUE(uled_test::ChangeDir(dir.path()));
  // Read back from the platform instead of taken from dir.path(), as the two can differ when the
  // temporary path runs through a symbolic link.
  const std::string cwd = platform::CurrentDir() + "/";
  // A name that ends in a slash has an empty base but still gets ".log"; only the empty name
  // leaves all three parts empty. "sub/.." is folded away, although no "sub" was made here.
  const SplitCase cases[] = {
      {"app.log", cwd, "app", ".log"},
      {"/logs/trace", "/logs/", "trace", ".log"},
      {"/logs/trace.", "/logs/", "trace", ".log"},
      {"/logs/a.b.txt", "/logs/", "a.b", ".txt"},
      {"/logs/", "/logs/", "", ".log"},
      {"sub/../x.y/name", cwd + "x.y/", "name", ".log"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    TLedger ledger(c.given);
    EXPECT_EQ(ledger.FilePath(), c.path) << c.given;
    EXPECT_EQ(ledger.FileBase(), c.base) << c.given;
    EXPECT_EQ(ledger.FileExt(), c.ext) << c.given;
  }
}
#endif

TEST(ledger, identity_falls_back_to_fixed_names_and_respects_rooms) {
  const std::string user = platform::UserName();
  EXPECT_TRUE(user == "No User Name" || (user.size() <= 99 && !user.empty()));
  const std::string computer = platform::ComputerName();
#ifdef _WIN32
  const std::size_t computerRoom = 15;  // the NetBIOS name
#else
  const std::size_t computerRoom = 64;  // a Linux host name
#endif
  // The fixed name is allowed on its own because it has 16 characters, one more than the 15 a
  // Windows computer name may have.
  EXPECT_TRUE(computer == "No Computer Name" || (computer.size() <= computerRoom && !computer.empty()));
}
