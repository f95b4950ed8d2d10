// The main window's controller driven directly, without Qt or a window: its
// temporary file, the apply of an ini text to the library, and the two
// generators on their real threads, writing real log files. What the
// generators report is posted to a queue that the test's thread runs, as
// the window's event loop does.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uled/log_def_list.h>

#include "ini_writer.h"
#include "main_log_controller.h"
#include "test_support.h"
#include "uLogThread.h"

namespace {

using leddemo::TIniApplied;
using leddemo::TMainLogController;
using uled_test::TempDir;

// Sets an environment variable, or unsets it (`value` null), for the life
// of the object.
class EnvSet {
 public:
  EnvSet(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvSet() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The owner's side: tasks posted from any thread, run on the test's thread
// by RunUntil, as the window's event loop runs them.
class Owner {
 public:
  TMainLogController::TPost Post() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> guard(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  // Runs posted tasks until `done` holds or `ms` have passed; whether it holds.
  bool RunUntil(const std::function<bool()>& done, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs posted tasks for `ms`.
  void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

void NoPost(std::function<void()>) {}

// The form's ini text writing into `dir`: the global log as "source|message",
// the generators' own logs as the message alone.
std::vector<std::string> IniFor(const std::string& dir) {
  std::vector<std::string> lines = leddemo::InitialIniLines();
  leddemo::WriteIniString(lines, "Global", "Path", dir);
  leddemo::WriteIniString(lines, "Global", "Format", "%s|%m");
  leddemo::WriteIniString(lines, "Log-Thread1", "Format", "%m");
  leddemo::WriteIniString(lines, "Log-Thread2", "Format", "%m");
  return lines;
}

std::size_t LineCount(const std::string& file) {
  return uled_test::Exists(file) ? uled_test::Lines(uled_test::ReadFile(file)).size() : 0;
}

// The events of `source` in a global log written with "%s|%m".
std::size_t EventsFrom(const std::string& file, const std::string& source) {
  std::size_t n = 0;
  if (!uled_test::Exists(file)) return 0;
  for (const std::string& line : uled_test::Lines(uled_test::ReadFile(file)))
    if (line.rfind(source + "|", 0) == 0) ++n;
  return n;
}

// ---- the temporary file --------------------------------------------------------

TEST(Controller, KeepsItsTemporaryFileInAPrivateDirectoryThatGoesWithIt) {
  TempDir tmp;
  const std::string exeDir = tmp / "exe";
  ASSERT_EQ(mkdir(exeDir.c_str(), 0700), 0);
  uled_test::WriteFile(tmp / "plain", "not a directory");
  struct Case {
    const char* what;
    bool set;            // false: TMPDIR unset
    std::string tmpdir;  // its value
    std::string parent;  // where the private directory goes
  };
  const Case cases[] = {
      {"TMPDIR", true, tmp.path(), tmp.path()},
      {"TMPDIR with a trailing slash", true, tmp.path() + "/", tmp.path()},
      {"no TMPDIR", false, "", "/tmp"},
      {"an empty TMPDIR", true, "", "/tmp"},
      {"TMPDIR that does not exist", true, tmp / "not-there", exeDir},
      {"TMPDIR that is a file", true, tmp / "plain", exeDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvSet env("TMPDIR", c.set ? c.tmpdir.c_str() : nullptr);
    std::string privateDir;
    {
      TMainLogController controller(exeDir, &NoPost);
      const std::string name = controller.TempFileName();
      privateDir = name.substr(0, name.rfind('/'));
      EXPECT_EQ(name.substr(name.rfind('/')), "/ledemo.ini");
      EXPECT_EQ(privateDir.substr(0, c.parent.size() + 7), c.parent + "/ledemo") << privateDir;
      struct stat st {};
      ASSERT_EQ(lstat(privateDir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, geteuid());
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(uled_test::Exists(privateDir));
  }
  EXPECT_EQ(uled_test::ListDir(exeDir), std::vector<std::string>{});
  // Nothing can be created in /proc, whoever runs the test.
  EnvSet env("TMPDIR", "/proc");
  try {
    TMainLogController controller("/proc", &NoPost);
    FAIL() << "made " << controller.TempFileName();
  } catch (const leddemo::EDemoError& e) {
    EXPECT_STREQ(e.what(), "Can't create temp file!");
  }
}

TEST(Controller, PutsTheProgramDirectoryIntoTheGlobalPathOnly) {
  TempDir tmp;
  EnvSet env("TMPDIR", tmp.path().c_str());
  TMainLogController controller("/opt/led demo", &NoPost);
  std::vector<std::string> expected = leddemo::InitialIniLines();
  ASSERT_EQ(expected.at(1).rfind("Path=", 0), 0u);
  expected[1] = "Path=/opt/led demo";
  EXPECT_EQ(controller.WithGlobalPath(leddemo::InitialIniLines()), expected);
  EXPECT_EQ(controller.WithGlobalPath({"[Log-A]", "Path=a"}),
            (std::vector<std::string>{"[Log-A]", "Path=a", "[Global]", "Path=/opt/led demo"}));
  EXPECT_FALSE(uled_test::Exists(controller.TempFileName()));
}

// ---- applying the ini text ------------------------------------------------------

TEST(Controller, AppliesTheTextListsItsLogFilesAndLeavesNoFileBehind) {
  TempDir tmp, dir;
  EnvSet env("TMPDIR", tmp.path().c_str());
  TMainLogController controller(dir.path(), &NoPost);
  const std::string temp = controller.TempFileName();

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> files;     // the tabs' file names, in order
    std::vector<std::string> findings;  // "line:" and the start of each message
  };
  std::vector<std::string> noFile = {
      "[Global]", "Path=" + dir.path(),        "FileName=only.log", "[Log-None]", "FileName=", "",
      "[Log-B]",  "Path=" + (dir / "b") + "/", "FileName=b.log"};
  std::vector<std::string> mistakes = {"[Global]", "Path=" + dir.path(), "FileName=all.log",
                                       "Levels=DEBUG,BOGUS", "Rotate=Sometimes"};
  const Case cases[] = {
      {"the form's text",
       IniFor(dir.path()),
       {"Global.log", "Thread1.log", "Thread2.log", "critical.log", "debug.log"},
       {}},
      {"a definition without a file", noFile, {"only.log", "", "b.log"}, {}},
      {"a text with mistakes",
       mistakes,
       {"all.log"},
       {"4:unknown level name \"BOGUS\"", "5:Rotate value \"Sometimes\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TIniApplied applied = controller.ApplyIni(c.lines);
    EXPECT_FALSE(uled_test::Exists(temp));
    std::vector<std::string> files, full, findings;
    for (const leddemo::TLogFile& f : applied.Files) {
      files.push_back(f.FileName);
      full.push_back(f.FullName());
      EXPECT_EQ(f.Output, "files");
    }
    EXPECT_EQ(files, c.files);
    for (const uled::ConfigFinding& f : applied.Findings)
      findings.push_back(std::to_string(f.line) + ":" + f.message);
    ASSERT_EQ(findings.size(), c.findings.size()) << ::testing::PrintToString(findings);
    for (std::size_t i = 0; i < findings.size(); ++i)
      EXPECT_EQ(findings[i].rfind(c.findings[i], 0), 0u) << findings[i];
    // The list is the library's: what it now writes to.
    std::lock_guard<const uled::TLogDefList> guard(*uled::LogDefs);
    EXPECT_EQ(uled::LogDefs->GlobalDef()->FileName(), c.files[0]);
    EXPECT_EQ(uled::LogDefs->Count() + 1, static_cast<int>(c.files.size()));
    EXPECT_EQ(full[0], dir / c.files[0]);
  }
  {
    const TIniApplied applied = controller.ApplyIni(noFile);
    ASSERT_EQ(applied.Files.size(), 3u);
    EXPECT_EQ(applied.Files[2].FullName(), dir / "b/b.log");  // one slash between
  }

  // A link at the temporary file's place is not followed: the apply fails
  // and the library keeps what it had.
  uled_test::WriteFile(tmp / "victim", "keep");
  ASSERT_EQ(symlink((tmp / "victim").c_str(), temp.c_str()), 0);
  EXPECT_THROW(controller.ApplyIni(IniFor(dir.path())), leddemo::EDemoError);
  EXPECT_EQ(uled_test::ReadFile(tmp / "victim"), "keep");
  {
    std::lock_guard<const uled::TLogDefList> guard(*uled::LogDefs);
    EXPECT_EQ(uled::LogDefs->GlobalDef()->FileName(), "only.log");
  }
  unlink(temp.c_str());
}

// ---- the generators ---------------------------------------------------------------

TEST(Controller, GeneratorsRunAndAnErrorComesBackOnTheOwnersThread) {
  TempDir tmp, dir;
  EnvSet env("TMPDIR", tmp.path().c_str());
  Owner owner;
  TMainLogController controller(dir.path(), owner.Post());
  std::vector<std::pair<int, std::string>> failed;
  const std::thread::id ownerThread = std::this_thread::get_id();
  controller.OnGeneratorFailed = [&](int number, const std::string& message) {
    EXPECT_EQ(std::this_thread::get_id(), ownerThread);
    failed.emplace_back(number, message);
  };
  // Thread2's own log cannot be written: its file is a directory.
  ASSERT_EQ(mkdir((dir / "Thread2.log").c_str(), 0700), 0);
  controller.ApplyIni(IniFor(dir.path()));

  EXPECT_FALSE(controller.AnyRunning());
  controller.Start(1);
  EXPECT_TRUE(controller.Running(1));
  EXPECT_EQ(controller.Generator(1)->SObject, "Thread1");
  ASSERT_TRUE(owner.RunUntil([&] { return LineCount(dir / "Thread1.log") >= 1; }));
  EXPECT_EQ(uled_test::Lines(uled_test::ReadFile(dir / "Thread1.log"))[0], "Some event 1");

  controller.Start(2);
  EXPECT_EQ(controller.Generator(2)->SObject, "Thread2");
  ASSERT_TRUE(owner.RunUntil([&] { return !failed.empty(); }));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, 2);
  EXPECT_NE(failed[0].second.find(dir / "Thread2.log"), std::string::npos) << failed[0].second;
  EXPECT_FALSE(controller.Running(2));
  EXPECT_TRUE(controller.Running(1));  // generator 1 goes on
  EXPECT_EQ(EventsFrom(dir / "Global.log", "Thread2"), 1u);

  // A new run of generator 2 writes once its file can be written.
  ASSERT_EQ(rmdir((dir / "Thread2.log").c_str()), 0);
  controller.Start(2);
  ASSERT_TRUE(owner.RunUntil([&] { return LineCount(dir / "Thread2.log") >= 1; }));
  controller.Stop(1);
  controller.Stop(2);
  EXPECT_FALSE(controller.AnyRunning());
  const std::string global = uled_test::ReadFile(dir / "Global.log");
  owner.RunFor(1300);
  EXPECT_EQ(uled_test::ReadFile(dir / "Global.log"), global);  // nothing after the stops
  EXPECT_EQ(failed.size(), 1u);
}

TEST(Controller, AnApplyWaitsForTheWriteOfAStoppedGeneratorUnlessOneStartsMeanwhile) {
  for (const bool startMeanwhile : {false, true}) {
    SCOPED_TRACE(startMeanwhile ? "generator 2 started meanwhile" : "nothing started meanwhile");
    TempDir tmp, dir;
    EnvSet env("TMPDIR", tmp.path().c_str());
    Owner owner;
    TMainLogController controller(dir.path(), owner.Post());
    int due = 0;
    controller.OnApplyDue = [&] { ++due; };
    controller.ApplyIni(IniFor(dir.path()));
    const std::string global = dir / "Global.log", own = dir / "Thread1.log";

    controller.Start(1);
    ASSERT_TRUE(owner.RunUntil([&] { return LineCount(own) >= 1; }));
    auto lock = std::make_unique<uled_test::HeldOpen>(own, uled_test::HeldOpen::Write);  // flock -x
    ASSERT_TRUE(lock->ok());
    // Caught in a write: Global.log, written first, has an event that
    // Thread1.log has not.
    ASSERT_TRUE(owner.RunUntil([&] { return EventsFrom(global, "Thread1") > LineCount(own); }));

    // This thread holds the lock: a Stop that waited for the write would
    // not return until the library gave up on it.
    const auto before = std::chrono::steady_clock::now();
    controller.Stop(1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_FALSE(controller.AnyRunning());
    EXPECT_FALSE(controller.MayApplyNow());
    if (startMeanwhile) controller.Start(2);
    owner.RunFor(200);
    EXPECT_EQ(due, 0);

    const std::size_t atStop = LineCount(own);
    lock.reset();
    ASSERT_TRUE(owner.RunUntil([&] { return LineCount(own) > atStop; }));
    owner.RunUntil([&] { return due > 0; }, 2000);
    EXPECT_EQ(due, startMeanwhile ? 0 : 1);
    EXPECT_EQ(LineCount(own), atStop + 1);  // the write's one line, nothing after it
    if (startMeanwhile) {
      EXPECT_TRUE(controller.Running(2));
      controller.Stop(2);
    }
    // Nothing of the stopped generator is in a write any more.
    EXPECT_TRUE(controller.MayApplyNow());
  }
}

}  // namespace
