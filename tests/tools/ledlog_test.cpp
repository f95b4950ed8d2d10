// ledlog, the command-line writer: its argument parsing, and the real program
// run as a child process against configurations in a temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ledlog_args.h"
#include "test_support.h"

using ledlog::Options;
using ledlog::ParseArgs;
using uled_test::ReadFile;
using uled_test::TempDir;
using uled_test::WriteFile;

namespace {

// ---- argument parsing --------------------------------------------------------

struct ArgsCase {
  // The arguments without the program's name, so an empty list means ledlog called with nothing
  // and shows the defaults: level 6 and source "ledlog".
  std::vector<std::string> args;
  Options::Action action;
  std::string config;
  int level;
  std::string source;
  std::vector<std::string> messages;
};

// A value may be attached to its option or follow it as the next argument. The first argument that
// is not an option ends the options, so "-l" and "1" after "msg" are messages. A "--" that ends
// the options is dropped, but in "-l 0 - --" the lone "-" is already a message, and the "--" after
// it therefore is one too. Help and version leave the messages empty, whatever follows them.
TEST(ledlog_args, parses_options_and_messages) {
  // clang-format off
  const ArgsCase cases[] = {
      {{}, Options::Action::Log, "", 6, "ledlog", {}},
      {{"-c", "a.ini", "-l", "err", "-s", "cron", "m1", "m2"}, Options::Action::Log, "a.ini", 3, "cron", {"m1", "m2"}},
      {{"-cb.ini", "-lDEBUG", "-scron", "--", "-x"}, Options::Action::Log, "b.ini", 7, "cron", {"-x"}},
      {{"--level=Notice", "--config", "x.ini", "--source=s", "msg", "-l", "1"},
       Options::Action::Log, "x.ini", 5, "s", {"msg", "-l", "1"}},
      {{"-l", "0", "-", "--"}, Options::Action::Log, "", 0, "ledlog", {"-", "--"}},
      {{"-s", "", "m"}, Options::Action::Log, "", 6, "", {"m"}},
      {{"--help"}, Options::Action::Help, "", 6, "ledlog", {}},
      {{"-l", "2", "-V", "ignored"}, Options::Action::Version, "", 2, "ledlog", {}},
  };
  // clang-format on
  for (const ArgsCase& c : cases) {
    // Names the argument list in a failure of any of the checks below, which could not be told
    // apart by case otherwise.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Options o = ParseArgs(c.args);
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.config, c.config);
    EXPECT_EQ(o.level, c.level);
    EXPECT_EQ(o.source, c.source);
    EXPECT_EQ(o.messages, c.messages);
  }
}

TEST(ledlog_args, levels_are_numbers_0_to_7_or_names_in_any_case) {
  const char* names[] = {"emerg", "Alert", "CRIT", "err", "wArN", "notice", "INFO", "Debug"};
  for (int level = 0; level < 8; ++level) {
    // 99 is no level, so a parser that returned true without storing a result would fail the
    // comparisons below.
    uled::TLogLevel byName = 99, byNumber = 99;
    EXPECT_TRUE(ledlog::ParseLevel(names[level], byName));
    EXPECT_TRUE(ledlog::ParseLevel(std::to_string(level), byNumber));
    EXPECT_EQ(byName, level);
    EXPECT_EQ(byNumber, level);
  }
  // logger(1)'s other names.
  const std::pair<const char*, int> aliases[] = {{"panic", 0}, {"PANIC", 0},   {"error", 3},
                                                 {"Error", 3}, {"warning", 4}, {"WARNING", 4}};
  for (const auto& [name, expected] : aliases) {
    uled::TLogLevel level = 99;
    EXPECT_TRUE(ledlog::ParseLevel(name, level)) << name;
    EXPECT_EQ(level, expected) << name;
  }
  // The whole text must match: a number is a single digit, so "07" is refused, and blanks or extra
  // letters around a known name are not forgiven.
  for (const char* bad : {"8", "-1", "", "07", " 3", "ERRORS", "WARNINGS", "INFO ", "warn ing", "user.err"}) {
    uled::TLogLevel level = 99;
    EXPECT_FALSE(ledlog::ParseLevel(bad, level)) << bad;
  }
}

// Besides unknown options and bad levels, this covers an option whose value is absent and a
// configuration name that is empty. An empty source, by contrast, is accepted by the parsing test
// above.
TEST(ledlog_args, rejects_bad_arguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"-l", "8"}, {"-l", "info2"}, {"--level=WARNINGS"}, {"-l"},        {"--source"},
      {"-x"},      {"--bogus"},     {"-c", ""},           {"--config="},
  };
  for (const auto& args : cases)
    EXPECT_THROW(ParseArgs(args), ledlog::UsageError) << ::testing::PrintToString(args);
}

// ---- the program ---------------------------------------------------------------

using RunResult = uled_test::ProgramRun;

#ifdef _WIN32
// ledlog is built beside the tests (the build's own path is a POSIX one when
// cross-compiling).
std::string LedlogPath() { return uled::platform::ExecutableDirectory() + "ledlog.exe"; }
#else
std::string LedlogPath() { return LEDLOG_PATH; }
#endif

// Runs ledlog with `args` in directory `cwd`, feeding `input` to its standard
// input.
RunResult RunLedlog(const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& input = std::string()) {
  // Each call is a new process that reads its configuration again, so what one run leaves for the
  // next is what it wrote to disk.
  return uled_test::RunProgram(LedlogPath(), args, cwd, input);
}

// A configuration whose global definition writes all.log in `logDir`, with
// further sections as given. Every definition renders "%l %s : %m".
std::string Config(const std::string& logDir, const std::string& sections = std::string()) {
  return "[Global]\nPath=" + logDir + "\nFileName=all.log\nFormat=%l %s : %m\n" + sections;
}

// Neither section has a Path, so both files go to the directory of the global definition. Errors
// takes levels 3 and 2 from any source; Backup takes any level from the source "backup".
const char* const kFilteredSections =
    "[Log-Errors]\nFileName=errors.log\nLevels=ERR,CRIT\nFormat=%l %s : %m\n"
    "[Log-Backup]\nFileName=backup.log\nSObjects=backup\nFormat=%l %s : %m\n";

// Four runs append to the same files, so the final contents show both the filtering and that no
// run overwrites an earlier one. The "logs" directory does not exist before the first run.
TEST(ledlog, writes_each_message_to_the_files_whose_filters_accept_it) {
  TempDir dir;
  WriteFile(dir / "app.ini", Config(dir / "logs", kFilteredSections));

  // Level 3 and source "backup" pass both filters, so these two messages reach all three files.
  RunResult r =
      RunLedlog({"-c", dir / "app.ini", "-l", "err", "-s", "backup", "disk full", "retry later"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // No level is given, so the event has level 6, and its source is "cron": neither filter accepts
  // it and it appears in all.log alone.
  r = RunLedlog({"--config=" + (dir / "app.ini"), "-s", "cron", "nightly run"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  r = RunLedlog({"-c", dir / "app.ini", "-l", "Crit", "overheated"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  r = RunLedlog({"-c", dir / "app.ini", "-l", "error", "as logger(1) says it"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;

  EXPECT_EQ(
      ReadFile(dir / "logs/all.log"),
      "3 backup : disk full\r\n3 backup : retry later\r\n6 cron : nightly run\r\n2 ledlog : overheated\r\n"
      "3 ledlog : as logger(1) says it\r\n");
  EXPECT_EQ(ReadFile(dir / "logs/errors.log"),
            "3 backup : disk full\r\n3 backup : retry later\r\n2 ledlog : overheated\r\n"
            "3 ledlog : as logger(1) says it\r\n");
  EXPECT_EQ(ReadFile(dir / "logs/backup.log"), "3 backup : disk full\r\n3 backup : retry later\r\n");
}

TEST(ledlog, uses_cwd_logdef_ini_unless_a_config_is_named) {
  TempDir dir;
  // A relative Path is taken against the current directory of ledlog.
  WriteFile(dir / "logdef.ini", "[Global]\nPath=here\nFileName=all.log\nFormat=%m\n");
  // The directory, the file name and the format all differ from logdef.ini, so output made from
  // the wrong configuration could not pass for the right one.
  WriteFile(dir / "other.ini", "[Global]\nPath=there\nFileName=other.log\nFormat=%s %m\n");

  RunResult r = RunLedlog({"from cwd"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  r = RunLedlog({"-c", "other.ini", "named"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;

  EXPECT_EQ(ReadFile(dir / "here/all.log"), "from cwd\r\n");
  EXPECT_EQ(ReadFile(dir / "there/other.log"), "ledlog named\r\n");
}

TEST(ledlog, writes_one_event_per_line_of_standard_input) {
  TempDir dir;
  WriteFile(dir / "app.ini", Config(dir.path(), kFilteredSections));
  // No message is among the arguments, so the events come from standard input. The input has an LF
  // end, a CR LF end, an empty line and a last line with no end, which makes four events. The CR
  // is not part of "second", and the empty line is written as an event with empty text.
  const RunResult r = RunLedlog({"-c", "app.ini", "-l", "3", "-s", "backup"}, dir.path(),
                                "first\nsecond\r\n\nlast, unterminated");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string expected =
      "3 backup : first\r\n3 backup : second\r\n3 backup : \r\n3 backup : last, unterminated\r\n";
  // The level is 3 and the source "backup", so the filtered files hold the same four lines as the
  // unfiltered one.
  EXPECT_EQ(ReadFile(dir / "all.log"), expected);
  EXPECT_EQ(ReadFile(dir / "errors.log"), expected);
  EXPECT_EQ(ReadFile(dir / "backup.log"), expected);

  // Empty input: nothing to write, and no file is created.
  TempDir quiet;
  WriteFile(quiet / "app.ini", Config(quiet.path()));
  EXPECT_EQ(RunLedlog({"-c", "app.ini"}, quiet.path(), "").code, 0);
  EXPECT_FALSE(uled_test::Exists(quiet / "all.log"));
}

// The first two cases name a valid configuration and a message, so a bad level is all that can
// stop the write; that all.log is absent at the end shows the arguments were checked first.
TEST(ledlog, bad_arguments_exit_2_with_the_usage_and_write_nothing) {
  TempDir dir;
  WriteFile(dir / "app.ini", Config(dir.path()));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-c", "app.ini", "-l", "LOUD", "message"},
                                             {"-c", "app.ini", "-l", "9", "message"},
                                             {"-q", "message"}}) {
    const RunResult r = RunLedlog(args, dir.path());
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("Usage: ledlog"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Besides the usage, the error quotes the value as it was typed.
  EXPECT_NE(RunLedlog({"-l", "LOUD"}, dir.path()).err.find("bad level 'LOUD'"), std::string::npos);
  EXPECT_FALSE(uled_test::Exists(dir / "all.log"));
}

TEST(ledlog, help_and_version_go_to_standard_output) {
  TempDir dir;
  // The directory is empty, so help and version have to be answered without any configuration.
  RunResult r = RunLedlog({"--help"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, ledlog::UsageText());
  r = RunLedlog({"--version"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ledlog (uLed) " ULED_VERSION "\n");
}

// Holds a file open as another uLed writer would, denying others writing.
class HeldLock : public uled_test::HeldOpen {
 public:
  // A hold that failed is reported here, since the test would otherwise run against a free file
  // and fail later with no hint of the cause. It is an EXPECT because the fatal ASSERT macros of
  // GoogleTest return from the function and cannot be used in a constructor.
  explicit HeldLock(const std::string& name) : HeldOpen(name, HeldOpen::Write) { EXPECT_TRUE(ok()) << name; }
};

// Exits 1 naming the file and the reason when a log file cannot be written.
TEST(ledlog, unwritable_log_exits_1_naming_file_and_reason) {
  // The process runs as root in CI, so permissions cannot make a file
  // unwritable: a directory stands in its place.
  TempDir dir;
  // The global definition comes first and writes normally; the second one meets the obstacle. That
  // order lets the test see how far ledlog got before it stopped.
  WriteFile(dir / "app.ini", Config(dir.path(), "[Log-Blocked]\nFileName=blocked.log\nFormat=%m\n"));
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "blocked.log"));

  const RunResult r = RunLedlog({"-c", "app.ini", "one", "two"}, dir.path());
  EXPECT_EQ(r.code, 1);
  // Only the text up to the reason is fixed here, as the wording of the reason is left to the
  // system.
  const std::string prefix = "ledlog: Can't write to log file " + (dir / "blocked.log") + ": ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  // The extra 1 is the closing newline: the text has to be longer than prefix and newline
  // together, or the reason would be empty.
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "no reason: " << r.err;  // the system's words
  // The first newline is also the last character, so there is one line of error although two
  // messages were given.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // The definition before the blocked one got the first event; ledlog
  // stops at the first failure.
  EXPECT_EQ(ReadFile(dir / "all.log"), "6 ledlog : one\r\n");
}

TEST(ledlog, waits_out_another_writer_that_holds_the_file_for_a_second) {
  TempDir dir;
  WriteFile(dir / "app.ini", Config(dir.path(), "[Log-Held]\nFileName=held.log\nFormat=%m\n"));
  // Content from before the hold, which has to be still there, ahead of the new lines.
  WriteFile(dir / "held.log", "earlier\r\n");
  HeldLock lock(dir / "held.log");
  // RunLedlog returns only when the child has ended, so the file must be released from a second
  // thread while this one waits. The hold is taken before the child starts, so ledlog meets it at
  // its first attempt.
  std::thread release([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    lock.Release();
  });
  const RunResult r = RunLedlog({"-c", "app.ini", "one", "two"}, dir.path());
  // The thread uses `lock` by reference and has to end before `lock` goes out of scope; destroying
  // a thread that was not joined would also terminate the program.
  release.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each message is there once and in order: waiting neither lost the first nor wrote it twice.
  EXPECT_EQ(ReadFile(dir / "held.log"), "earlier\r\none\r\ntwo\r\n");
  EXPECT_EQ(ReadFile(dir / "all.log"), "6 ledlog : one\r\n6 ledlog : two\r\n");
}

#ifdef __linux__
// ledlog under a host name that the test gives it, in a UTS namespace of its
// own (as root, or else inside a user namespace): "%c" is that name, short
// or long, up to the kernel's 64 characters, without its domain.
TEST(ledlog, names_the_machine_by_its_host_name) {
  const std::string unshare = "/usr/bin/unshare";
  TempDir dir;
  std::vector<std::string> isolate;
  // A plain UTS namespace is tried first, as it is enough for root. The second set of flags makes
  // the caller root inside a user namespace, for systems that let ordinary users do so.
  for (std::vector<std::string> flags :
       {std::vector<std::string>{"--uts"}, std::vector<std::string>{"--user", "--map-root-user", "--uts"}}) {
    std::vector<std::string> probe = flags;
    // The probe sets a host name and does not just enter the namespace, because the cases below
    // need exactly that right. The name belongs to the namespace, so the machine keeps its own.
    probe.insert(probe.end(), {"/bin/sh", "-c", "hostname probe"});
    if (uled_test::RunProgram(unshare, probe, dir.path()).code == 0) {
      isolate = flags;
      break;
    }
  }
  // Without either kind of namespace the name cannot be changed, so the test is skipped and not
  // failed.
  if (isolate.empty()) GTEST_SKIP() << "no UTS namespace can be made here";

  WriteFile(dir / "app.ini", "[Global]\nPath=" + dir.path() + "\nFileName=host.log\nFormat=%c\n");
  const std::string longest(64, 'h');
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"web-prod-eu-west-042", "web-prod-eu-west-042"},
      {longest, longest},
      {"db7.eu-west.example.org", "db7"},
  };
  for (const auto& [hostName, shown] : cases) {
    std::vector<std::string> args = isolate;
    // After the script, `sh -c` takes its arguments from $0 on, so $0 is the host name and $1 the
    // path of ledlog. `exec` puts ledlog in the shell's place, and the exit code checked below is
    // its own; `&&` keeps it from running under the old name.
    args.insert(args.end(),
                {"/bin/sh", "-c", "hostname \"$0\" && exec \"$1\" -c app.ini event", hostName, LedlogPath()});
    const RunResult r = uled_test::RunProgram(unshare, args, dir.path());
    EXPECT_EQ(r.code, 0) << hostName << ": " << r.err;
    EXPECT_EQ(ReadFile(dir / "host.log"), shown + "\r\n") << hostName;
    // ledlog appends, so without this the next case would find this host name's line ahead of its
    // own.
    std::remove((dir / "host.log").c_str());
  }
}
#endif

TEST(ledlog, exits_1_when_the_configuration_cannot_be_opened) {
  TempDir dir;
  WriteFile(dir / "app.ini", Config(dir.path()));
  // The configuration is valid and its file exists, so the hold is the one reason for the refusal.
  // It lasts through all the runs below.
  HeldLock writer(dir / "app.ini");  // a writer holds it: reading is refused
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "dir.ini"));
  // With the system's reason.
  const std::pair<std::string, std::string> cases[] = {{"app.ini", uled_test::SystemReason(EWOULDBLOCK, 32)},
                                                       {"missing.ini", "No such file or directory"},
                                                       {"dir.ini", "Is a directory"}};
  for (const auto& [name, reason] : cases) {
    const RunResult r = RunLedlog({"-c", name, "message"}, dir.path());
    EXPECT_EQ(r.code, 1) << name;
    // The error gives the file name as it was passed, without the directory, then the reason and
    // nothing more.
    EXPECT_EQ(r.err, "ledlog: Cannot open file " + name + ": " + reason + "\n");
  }
  EXPECT_FALSE(uled_test::Exists(dir / "all.log"));
}

TEST(ledlog, check_prints_findings_and_exits_1) {
  TempDir dir;
  WriteFile(dir / "good.ini", Config(dir.path()));
  WriteFile(dir / "bad.ini", Config(dir.path(), "[Log-Errors]\nFileName=e.log\nLevle=ERR\nRotate=Dayly\n"));
  // This file has a mistake of its own, so a "--check" without a name proves by its finding which
  // file it read.
  WriteFile(dir / "logdef.ini", "[Logs-Typo]\n");
  const std::string bad =
      "bad.ini:7: unknown key \"Levle\" is ignored; did you mean Levels?\n"
      "bad.ini:8: Rotate value \"Dayly\" is neither None, Daily, Weekly, Monthly nor a size in bytes: "
      "it gives no rotation and no size cap; did you mean Daily?\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {{"--check", "good.ini"}, 0, ""},
      {{"--check=bad.ini"}, 1, bad},
      {{"-c", "bad.ini", "--check"}, 1, bad},  // the file that -c names
      // logdef.ini of the current directory
      {{"--check"},
       1,
       "logdef.ini:1: section [Logs-Typo] is ignored: only [Global] and sections whose names begin with "
       "\"Log-\" are read; did you mean Log-Typo?\n"},
      {{"--check", "missing.ini"},
       1,
       "missing.ini: cannot read the configuration: " + uled_test::SystemReason(ENOENT, 2) +
           " (loading it changes nothing)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunLedlog(c.args, dir.path());
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    // Findings, even that of an unreadable file, are the output of a check and go to standard
    // output; standard error stays empty.
    EXPECT_EQ(r.err, "");
  }
  // A second file is a usage error, hence 2 and not the 1 that findings give. Neither file exists,
  // and that is not what is reported.
  const RunResult extra = RunLedlog({"--check", "a.ini", "b.ini"}, dir.path());
  EXPECT_EQ(extra.code, 2);
}

// A capped file that the service archives: ledlog, reading the service's
// configuration, archives the head too instead of throwing it away.
TEST(ledlog, archives_a_trimmed_head_as_the_configuration_says) {
  TempDir dir;
  // Config ends inside [Global], so these two keys belong to the definition of all.log and cap it
  // at 4096 bytes.
  WriteFile(dir / "app.ini", Config(dir.path()) + "Rotate=4096\nArchiveTrimmed=1\n");
  std::string before;
  // Stops at the first line that takes the text past 4096 bytes. Lines are 20 to 22 bytes long, so
  // that happens with the 192nd, at 4114 bytes: the file is over its cap before ledlog writes to
  // it.
  for (int i = 0; before.size() <= 4096; ++i) before += "6 service : line " + std::to_string(i) + "\r\n";
  WriteFile(dir / "all.log", before);
  const RunResult r = RunLedlog({"-c", "app.ini", "one"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  std::string archived;
  // The prefix "all_" picks the archives and leaves out "all.log". ListDir sorts the names, so the
  // parts of several archives would be joined in the order of their stamps.
  for (const std::string& name : uled_test::ListDir(dir.path()))
    if (name.compare(0, 4, "all_") == 0) archived += ReadFile(dir / name);
  EXPECT_FALSE(archived.empty());
  // Archive and remaining file together must equal the old text plus the new line. This holds
  // wherever the cut falls, and fails if a byte is lost or kept in both.
  EXPECT_EQ(archived + ReadFile(dir / "all.log"), before + "6 ledlog : one\r\n");
}

}  // namespace
