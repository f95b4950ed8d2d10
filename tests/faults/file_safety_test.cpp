// What a log file may be and where it may be made, written in the calling
// thread and deferred alike: a symbolic link in the file's place is refused
// (or, with FollowLinks=1, followed when it is trusted), nothing but a
// regular file is ever trimmed, archived or removed, new files and
// directories get FileMode, and a Path that cannot work fails each event
// within milliseconds, naming the file and the reason, and is flagged by
// ledlog --check. Real files, links, directories and the real ledlog.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <uled/uLed.h>
#include "front/test_access.h"
#include "test_support.h"
#include "write/trim.h"

using uled::ELogWriteError;
using uled::FlushLog;
using uled::LoadLogConfig;
using uled::LogDefs;
using uled::SetDeferredWriting;
using uled::WriteLog;
namespace platform = uled::platform;
using namespace uled_test;

namespace {

// 2,883 bytes of someone else's data.
std::string VictimText() {
  std::string s;
  for (int i = 0; s.size() < 2883; ++i) s += "precious record " + std::to_string(i) + " of the victim file\n";
  s.resize(2883);
  return s;
}

// Writes the configuration `ini` (DIR stands for `dir`) and loads it.
void Configure(const TempDir& dir, std::string ini) {
  for (auto pos = ini.find("DIR"); pos != std::string::npos; pos = ini.find("DIR"))
    ini.replace(pos, 3, dir.path());
  WriteFile(dir / "logdef.ini", ini);
  LoadLogConfig(dir / "logdef.ini");
}

std::string Link(const std::string& target, const std::string& name) {
  EXPECT_EQ(symlink(target.c_str(), name.c_str()), 0) << name << ": " << std::strerror(errno);
  return name;
}

mode_t ModeOf(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
  return st.st_mode & 07777;
}

bool IsLink(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The tests run in both writing modes: in the calling thread (false) and
// deferred (true).
class file_safety : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetDeferredWriting(GetParam()); }
  void TearDown() override {
    SetDeferredWriting(false);
    try {
      FlushLog();
    } catch (const ELogWriteError&) {
    }
    LogDefs->Reset();
  }

  // Logs one event and gives the error it met: raised by WriteLog when
  // written in the calling thread, by the next FlushLog when deferred.
  static std::optional<ELogWriteError> Log(const std::string& msg) {
    try {
      WriteLog(6, "Src", msg);
      if (GetParam()) FlushLog();
    } catch (const ELogWriteError& e) {
      return e;
    }
    return std::nullopt;
  }
};

std::string ModeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "deferred" : "direct";
}

}  // namespace

// A symbolic link where the log file should be: refused unless FollowLinks
// allows it, and then only a link of root or of the process's own user; the
// file it points to is never trimmed or archived by the refused write, and
// nothing is made at the end of a dangling one.
TEST_P(file_safety, a_link_in_place_of_the_log_file) {
  struct Case {
    const char* what;
    const char* keys;           // added to the section
    const char* target;         // what app.log links to, in DIR: "victim", "missing", "sub"
    uid_t owner;                // of the link
    platform::ErrorCode error;  // 0: the event is written
  };
  const uid_t me = geteuid();
  const Case cases[] = {
      {"link to a file, capped", "Rotate=2048\n", "victim", me, platform::kSymbolicLink},
      {"link to a file, capped with archives", "Rotate=2048\nArchiveTrimmed=1\nKeepArchives=1\n", "victim",
       me, platform::kSymbolicLink},
      {"link to a file, no cap", "", "victim", me, platform::kSymbolicLink},
      {"dangling link", "Rotate=2048\n", "missing", me, platform::kSymbolicLink},
      {"link to a directory", "", "sub", me, platform::kSymbolicLink},
      {"FollowLinks=0 said so", "FollowLinks=0\n", "victim", me, platform::kSymbolicLink},
      {"FollowLinks=1, own link, capped", "FollowLinks=1\nRotate=2048\n", "victim", me, 0},
      {"FollowLinks=1, own link to a directory", "FollowLinks=1\n", "sub", me, EISDIR},
      {"FollowLinks=1, own link into a missing directory", "FollowLinks=1\n", "gone/app.log", me,
       platform::kDanglingLink},
      {"FollowLinks=1, a stranger's link", "FollowLinks=1\nRotate=2048\n", "victim", 65534,
       platform::kUntrustedLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string victim = dir / "victim";
    WriteFile(victim, VictimText());
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    WriteFile(dir / "sub/inside", "kept\n");
    const std::string log = Link(dir / c.target, dir / "app.log");
    if (c.owner != me && lchown(log.c_str(), c.owner, c.owner) != 0)
      GTEST_SKIP() << "cannot give the link to another user: " << std::strerror(errno);
    Configure(dir, std::string("[Global]\nPath=DIR\nFileName=app.log\nFormat=%m\n") + c.keys);

    const auto error = Log("the line");
    if (c.error != 0) {
      ASSERT_TRUE(error.has_value());
      EXPECT_STREQ(error->what(), "Can't write to log file");
      EXPECT_EQ(error->FileName(), log);
      EXPECT_EQ(error->Reason(), platform::ErrorText(c.error));
      EXPECT_EQ(ReadFile(victim), VictimText());
    } else {
      EXPECT_FALSE(error.has_value()) << error->Details();
      // Followed: the file it points to was trimmed under the cap, as the
      // log itself would be, and has the line at its end.
      const std::string now = ReadFile(victim);
      EXPECT_LT(now.size(), 2048u);
      EXPECT_EQ(now.substr(now.size() - 10), "the line\r\n");
    }
    // Nothing else appeared: no archive, no file at the end of the link.
    EXPECT_TRUE(IsLink(log));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"app.log", "logdef.ini", "sub", "victim"}));
    EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"inside"});
    LogDefs->Reset();
  }
}

// With FollowLinks=1 an own link is written through, line after line; a
// trim of what it points to happens only when that is a regular file.
TEST_P(file_safety, a_followed_link_appends_but_never_trims_what_is_not_a_regular_file) {
  TempDir dir;
  const std::string target = dir / "real.log";
  Link(target, dir / "app.log");
  Configure(dir, "[Global]\nPath=DIR\nFileName=app.log\nFormat=%m\nFollowLinks=1\n");
  for (const char* msg : {"one", "two"}) EXPECT_FALSE(Log(msg).has_value());
  EXPECT_EQ(ReadFile(target), "one\r\ntwo\r\n");
  EXPECT_TRUE(IsLink(dir / "app.log"));

  // A link to a character device: written to, but a trim refuses it.
  platform::LogFileRules follow;
  follow.follow_links = true;
  Link("/dev/null", dir / "null.log");
  uled::write::TrimOutcome outcome;
  EXPECT_FALSE(uled::write::TrimLogFile(dir / "null.log", 1024, nullptr, outcome, uled::write::ArchiveRetention(), follow));
  EXPECT_EQ(outcome.error, platform::kNotRegularFile);
  uled::TLedger ledger(dir / "null.log");
  ledger.FollowLinks = true;
  ledger.SetMaxSize(1024);
  EXPECT_NO_THROW(ledger.Log("to the device"));
  EXPECT_FALSE(uled::LedgerTestAccess::Trim(ledger));
  EXPECT_TRUE(IsLink(dir / "null.log"));
}

// Retention removes old dated files of the pattern, never a link or a
// directory that happens to carry such a name, nor what a link points to.
TEST_P(file_safety, retention_removes_only_regular_files) {
  TempDir dir;
  FakeClock clock(2024, 3, 15, 12, 0, 0);
  const std::string victim = dir / "victim";
  WriteFile(victim, VictimText());
  WriteFile(dir / "app20240310.log", "old\r\n");
  Link(victim, dir / "app20240311.log");
  ASSERT_EQ(mkdir((dir / "app20240312.log").c_str(), 0755), 0);
  Configure(dir, "[Global]\nPath=DIR\nFileName=app.log\nFormat=%m\nRotate=Daily\nKeepFiles=1\n");
  EXPECT_FALSE(Log("today").has_value());
  EXPECT_EQ(ReadFile(dir / "app20240315.log"), "today\r\n");
  EXPECT_FALSE(Exists(dir / "app20240310.log"));
  EXPECT_TRUE(IsLink(dir / "app20240311.log"));
  EXPECT_EQ(ReadFile(victim), VictimText());
  EXPECT_TRUE(Exists(dir / "app20240312.log"));
}

// FileMode gives new files, archives and the directories made for them
// their mode exactly, whatever the umask; without it, 0666 and 0777 less
// the umask, as before.
TEST_P(file_safety, file_mode_sets_new_files_archives_and_directories) {
  struct Case {
    const char* key;
    mode_t umask;
    mode_t file, dir;
  };
  const Case cases[] = {{"", 022, 0644, 0755},
                        {"", 077, 0600, 0700},
                        {"FileMode=0640\n", 022, 0640, 0750},
                        {"FileMode=600\n", 0, 0600, 0700},
                        {"FileMode=0664\n", 077, 0664, 0775}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " umask " + std::to_string(c.umask));
    TempDir dir;
    const mode_t old = umask(c.umask);
    Configure(dir, std::string("[Global]\nPath=DIR/new/sub\nFileName=app.log\nFormat=%m\nRotate=1024\n"
                               "ArchiveTrimmed=1\n") +
                       c.key);
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(Log("line " + std::to_string(i) + std::string(40, '.')));
    umask(old);
    EXPECT_EQ(ModeOf(dir / "new"), c.dir);
    EXPECT_EQ(ModeOf(dir / "new/sub"), c.dir);
    const std::vector<std::string> names = ListDir(dir / "new/sub");
    ASSERT_GE(names.size(), 2u) << "an archive and the file";
    for (const std::string& name : names) EXPECT_EQ(ModeOf(dir / ("new/sub/" + name)), c.file) << name;
    LogDefs->Reset();
  }
}

// A Path that cannot work: each event fails at once, naming the file and
// why, and ledlog --check says so before any event.
TEST_P(file_safety, a_path_that_cannot_work_fails_each_event_fast) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> path;  // makes the Path
    platform::ErrorCode error;
  };
  const Case cases[] = {
      {"dangling link (an unmounted volume)",
       [](const TempDir& d) { return Link(d / "gone/logs", d / "logs"); }, platform::kDanglingDirectory},
      {"dangling link further up", [](const TempDir& d) { return Link(d / "gone", d / "mnt") + "/app/logs"; },
       platform::kDanglingDirectory},
      {"/proc/nope", [](const TempDir&) { return std::string("/proc/nope"); }, platform::kNoDirectory},
      {"a regular file in place of a directory",
       [](const TempDir& d) {
         WriteFile(d / "file", "kept\n");
         return d / "file/logs";
       },
       ENOTDIR},
      {"a read-only directory",
       [](const TempDir& d) {
         EXPECT_EQ(mkdir((d / "ro").c_str(), 0555), 0);
         return d / "ro/logs";
       },
       EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error == EACCES && geteuid() == 0) {
      std::printf("%s: skipped, root may write anywhere\n", c.what);
      continue;
    }
    TempDir dir;
    const std::string path = c.path(dir);
    Configure(dir, "[Global]\nPath=" + path + "\nFileName=app.log\nFormat=%m\n");
    const std::string file = path + "/app.log";
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto error = Log("lost");
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      slowest = std::max(slowest, ms);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->FileName(), file);
      EXPECT_EQ(error->Reason(), platform::ErrorText(c.error));
      EXPECT_LT(ms, 100.0) << "event " << i;
    }
    std::printf("%s (%s): slowest of 5 failing events %.3f ms\n", c.what, GetParam() ? "deferred" : "direct",
                slowest);
    EXPECT_FALSE(Exists(dir / "gone"));

    const ProgramRun check = RunProgram(LEDLOG_PATH, {"--check", dir / "logdef.ini"}, dir.path());
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    EXPECT_EQ(check.out, dir / "logdef.ini" + ":2: log file " + file +
                             " cannot be created or written: " + platform::ErrorText(c.error) + "\n");
    LogDefs->Reset();
  }
}

INSTANTIATE_TEST_SUITE_P(modes, file_safety, ::testing::Values(false, true), ModeName);

// ledlog --check flags a log file that is a symbolic link, unless
// FollowLinks=1 allows a trusted one; the values of the new keys are checked.
TEST(file_safety_check, links_and_key_values_are_flagged) {
  TempDir dir;
  WriteFile(dir / "victim", VictimText());
  const std::string refused = "2: log file " + (dir / "app.log") + " cannot be created or written: ";
  struct Case {
    const char* target;  // of the link app.log, in DIR
    std::string keys;
    std::string out;  // after "logdef.ini:"
  };
  const Case cases[] = {
      {"victim", "", refused + platform::ErrorText(platform::kSymbolicLink) + "\n"},
      {"victim", "FollowLinks=1\n", ""},
      {"missing.log", "FollowLinks=1\n", ""},  // the target is made
      {"gone/app.log", "FollowLinks=1\n", refused + platform::ErrorText(platform::kDanglingLink) + "\n"},
      {"victim", "FollowLinks=yes\n",
       refused + platform::ErrorText(platform::kSymbolicLink) +
           "\n5: FollowLinks must be 0 or 1: \"yes\" reads as 0, symbolic links refused\n"},
      {"victim", "FollowLinks=1\nFileMode=0648\nEscapeControl=on\n",
       "6: FileMode must be an octal mode such as 0640: \"0648\" gives the default, 0666 less the umask\n"
       "7: EscapeControl must be 0 or 1: \"on\" reads as 0, control characters as given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.keys);
    unlink((dir / "app.log").c_str());
    Link(dir / c.target, dir / "app.log");
    WriteFile(dir / "logdef.ini",
              "[Global]\nPath=" + dir.path() + "\nFileName=app.log\nFormat=%m\n" + c.keys);
    const ProgramRun check = RunProgram(LEDLOG_PATH, {"--check", "logdef.ini"}, dir.path());
    EXPECT_EQ(check.code, c.out.empty() ? 0 : 1);
    std::string expected;
    for (std::size_t at = 0; at < c.out.size();) {
      const std::size_t end = c.out.find('\n', at);
      expected += "logdef.ini:" + c.out.substr(at, end + 1 - at);
      at = end + 1;
    }
    EXPECT_EQ(check.out, expected);
  }
  EXPECT_EQ(ReadFile(dir / "victim"), VictimText());
  EXPECT_FALSE(Exists(dir / "missing.log"));  // checking leaves nothing behind
}
