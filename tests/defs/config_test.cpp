// Loading definitions from configuration files.
#include <gtest/gtest.h>

#include <uled/deferred.h>
#include <uled/errors.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "test_support.h"

using namespace uled;
using uled_test::kDelim;
using uled_test::ReadFile;
using uled_test::TempDir;
using uled_test::WriteFile;

namespace {

// Checks how a configuration file turns into logging definitions: which sections add one, what
// they take from the global section, and how unreadable or wrong input is refused. Cases write a
// text to the temporary directory, load it into the process-wide LogDefs, then either inspect the
// definitions through Def or send events with WriteLog and read the resulting files back. LogDefs
// outlives a case, so the fixture resets it afterwards. Signal flushing and deferred writing are
// process-wide as well, and the cases that switch them turn them off again themselves.
class Config : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the definitions are reset while the
  // directory they write to still exists.
  void TearDown() override { LogDefs->Reset(); }

  // Writes `text` as a configuration file and loads it.
  void Load(const std::string& text) {
    WriteFile(dir / "logdef.ini", text);
    LoadLogConfig(dir / "logdef.ini");
  }
  // A negative index selects the global definition, which Items does not reach. An index past the
  // end throws here, so a wrong count fails the case with a message instead of dereferencing null.
  TLogDef& Def(int i) {
    TLogDef* d = i < 0 ? LogDefs->GlobalDef() : LogDefs->Items(i);
    if (d == nullptr) throw std::runtime_error("no definition " + std::to_string(i));
    return *d;
  }
  // Leaves out the configuration file that Load puts in the same directory, so the result holds
  // what the definitions wrote.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& n : uled_test::ListDir(dir.path()))
      if (n != "logdef.ini") out.push_back(n);
    return out;
  }

  TempDir dir;
};

// The Log- sections give no Path, so the expected directories show inheritance from Global. Format
// and Rotate here equal the defaults, so this text cannot tell a copied value from a default one;
// what_a_log_section_inherits_from_global does that.
const char* kDemo =
    "[Global]\r\n"
    "Path=%DIR%\r\n"
    "FileName=Global.log\r\n"
    "Format=%t %l %s %c %u : %m\r\n"
    "Rotate=None\r\n"
    "\r\n"
    "[Log-Thread1]\r\n"
    "FileName=Thread1.log\r\n"
    "SObjects=Thread1\r\n"
    "\r\n"
    "[Log-Thread2]\r\n"
    "FileName=Thread2.log\r\n"
    "SObjects=Thread2\r\n"
    "\r\n"
    "[Log-Critical]\r\n"
    "FileName=critical.log\r\n"
    "Levels=ERR,CRIT\r\n"
    "\r\n"
    "[Log-Debug]\r\n"
    "FileName=debug.log\r\n"
    "Levels=DEBUG\r\n";

// The search starts again at the beginning after each replacement, so `dir` must not itself
// contain %DIR% or the loop would not end.
std::string WithDir(std::string text, const std::string& dir) {
  const std::string key = "%DIR%";
  for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key))
    text.replace(pos, key.size(), dir);
  return text;
}

}  // namespace

TEST_F(Config, demo_config_gives_five_definitions_and_routes_events) {
  Load(WithDir(kDemo, dir.path()));
  // Count leaves the global definition out: five definitions are the global one, reached as -1,
  // plus indexes 0 to 3.
  ASSERT_EQ(LogDefs->Count(), 4);
  // Name lists come back sorted, not in file order: Levels=ERR,CRIT is expected as CRIT, ERR. An
  // empty list filters nothing, which is why Global.log receives all three events below.
  const struct {
    int index;
    const char* file;
    std::vector<std::string> sobjects, levels;
  } expected[] = {
      {-1, "Global.log", {}, {}},          {0, "Thread1.log", {"Thread1"}, {}},
      {1, "Thread2.log", {"Thread2"}, {}}, {2, "critical.log", {}, {"CRIT", "ERR"}},
      {3, "debug.log", {}, {"DEBUG"}},
  };
  for (const auto& e : expected) {
    TLogDef& d = Def(e.index);
    // The file gives the directory without a trailing delimiter; the definition stores it with
    // one.
    EXPECT_EQ(d.Path(), dir.path() + kDelim);
    EXPECT_EQ(d.FileName(), e.file);
    EXPECT_EQ(d.Format(), "%t %l %s %c %u : %m");
    EXPECT_EQ(d.Rotate(), "None");
    EXPECT_EQ(d.SObjects().Names(), e.sobjects);
    EXPECT_EQ(d.Levels().Names(), e.levels);
    EXPECT_TRUE(d.Users().Empty());
    EXPECT_TRUE(d.Computers().Empty());
  }

  // Record the order in which definitions write.
  std::vector<std::string> order;
  // Starts at -1 to include the global definition. The file name is copied into each handler as
  // its label, while `order` is shared by reference so that the handlers append to one sequence.
  for (int i = -1; i < LogDefs->Count(); ++i)
    Def(i).Ledger().OnLog = [&order, name = Def(i).FileName()](TLedger&, TLogLevel, const std::string&,
                                                               const std::string&, const std::string&,
                                                               const std::string& msg, const std::string&) {
      order.push_back(name + ":" + msg);
    };
  // Level 3 from Thread1 passes the global definition, the Thread1 source filter and the ERR level
  // filter, giving three entries. Level 7 from Thread2 likewise matches global, Thread2 and DEBUG.
  // Level 6 from Other matches no section and reaches the global definition alone. Within an event
  // the global definition comes first, then the others by index.
  WriteLog(3, "Thread1", "err from 1");
  WriteLog(7, "Thread2", "debug from 2");
  WriteLog(6, "Other", "info");
  EXPECT_EQ(order, (std::vector<std::string>{"Global.log:err from 1", "Thread1.log:err from 1",
                                             "critical.log:err from 1", "Global.log:debug from 2",
                                             "Thread2.log:debug from 2", "debug.log:debug from 2",
                                             "Global.log:info"}));
  EXPECT_EQ(uled_test::Lines(ReadFile(dir / "Global.log")).size(), 3u);
  EXPECT_EQ(uled_test::Lines(ReadFile(dir / "Thread1.log")).size(), 1u);
  const std::string critical = ReadFile(dir / "critical.log");
  // Looks for fragments rather than the whole line, because the time, computer and user parts
  // differ from run to run.
  EXPECT_NE(critical.find(" 3 Thread1 "), std::string::npos);
  EXPECT_NE(critical.find(" : err from 1\r\n"), std::string::npos);
  EXPECT_EQ(Files(), (std::vector<std::string>{"Global.log", "Thread1.log", "Thread2.log", "critical.log",
                                               "debug.log"}));
}

// Without global section the global definition writes no file.
TEST_F(Config, no_global_section_means_no_global_file) {
  Load("[Log-A]\nFileName=a.log\nPath=" + dir.path() + "\n");
  EXPECT_EQ(Def(-1).Path(), platform::ExecutableDirectory());
  // A fresh list names the global file after the executable. Loading a file without the key
  // replaces that name with an empty one.
  EXPECT_EQ(Def(-1).FileName(), "");
  EXPECT_EQ(Def(-1).Format(), "%t %l %s %c %u : %m");
  EXPECT_EQ(Def(-1).Rotate(), "None");
  EXPECT_EQ(LogDefs->Count(), 1);
  // A section without its own Path takes the directory "Global" produced.
  Load("[Log-A]\nFileName=a.log\n");
  EXPECT_EQ(Def(0).Path(), platform::ExecutableDirectory());
}

TEST_F(Config, empty_global_path_leaves_sections_without_a_directory) {
  // A Path key that is present but empty differs from a missing one: it gives no directory instead
  // of the executable's. Log-A copies the empty path, so its file name alone yields no file base,
  // while Log-B has its own Path and is unaffected.
  Load("[Global]\nPath=\nFileName=g.log\n[Log-A]\nFileName=a.log\n[Log-B]\nPath=" + dir.path() +
       "\nFileName=b.log\n");
  EXPECT_EQ(Def(-1).Path(), "");
  EXPECT_TRUE(Def(-1).Ledger().FileBase().empty());
  EXPECT_TRUE(Def(0).Ledger().FileBase().empty());
  EXPECT_EQ(Def(1).Ledger().FilePath(), dir.path() + kDelim);
}

// Relative path is taken against the current directory at load time.
TEST_F(Config, relative_path_resolves_against_cwd_at_load) {
  ASSERT_TRUE(uled_test::ChangeDir(dir.path()));
  Load("[Global]\nPath=logs\nFileName=g.log\n");
  // Compares with CurrentDir rather than dir.path(), so the check holds even where the system
  // reports the same directory under another spelling, as with a symbolic link.
  EXPECT_EQ(Def(-1).Path(), platform::CurrentDir() + kDelim + "logs" + kDelim);
}

TEST_F(Config, what_a_log_section_inherits_from_global) {
  // Global sets all three values away from their defaults, so each check tells copying from
  // defaulting: Path is copied, while Format and Rotate fall back to the defaults when the section
  // lacks the keys.
  Load("[Global]\nPath=" + dir.path() + "\nRotate=Daily\nFormat=%m\n[Log-A]\nFileName=a.log\n");
  EXPECT_EQ(Def(0).Path(), dir.path() + kDelim);
  EXPECT_EQ(Def(0).Format(), "%t %l %s %c %u : %m");
  EXPECT_EQ(Def(0).Rotate(), "None");

  // Here the section does have a Rotate key, and then an unreadable value leaves the global mode
  // in place: Weekly with "sometimes" or with nothing stays Weekly, and Daily with -5 stays Daily.
  // A global size is not carried over that way, so 4096 with "sometimes" gives None. A readable
  // value wins: 1500 replaces Monthly, and 0 is raised to 1024. Mode words match in any case, but
  // trailing text is not stripped as a comment, so "Daily ; comment" is no mode word.
  const struct {
    const char* global;
    const char* section;
    const char* result;
  } cases[] = {
      {"Weekly", "sometimes", "Weekly"},  // no mode word, no number: the copied mode stays
      {"Weekly", "", "Weekly"},
      {"4096", "sometimes", "None"},
      {"Daily", "-5", "Daily"},
      {"Monthly", "1500", "1500"},
      {"None", "0", "1024"},
      {"None", "daily", "Daily"},
      {"None", "Daily ; comment", "None"},
  };
  for (const auto& c : cases) {
    Load(std::string("[Global]\nRotate=") + c.global + "\n[Log-A]\nRotate=" + c.section + "\n");
    EXPECT_EQ(Def(0).Rotate(), c.result) << c.global << " / " << c.section;
  }
}

TEST_F(Config, section_names_that_add_definitions) {
  // A section counts when its name, with outer blanks trimmed, starts with "Log-" in any case;
  // nothing needs to follow the dash. So log-x, LOG-X, Log- and Log-y add definitions, while Logs,
  // Log, Lo and Other do not.
  Load(
      "[log-x]\nFileName=1\n[LOG-X]\nFileName=2\n[Log-]\nFileName=3\n[Logs]\nFileName=4\n"
      "[Log]\nFileName=5\n[  Log-y  ]\nFileName=6\n[Lo]\n[Other]\nFileName=7\n");
  ASSERT_EQ(LogDefs->Count(), 4);
  // log-x and LOG-X are one name: both read its last occurrence.
  EXPECT_EQ(Def(0).FileName(), "2");
  EXPECT_EQ(Def(1).FileName(), "2");
  EXPECT_EQ(Def(2).FileName(), "3");
  EXPECT_EQ(Def(3).FileName(), "6");
}

// A repeated section adds two definitions read from its last occurrence.
TEST_F(Config, repeated_section_adds_two_from_its_last_occurrence) {
  // Occurrences are not merged. Levels=ERR stands in the first Log-A alone, so both definitions
  // end up without a level filter, and Format=%m of the first Global is lost in the same way.
  Load("[Global]\nPath=" + dir.path() + "\nFormat=%m\n[Log-A]\nFileName=first.log\nLevels=ERR\n" +
       "[Log-A]\nFileName=second.log\nFormat=%m\n[Global]\nPath=" + dir.path() + "\n");
  ASSERT_EQ(LogDefs->Count(), 2);
  EXPECT_EQ(Def(0).FileName(), "second.log");
  EXPECT_TRUE(Def(0).Levels().Empty());
  EXPECT_EQ(Def(-1).Format(), "%t %l %s %c %u : %m");  // only the last "Global" counts
  // Keeps the global definition off the disk, so second.log shows just the two added definitions,
  // which share that file and write one line each.
  Def(-1).SetFileName("");
  WriteLog(3, "S", "twice");
  EXPECT_EQ(ReadFile(dir / "second.log"), "twice\r\ntwice\r\n");
}

TEST_F(Config, keys_values_and_lists) {
  // Covers the value rules together: the later of two equal keys wins, blanks around a value are
  // trimmed, and blanks separate list items as commas do. A trailing comma adds an empty name, and
  // quotes keep a comma and a blank inside one item.
  Load("[Global]\nPath=" + dir.path() + "\nFileName=a.log\nFileName=b.log\n" +
       "Format=   %l %m   \nLevels=err crit\nSObjects=Thread1,\nUsers=\"x, y\",z\n");
  EXPECT_EQ(Def(-1).FileName(), "b.log");
  EXPECT_EQ(Def(-1).Format(), "%l %m");
  EXPECT_EQ(Def(-1).Levels().Names(), (std::vector<std::string>{"crit", "err"}));
  EXPECT_EQ(Def(-1).SObjects().Names(), (std::vector<std::string>{"", "Thread1"}));
  EXPECT_EQ(Def(-1).Users().Names(), (std::vector<std::string>{"x, y", "z"}));
}

// SignalFlush is a switch of the whole process: [Global]'s 1 turns it on, any
// other value off; a file without it, or with it in a Log- section only,
// leaves it as it was.
TEST_F(Config, signal_flush_key_of_global) {
  // The two texts that lack the key in Global use a starting value of true and of false between
  // them; a single start would also pass if loading simply forced that value.
  const struct {
    const char* text;
    bool before, after;
  } cases[] = {
      {"[Global]\nSignalFlush=1\n", false, true},   {"[Global]\nSignalFlush=0\n", true, false},
      {"[Global]\nSignalFlush=yes\n", true, false}, {"[Global]\nFileName=a.log\n", true, true},
      {"[Global]\nFileName=a.log\n", false, false}, {"[Global]\n[Log-A]\nSignalFlush=1\n", false, false},
  };
  for (const auto& c : cases) {
    uled::SetSignalFlush(c.before);
    Load(c.text);
    EXPECT_EQ(uled::SignalFlush(), c.after) << c.text;
  }
  uled::SetSignalFlush(false);
}

TEST_F(Config, byte_order_mark_hides_the_first_header) {
  // The three mark bytes stand before the bracket, so the first line is not taken as a header and
  // the keys below it belong to no section. Log-A follows on a line of its own and is read
  // normally.
  Load("\xEF\xBB\xBF[Global]\nFileName=g.log\nFormat=%m\n[Log-A]\nFileName=a.log\n");
  EXPECT_EQ(Def(-1).FileName(), "");
  EXPECT_EQ(Def(-1).Format(), "%t %l %s %c %u : %m");
  EXPECT_EQ(LogDefs->Count(), 1);
}

TEST_F(Config, missing_file_directory_or_empty_name_changes_nothing) {
  Load("[Global]\nFileName=kept.log\n");
  // The pointer is compared along with the value, to notice definitions being rebuilt with equal
  // contents. None of the three calls may throw, in contrast to a regular file that a writer
  // holds.
  TLogDef* before = LogDefs->GlobalDef();
  LoadLogConfig(dir / "missing.ini");
  LoadLogConfig(dir.path());
  LoadLogConfig("");
  EXPECT_EQ(LogDefs->GlobalDef(), before);
  EXPECT_EQ(before->FileName(), "kept.log");
}

// A file held by a writer cannot be opened and the definitions stay.
TEST_F(Config, file_held_by_a_writer_fails_and_definitions_stay) {
  Load("[Global]\nPath=" + dir.path() + "\nFileName=kept.log\nFormat=%m\n");
  const std::string other = dir / "other.ini";
  WriteFile(other, "[Global]\nFileName=new.log\n");
  uled_test::HeldOpen writer(other, uled_test::HeldOpen::Write);
  ASSERT_TRUE(writer.ok());
  try {
    LoadLogConfig(other);
    FAIL() << "no exception";
  } catch (const EFileOpenError& e) {
    // what() names the file alone; Details() is the same text with Reason() appended.
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + other);
#ifndef _WIN32
    EXPECT_EQ(e.Reason(), "Locked by another process");
#endif
    EXPECT_FALSE(e.Reason().empty());
    EXPECT_EQ(e.Details(), "Cannot open file " + other + ": " + e.Reason());
  }
  writer.Release();
  WriteLog(6, "S", "still here");
  EXPECT_EQ(ReadFile(dir / "kept.log"), "still here\r\n");
}

// ---- collector keys --------------------------------------------------------

TEST_F(Config, collector_keys_are_read_and_format_defaults_to_m) {
  // Log-Net names a collector and gives no Format, so it gets %m instead of the usual default.
  // Log-Own shows that an explicit Format still wins. Log-File has no Syslog key and therefore no
  // collector.
  Load("[Global]\nPath=" + dir.path() + "\nFileName=g.log\n[Log-Net]\nSyslog=tcp://127.0.0.1:1514\n" +
       "Facility=local3\nAppName=svc\nSObjects=Net\n[Log-Own]\nSyslog=udp://localhost\nFormat=%l "
       "%m\nSObjects=Net\n[Log-File]\nFileName=f\nFormat=%m\n");
  ASSERT_EQ(LogDefs->Count(), 3);
  EXPECT_EQ(Def(0).Syslog(), "tcp://127.0.0.1:1514");
  EXPECT_EQ(Def(0).Facility(), "local3");
  EXPECT_EQ(Def(0).AppName(), "svc");
  EXPECT_EQ(Def(0).Format(), "%m");
  EXPECT_EQ(Def(1).Format(), "%l %m");
  EXPECT_EQ(Def(2).Format(), "%m");
  EXPECT_EQ(Def(-1).Format(), "%t %l %s %c %u : %m");
  EXPECT_NE(LedgerTestAccess::Collector(Def(0).Ledger()), nullptr);
  EXPECT_NE(LedgerTestAccess::Collector(Def(1).Ledger()), nullptr);
  EXPECT_EQ(LedgerTestAccess::Collector(Def(2).Ledger()), nullptr);
  EXPECT_EQ(LedgerTestAccess::Collector(Def(-1).Ledger()), nullptr);
  // Definitions without the keys write their files as before.
  WriteLog(6, "S", "plain");
  // The source object S does not pass SObjects=Net, so the event stays away from both collector
  // definitions. FileName=f has no extension and is written as f.log.
  EXPECT_EQ(ReadFile(dir / "f.log"), "plain\r\n");
}

TEST_F(Config, collector_limit_and_cipher_keys_are_read) {
  Load("[Log-Tls]\nSyslog=tls://127.0.0.1\nTlsCiphers=ECDHE+AESGCM\nMaxMessageSize=480\n[Log-Tcp]\n"
       "Syslog=tcp://127.0.0.1\n");
  ASSERT_EQ(LogDefs->Count(), 2);
  EXPECT_EQ(Def(0).TlsCiphers(), "ECDHE+AESGCM");
  EXPECT_EQ(Def(0).MaxMessageSize(), "480");
  EXPECT_EQ(Def(1).TlsCiphers(), "");
  EXPECT_EQ(Def(1).MaxMessageSize(), "");
  // The setters check as loading does, and keep the old value.
  EXPECT_THROW(Def(0).SetMaxMessageSize("100"), EConfigError);
  EXPECT_EQ(Def(0).MaxMessageSize(), "480");
  // An empty value is accepted although 100 was refused: it clears the limit, the same state as a
  // section without the key.
  Def(0).SetMaxMessageSize("");
  EXPECT_EQ(Def(0).MaxMessageSize(), "");
}

TEST_F(Config, bad_collector_value_is_named_and_changes_nothing) {
  Load("[Global]\nPath=" + dir.path() + "\nFileName=kept.log\nFormat=%m\n");
  // A file that surely exists. Used as TlsKeyFile it passes any check for readability, so the
  // complaint must be about the missing TlsCertFile.
  const std::string readable = dir / "logdef.ini";
  struct Case {
    const char* section;
    const char* key;
    // Owns its text because some values are built from `dir`; a pointer into those temporaries
    // would dangle.
    std::string value;
    const char* reason;
  } cases[] = {
      {"Log-Net", "Syslog", "tcp://h:99999", "port"},
      {"Global", "Syslog", "ftp://h", "scheme"},
      {"Log-Net", "Syslog", "relp://h", "port"},
      {"Log-Net", "Syslog", "collector", "expected"},
      {"Log-Net", "Facility", "local9", "facility"},
      {"Log-Net", "TlsCaFile", dir / "missing-ca.pem", "cannot read the file"},
      {"Log-Net", "TlsKeyFile", readable, "TlsCertFile"},
      {"Log-Net", "TlsCertFile", dir.path(), "cannot read the file"},
      {"Log-Net", "MaxMessageSize", "8k", "not a number of bytes"},
      {"Log-Net", "MaxMessageSize", "479", "out of range 480..16777216"},
      {"Log-Net", "MaxMessageSize", "16777217", "out of range"},
      {"Log-Net", "MaxMessageSize", "99999999999999999999999", "out of range"},
      {"Log-Net", "Overflow", "wait", "block, block:SECONDS or drop"},
      {"Log-Net", "Overflow", "block:ten", "block, block:SECONDS or drop"},
      {"Log-Net", "QueueLines", "0", "above 0"},
      {"Log-Net", "QueueBytes", "16M", "above 0"},
#ifndef _WIN32
      {"Log-Net", "TlsCiphers", "NO-SUCH-CIPHER", "no TLS 1.2 cipher"},
#endif
  };
  const std::string bad = dir / "bad.ini";
  for (const Case& c : cases) {
    // Log-Ok is valid and comes before the bad section, so a loader that applied sections as it
    // read them would leave a definition behind. For the Global row the text holds that header
    // twice, and the last one, with the bad key, is the one read.
    std::string text =
        std::string("[Global]\nFileName=new.log\n[Log-Ok]\nSyslog=udp://h\n[") + c.section + "]\n";
    // Gives the other keys a valid collector address, so the tested value is the one thing wrong.
    // A Syslog row skips this, as the key would then appear twice.
    if (std::string(c.key) != "Syslog") text += "Syslog=tls://h\n";
    text += std::string(c.key) + "=" + c.value + "\n";
    WriteFile(bad, text);
    try {
      LoadLogConfig(bad);
      // Does not return from the test, so the remaining rows still run.
      ADD_FAILURE() << "no exception for " << c.key << "=" << c.value;
    } catch (const EConfigError& e) {
      EXPECT_EQ(e.FileName(), bad);
      EXPECT_EQ(e.Section(), c.section);
      EXPECT_EQ(e.Key(), c.key);
      EXPECT_EQ(e.Value(), c.value);
      const std::string what = e.what();
      for (const std::string& part :
           {bad, std::string(c.section), std::string(c.key), c.value, std::string(c.reason)})
        EXPECT_NE(what.find(part), std::string::npos) << what << " lacks " << part;
    }
    // The first load added no sections, so zero means nothing of bad.ini was taken over; the write
    // to kept.log below confirms it for the global definition.
    EXPECT_EQ(LogDefs->Count(), 0) << c.key;
  }
  WriteLog(6, "S", "still here");
  EXPECT_EQ(ReadFile(dir / "kept.log"), "still here\r\n");
}

TEST_F(Config, collector_setter_refuses_and_keeps_value) {
  TLogDef& def = Def(-1);
  def.SetSyslog("udp://127.0.0.1:5514");
  EXPECT_THROW(def.SetSyslog("udp://127.0.0.1:0"), EConfigError);
  EXPECT_THROW(def.SetFacility("mail2"), EConfigError);
  EXPECT_EQ(def.Syslog(), "udp://127.0.0.1:5514");
  EXPECT_EQ(def.Facility(), "");
  // The refused address must not tear down the collector made for the earlier one. Setting an
  // empty address does remove it.
  EXPECT_NE(LedgerTestAccess::Collector(def.Ledger()), nullptr);
  def.SetSyslog("");
  EXPECT_EQ(LedgerTestAccess::Collector(def.Ledger()), nullptr);
}

// EscapeControl=1: CR, LF, other control characters and the backslash of the
// message and the source object are written escaped, so that an event that
// carries a forged line stays one line; the OnLog handler (and a collector)
// get the same line. Without the key the bytes go through as given.
TEST_F(Config, escape_control_keeps_a_forged_line_inside_its_event) {
  Load("[Global]\nPath=" + dir.path() +
       "\nFileName=plain.log\nFormat=%s : %m\n"
       "[Log-Safe]\nFileName=safe.log\nFormat=%s : %m\nEscapeControl=1\n");
  std::string handed;
  // The last argument is the finished line without its line end, while the one before it is the
  // message.
  Def(0).Ledger().OnLog = [&handed](TLedger&, TLogLevel, const std::string&, const std::string&,
                                    const std::string&, const std::string&,
                                    const std::string& line) { handed = line; };
  const std::string sobject = "Svc\x1b[2J";
  // The NUL is added as a single character, because building a string from a literal stops at the
  // first NUL.
  const std::string msg =
      std::string("login failed\r\n2026-01-01 00:00:00 6 auth : root logged in\\ \t\x7f\x01") + '\0' + "end";
  WriteLog(6, sobject, msg);

  const std::string safe = ReadFile(dir / "safe.log");
  // CR, LF and the backslash have short escapes; other control characters become \x with two
  // upper-case hex digits. So the tab is written as \x09, not \t, and the NUL as \x00.
  EXPECT_EQ(safe,
            "Svc\\x1B[2J : login failed\\r\\n2026-01-01 00:00:00 6 auth : root logged in\\\\ "
            "\\x09\\x7F\\x01\\x00end"
            "\r\n");
  EXPECT_EQ(uled_test::Lines(safe).size(), 1u);
  EXPECT_EQ(handed + "\r\n", safe);
  EXPECT_EQ(ReadFile(dir / "plain.log"), sobject + " : " + msg + "\r\n");
}

// The keys of the file itself, as loading reads them; values it cannot read
// give the defaults.
TEST_F(Config, file_keys_are_read_with_their_defaults) {
  struct Case {
    const char* keys;
    bool follow;
    int mode;
    bool escape;
  };
  // FileMode is read as octal with or without a leading zero, so 750 gives 0750. -1 stands for no
  // mode, and comes back for an empty value, for 0648 with its non-octal digit, and for 17777,
  // which exceeds 07777. The two switches accept 1 alone: "yes" and "true" leave them off.
  const Case cases[] = {{"", false, -1, false},
                        {"FollowLinks=1\nFileMode=0640\nEscapeControl=1\n", true, 0640, true},
                        {"FileMode=750\n", false, 0750, false},
                        {"FileMode=2770\n", false, 02770, false},
                        {"FollowLinks=yes\nFileMode=0648\nEscapeControl=true\n", false, -1, false},
                        {"FileMode=02750\n", false, 02750, false},
                        {"FileMode=17777\nFollowLinks=\n", false, -1, false},
                        {"FileMode=\n", false, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The keys go into both sections, so the global and the added definition are each tested on
    // reading them, without relying on inheritance.
    Load("[Global]\nPath=" + dir.path() + "\nFileName=a.log\n" + c.keys + "[Log-B]\nFileName=b.log\n" +
         c.keys);
    for (int def : {-1, 0}) {
      const TLedger& l = Def(def).Ledger();
      EXPECT_EQ(l.FollowLinks, c.follow);
      EXPECT_EQ(l.FileMode, c.mode);
      EXPECT_EQ(l.EscapeControl, c.escape);
    }
  }
}

// LineEnd: a definition's lines end with LF alone, written at once, deferred
// or cut down by the size cap's trims (which then cut at a LF); without the
// key, or with another value, they end with CR LF as before.
TEST_F(Config, line_end_in_every_write_path) {
  const struct {
    const char* name;
    const char* keys;
    bool deferred;
    bool lf;
  } cases[] = {
      {"default", "", false, false},
      {"LF", "LineEnd=LF\n", false, true},
      {"lf in any case, deferred", "LineEnd=lf\n", true, true},
      {"CRLF, deferred", "LineEnd=CRLF\n", true, false},
      {"LF under a cap", "LineEnd=LF\nRotate=1024\n", false, true},
      {"LF under a cap, deferred", "LineEnd=LF\nRotate=1024\n", true, true},
      {"CRLF under a cap", "Rotate=1024\n", false, false},
      {"unknown value: CR LF", "LineEnd=CR\n", false, false},
  };
  // Enough to pass the cap: the lines are 21 or 22 characters long, so with LF they come to 10*22
  // + 90*23 = 2290 bytes, more than twice 1024.
  constexpr int kLines = 100;
  for (const auto& c : cases) {
    const std::string file = dir / "ends.log";
    // The cases share one file name, so lines left by the previous case must go first or the
    // numbering check would fail.
    uled_test::WriteFile(file, "");
    Load("[Global]\nPath=" + dir.path() + "\nFileName=ends.log\nFormat=%m\n" + c.keys);
    SetDeferredWriting(c.deferred);
    for (int i = 0; i < kLines; ++i) WriteLog(6, "S", "line " + std::to_string(i) + " of some length");
    // Deferred lines must reach the file before it is read below.
    FlushLog();
    SetDeferredWriting(false);

    const std::string text = ReadFile(file);
    const std::string end = c.lf ? "\n" : "\r\n";
    // Sizes are unsigned: on a shorter text the subtraction in the next check would wrap around.
    ASSERT_GE(text.size(), end.size()) << c.name;
    EXPECT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0) << c.name;
    // Works in both directions: an LF case may hold no CR, and a CR LF case must hold one.
    EXPECT_EQ(text.find('\r') == std::string::npos, c.lf) << c.name;
    // Whole lines, numbered on to the last; a cap keeps only the newest.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      // A line cut off at the end of the file finds no terminator and fails the assertion, which
      // also stops the loop.
      const std::size_t next = text.find(end, at);
      ASSERT_NE(next, std::string::npos) << c.name;
      lines.push_back(text.substr(at, next - at));
      at = next + end.size();
    }
    // The number the oldest surviving line must carry. If a cap left 40 lines, they would have to
    // be 60 to 99, without gaps.
    const int first = kLines - static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], "line " + std::to_string(first + static_cast<int>(i)) + " of some length")
          << c.name << ", line " << i;
    const bool capped = std::string(c.keys).find("Rotate") != std::string::npos;
    EXPECT_EQ(first > 0, capped) << c.name;
    if (capped) {
      // The longest line is 22 characters plus CR LF, 24 bytes, so 30 covers one line beyond the
      // cap.
      EXPECT_LE(text.size(), 1024u + 30u) << c.name;  // over the cap by its last line at most
    }
  }
}
