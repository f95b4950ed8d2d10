// The definition list: positions and indexes, the default global definition,
// the broadcast and its failure, WriteLog from several threads.
#include <gtest/gtest.h>

#include <thread>

#include <uled/errors.h>
#include <uled/log_def_list.h>
#include "test_support.h"

using namespace uled;
using uled_test::ReadFile;
using uled_test::TempDir;

namespace {

// Exercises the definition list directly and through WriteLog. Most cases build a list of their
// own and leave LogDefs alone; the two that call WriteLog need the shared one and put it back in
// order before they end. Trace hooks a ledger's OnLog to append to a common vector, which makes
// the order of a broadcast visible. The default log file is named after the running executable, so
// its expected name is worked out at run time by cutting the directory and the platform's suffix.
std::string ExeBase() {
  const std::string exe = platform::ExecutablePath();
  std::string name = exe.substr(exe.find_last_of(platform::kPathDelim) + 1);
  const std::string suffix = platform::kExecutableSuffix;  // ".exe" on Windows
  return name.substr(0, name.size() - suffix.size());
}

// Appends "<tag>:<msg>" to `order` whenever the definition's ledger writes.
void Trace(TLogDef& def, const std::string& tag, std::vector<std::string>& order) {
  // The tag is copied but `order` is held by reference, so the vector must live until the last
  // event the definition receives.
  def.Ledger().OnLog = [tag, &order](TLedger&, TLogLevel, const std::string&, const std::string&,
                                     const std::string&, const std::string& msg,
                                     const std::string&) { order.push_back(tag + ":" + msg); };
}

}  // namespace

TEST(log_def_list, starts_with_the_default_global_definition_only) {
  TLogDefList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Items(0), nullptr);
  // The global definition has no index; -1 gives null here and GlobalDef is the way to reach it.
  EXPECT_EQ(list.Items(-1), nullptr);
  TLogDef* global = list.GlobalDef();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->Path(), platform::ExecutableDirectory());
  EXPECT_EQ(global->FileName(), ExeBase() + ".log");
  EXPECT_EQ(global->Format(), "%t %l %s %c %u : %m");
  EXPECT_EQ(global->Rotate(), "None");
  EXPECT_TRUE(global->Levels().Empty());
}

TEST(log_def_list, add_def_indexes_and_what_a_new_definition_copies) {
  TLogDefList list;
  TLogDef* global = list.GlobalDef();
  // Path, Rotate and Format are copied into a new definition; the file name and the level filter
  // are not. This differs from loading a file, where a section without a Format key gets the
  // default format.
  global->SetPath(uled_test::Rooted("/tmp/some/where"));
  global->SetRotate("5000");
  global->SetFormat("%m");
  global->SetLevels("ERR");
  EXPECT_EQ(list.AddDef(), 0);
  EXPECT_EQ(list.AddDef(), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(list.Count()), nullptr);
  TLogDef* added = list.Items(0);
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added, list.Items(1));
  EXPECT_EQ(added->Path(), uled_test::Rooted("/tmp/some/where/"));
  EXPECT_EQ(added->Rotate(), "5000");
  EXPECT_EQ(added->Ledger().MaxSize(), 5000);
  EXPECT_EQ(added->Format(), "%m");
  EXPECT_EQ(added->FileName(), "");
  EXPECT_TRUE(added->Levels().Empty());
  // The copied path alone makes no file: without a name there is no file base.
  EXPECT_TRUE(added->Ledger().FileBase().empty());
}

TEST(log_def_list, reset_leaves_one_fresh_global_definition) {
  TLogDefList list;
  list.GlobalDef()->SetFormat("%m");
  list.GlobalDef()->SetLevels("DEBUG");
  list.AddDef();
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  // Asks for the global definition again instead of keeping a pointer across Reset.
  EXPECT_EQ(list.GlobalDef()->Format(), "%t %l %s %c %u : %m");
  EXPECT_TRUE(list.GlobalDef()->Levels().Empty());
  EXPECT_EQ(list.GlobalDef()->FileName(), ExeBase() + ".log");
}

TEST(log_def_list, a_failure_is_raised_after_every_definition) {
  TempDir dir;
  TLogDefList list;
  std::vector<std::string> order;
  TLogDef* global = list.GlobalDef();
  global->SetFileName("");  // keep the test quiet on disk
  Trace(*global, "G", order);
  for (const char* name : {"a", "b", "c"}) {
    TLogDef* def = list.Items(list.AddDef());
    Trace(*def, name, order);
    def->SetPath(dir.path());
    def->SetFileName(std::string(name) + ".log");
    def->SetFormat("%m");
  }
  // A directory in the place of the log file makes opening it fail whatever permissions the test
  // runs with.
  ASSERT_TRUE(platform::CreateDirectories(dir / "a.log"));  // a and c cannot write
  ASSERT_TRUE(platform::CreateDirectories(dir / "c.log"));

  // Every definition gets the event, each handler runs once, and the first
  // failure comes out after the last definition.
  try {
    list.Log(3, "S", "", "", "one");
    ADD_FAILURE() << "the failures were not raised";
  } catch (const ELogWriteError& e) {
    // Both a and c fail, and the exception is the one from a, the earlier in the list.
    EXPECT_EQ(e.FileName(), dir / "a.log");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"G:one", "a:one", "b:one", "c:one"}));
  EXPECT_EQ(ReadFile(dir / "b.log"), "one\r\n");

  uled_test::RemoveTree(dir / "a.log");
  uled_test::RemoveTree(dir / "c.log");
  // A failed write does not switch a definition off: once the obstacles are gone, a and c write
  // again. The lost event is not repeated, so their files hold "two" alone.
  list.Log(3, "S", "", "", "two");
  EXPECT_EQ(order, (std::vector<std::string>{"G:one", "a:one", "b:one", "c:one", "G:two", "a:two", "b:two",
                                             "c:two"}));
  EXPECT_EQ(ReadFile(dir / "a.log"), "two\r\n");
  EXPECT_EQ(ReadFile(dir / "b.log"), "one\r\ntwo\r\n");
  EXPECT_EQ(ReadFile(dir / "c.log"), "two\r\n");
}

// A handler may use the list and an added definition gets the next event.
TEST(log_def_list, handler_uses_list_added_definition_gets_next_event) {
  TLogDefList list;
  list.GlobalDef()->SetFileName("");
  std::vector<std::string> order;
  int added = -1;
  list.GlobalDef()->Ledger().OnLog = [&](TLedger&, TLogLevel, const std::string&, const std::string&,
                                         const std::string&, const std::string& msg, const std::string&) {
    order.push_back("G:" + msg);
    // Guards against adding a definition on the second event as well.
    if (added < 0) {
      added = list.AddDef();  // re-enters the lock from inside the broadcast
      Trace(*list.Items(added), "N", order);
    }
  };
  list.Log(6, "", "", "", "first");
  list.Log(6, "", "", "", "second");
  // "N:first" must be missing: the definition added during a broadcast takes no part in it, even
  // though the list has already grown.
  EXPECT_EQ(order, (std::vector<std::string>{"G:first", "G:second", "N:second"}));
}

// WriteLog from many threads keeps lines whole and in each thread's order.
TEST(log_def_list, threaded_write_log_keeps_lines_whole_and_ordered) {
  TempDir dir;
  ASSERT_NE(LogDefs, nullptr);
  // There is no fixture here, so the case clears the shared list itself, before use and again once
  // the threads have joined.
  LogDefs->Reset();
  LogDefs->GlobalDef()->SetPath(dir.path());
  LogDefs->GlobalDef()->SetFileName("all.log");
  LogDefs->GlobalDef()->SetFormat("%s %m");
  constexpr int kThreads = 4, kEvents = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string name = "T" + std::to_string(t);
      for (int i = 0; i < kEvents; ++i)
        WriteLog(6, name, "event " + std::to_string(i) + std::string(50, '.'));
    });
  for (auto& th : threads) th.join();
  LogDefs->Reset();

  const auto lines = uled_test::Lines(ReadFile(dir / "all.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
  // Holds, per thread, the number of the event expected next. Lines of different threads may
  // interleave in any way; the order within a thread is what counts.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    // Reads the thread number from one digit, so kThreads must not exceed 10.
    const int t = line[1] - '0';
    ASSERT_EQ(line, "T" + std::to_string(t) + " event " + std::to_string(next[t]) + std::string(50, '.'));
    ++next[t];
  }
}

TEST(log_def_list, write_log_does_nothing_while_log_defs_is_null) {
  TLogDefList* saved = LogDefs;
  LogDefs = nullptr;
  // A non-fatal check, so the line that restores the pointer for later cases is reached even when
  // it fails.
  EXPECT_NO_THROW(WriteLog(3, "S", "ignored"));
  LogDefs = saved;
}
