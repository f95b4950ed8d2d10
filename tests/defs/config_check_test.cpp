// Checking a configuration file: each kind of mistake gives a finding at its
// line, a clean file gives none, and the file's own problems come with the
// system's reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <uled/config_check.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "test_support.h"

using uled::ConfigFinding;
using uled_test::TempDir;

namespace {

// One finding that a case must give, matched by its exact line and a piece of its message. The
// other fields of a finding are left to finding_fields_and_text below.
struct Expected {
  int line;
  const char* part;  // a part of the message
};

// A configuration as a string, with what the checker must say about it. An empty list means that
// the text must come out clean.
struct Case {
  const char* name;
  std::string text;
  // Needs one entry for each finding, even for two alike, since the loop below compares the counts
  // as well. "Levels=BOGUS,,", for example, has two entries for its two empty names.
  std::vector<Expected> findings;
};

// Puts each finding on an indented line of its own, for the failure messages. With no findings the
// result is empty.
std::string Describe(const std::vector<ConfigFinding>& found) {
  std::string s;
  for (const ConfigFinding& f : found) s += "  " + f.Text() + "\n";
  return s;
}

}  // namespace

TEST(config_check, each_kind_of_mistake) {
  TempDir dir;
  const std::string p = "Path=" + dir.path() + "\n";
  const Case cases[] = {
      {"clean",
       "[Global]\n" + p +
           "FileName=all.log\nRotate=Daily\nKeepFiles=7\nFormat=%t %L %l %m\nSignalFlush=1\n"
           "[Log-Errors]\nFileName=e.log\nLevels=err, "
           "crit\nRotate=1048576\nArchiveTrimmed=1\nKeepArchives=3\n"
           "[log-x]\nRotate=-1\n",
       {}},
      {"unknown key",
       "[Global]\n" + p + "Levle=ERR\nFileNam=x.log\nColour=red\n",
       {{3, "unknown key \"Levle\" is ignored; did you mean Levels?"},
        {4, "did you mean FileName?"},
        {5, "unknown key \"Colour\" is ignored"}}},
      // Of two keys equally near, the one the list of keys names first.
      {"unknown key near two keys",
       "[Global]\nJou=1\nJournalSock=/x\nMax=5\nTls=a\nSys=b\nQueue=9\nRate=1\n",
       {{2, "unknown key \"Jou\" is ignored; did you mean Journal?"},
        {3, "unknown key \"JournalSock\" is ignored; did you mean Journal?"},
        {4, "unknown key \"Max\" is ignored; did you mean MaxMessageSize?"},
        {5, "unknown key \"Tls\" is ignored; did you mean TlsCaFile?"},
        {6, "unknown key \"Sys\" is ignored; did you mean Syslog?"},
        {7, "unknown key \"Queue\" is ignored; did you mean QueueLines?"},
        {8, "unknown key \"Rate\" is ignored; did you mean RateLimit?"}}},
      {"level names",
       "[Global]\nLevels=ERROR,WARNING,INFO\n[Log-A]\nLevels=BOGUS,,\n",
       {{2, "unknown level name \"ERROR\" matches no event; did you mean ERR?"},
        {2, "\"WARNING\" matches no event; did you mean WARN?"},
        {4, "unknown level name \"BOGUS\""},
        {4, "an empty level name"},
        {4, "an empty level name"},
        {4, "this definition takes no event at all"}}},
      {"rotate",
       "[Global]\nRotate=Weekly\n[Log-A]\nRotate=Dayly\n[Log-B]\nRotate=10MB\n[Log-C]\n"
       "Rotate=99999999999\n[Log-D]\nRotate=-5\n[Log-E]\nRotate=Daily ; each day\n[Log-F]\nRotate=\n",
       {{4,
         "\"Dayly\" is neither None, Daily, Weekly, Monthly nor a size in bytes: it gives the rotation of "
         "[Global], Weekly, and no size cap; did you mean Daily?"},
        {6, "such as 10485760"},
        {8, "beyond the largest size cap, 2147483647 bytes"},
        {10, "is negative"},
        {12, "a \";\" after a value is part of the value"},
        {14, "an empty Rotate value"}}},
      {"sections",
       "Path=/tmp\n[Logs-Typo]\nFileName=x.log\n[Globl]\n[Global] ; main\nFileName=y.log\n",
       {{1, "before the first section header"},
        {2,
         "section [Logs-Typo] is ignored: only [Global] and sections whose names begin with \"Log-\" are "
         "read; did you mean Log-Typo?"},
        {4, "did you mean Global?"},
        {5, "this is no section header"}}},
      {"duplicates",
       "[Global]\nFileName=a.log\n[Log-A]\nFileName=x.log\nFileName=y.log\n[Global]\n" + p +
           "[Log-A]\nFileName=z.log\n",
       {{1, "section [Global] is given again at line 6, which wins"},
        {3, "section [Log-A] is given again at line 8: each adds a definition"}}},
      {"duplicate key",
       "[Global]\n" + p + "FileName=a.log\nFileName=b.log\n",
       {{3, "key FileName is given again at line 4 of this section, which wins: this line is ignored"}}},
      {"byte-order mark",
       "\xEF\xBB\xBF[Global]\n" + p + "FileName=a.log\n",
       {{1, "byte-order mark"},
        {2, "the byte-order mark hides the header"},
        {3, "before the first section"}}},
      {"new keys",
       "[Global]\n" + p + "FileName=a.log\nKeepFiles=3\nArchiveTrimmed=yes\nKeepArchives=many\n",
       {{4, "KeepFiles applies only to a definition with Daily, Weekly or Monthly rotation"},
        {5, "ArchiveTrimmed must be 0 or 1"},
        {6, "KeepArchives must be a whole number"}}},
      {"signal flush",
       "[Global]\n" + p + "FileName=a.log\nSignalFlush=yes\n[Log-A]\nFileName=b.log\nSignalFlush=1\n",
       {{4, "SignalFlush must be 0 or 1"}, {7, "SignalFlush is a key of [Global]"}}},
      {"line end",
       "[Global]\n" + p + "FileName=a.log\nLineEnd=lf\n[Log-A]\nLineEnd=CRLF\n[Log-B]\nLineEnd=\\n\n",
       {{8, "LineEnd must be LF or CRLF: \"\\n\" gives CR LF"}}},
      {"collector keys",
       "[Global]\n" + p +
           "FileName=a.log\n[Log-Net]\nSyslog=tcp://127.0.0.1:514\nFacility=local3\n"
           "AppName=shop\n[Log-Bad]\nSyslog=tcp://h:99999\n[Log-Fac]\nSyslog=udp://"
           "127.0.0.1\nFacility=lokal3\n",
       {{9, "Syslog value \"tcp://h:99999\" is not valid"}, {12, "Facility value \"lokal3\" is not valid"}}},
      {"collector message size",
       "[Global]\n" + p + "FileName=a.log\n[Log-Net]\nSyslog=tls://127.0.0.1\nTlsCiphers=ECDHE+AESGCM\n"
           "MaxMessageSize=64000\n[Log-Big]\nSyslog=tcp://h\nMaxMessageSize=8k\n[Log-Typo]\nSyslog=tcp://h\n"
           "MaxMesageSize=9000\n",
       {{10, "MaxMessageSize value \"8k\" is not valid"}, {13, "MaxMessageSize"}}},
#ifndef _WIN32  // no TLS in the Windows build: any cipher list is kept there
      {"collector cipher list",
       "[Global]\n" + p + "FileName=a.log\n[Log-Weak]\nSyslog=tls://h\nTlsCiphers=NO-SUCH-CIPHER\n",
       {{6, "TlsCiphers value \"NO-SUCH-CIPHER\" is not valid"}}},
#endif
      {"thresholds",
       "[Global]\nLevels=WARN\n[Log-A]\nLevels=emerg\n[Log-B]\nLevels=err\nMaxLevel=CRIT\n[Log-C]\n"
       "MaxLevel=WARNING\n[Log-D]\nMaxLevel=4\nLevels=ERR,WARN\n[Log-E]\nMaxLevel=8\n[Log-F]\nLevels=info\n"
       "[Log-G]\nLevels=debug\n",
       {{2,
         "Levels=WARN takes WARN events only, not the more severe levels; for WARN and every more severe "
         "level write MaxLevel=WARN instead"},
        {9,
         "MaxLevel value \"WARNING\" is neither a level name nor a number from 0 to 7: it sets no "
         "threshold; did you mean WARN?"},
        {14, "MaxLevel value \"8\" is neither"},
        {16, "write MaxLevel=INFO instead"}}},
      {"flood limit",
       "[Global]\n" + p +
           "FileName=a.log\nRateLimit=100/10\nRateBurst=500\n[Log-A]\nRateLimit=100 per 10\n[Log-B]\n"
           "RateLimit=0/10\nRateBurst=-3\n[Log-C]\nRateBurst=5\n[Log-D]\nRateLimit=5/0\n[Log-E]\nRateLimit=\n"
           "RateBurst=\n[Log-F]\nRateLimit= 20 / 1 \nRateBurst=2147483648\n",
       {{7, "RateLimit must be EVENTS/SECONDS, two whole numbers above 0 such as 100/10: \"100 per 10\" sets no "
            "limit"},
        {9, "RateLimit must be EVENTS/SECONDS, two whole numbers above 0 such as 100/10: \"0/10\" sets no limit"},
        {10, "RateBurst must be a whole number of events above 0: \"-3\" gives a burst of RateLimit's EVENTS"},
        {12, "RateBurst applies only with a valid RateLimit: it is ignored here"},
        {14, "\"5/0\" sets no limit"},
        {20, "RateBurst must be a whole number of events above 0: \"2147483648\""}}},
      {"pattern",
       "[Global]\nFormat=%t %q %m %\n",
       {{2, "pattern code %q is unknown"}, {2, "a \"%\" at the end"}}},
  };
  // The checks in this loop are EXPECTs, so one failing case does not hide the others. The case's
  // name goes into each message, as nothing else tells which text was being checked.
  for (const Case& c : cases) {
    // The text is passed directly, so "app.ini" is only the name that the findings carry; the test
    // writes no such file.
    const std::vector<ConfigFinding> found = uled::CheckLogConfigText(c.text, "app.ini");
    // The loop below only looks for the findings that are expected. This count is what catches one
    // too many, and it is the whole check for "clean", whose list is empty.
    EXPECT_EQ(found.size(), c.findings.size()) << c.name << "\n" << Describe(found);
    for (const Expected& e : c.findings) {
      bool seen = false;
      for (const ConfigFinding& f : found)
        seen = seen || (f.line == e.line && f.message.find(e.part) != std::string::npos);
      // Prints the findings that did come, so that a message with changed wording can be told from
      // one that is missing.
      EXPECT_TRUE(seen) << c.name << ": no finding at line " << e.line << " with '" << e.part << "' in\n"
                        << Describe(found);
    }
  }
}

// Checks a single finding field by field, and then the one-line form that Text() builds from the
// fields.
TEST(config_check, finding_fields_and_text) {
  const std::vector<ConfigFinding> found =
      uled::CheckLogConfigText("; comment\n[Log-A]\n  Levle = ERR \n", "/etc/app/logdef.ini");
  // An ASSERT, because found[0] is read below and an empty result would make that undefined.
  ASSERT_EQ(found.size(), 1u) << Describe(found);
  EXPECT_EQ(found[0].file, "/etc/app/logdef.ini");
  EXPECT_EQ(found[0].line, 3);
  // The section's name comes without its brackets.
  EXPECT_EQ(found[0].section, "Log-A");
  // The key as the file spells it, not the one that the checker would suggest in its place.
  EXPECT_EQ(found[0].key, "Levle");
  EXPECT_EQ(found[0].value, "ERR");
  // The form is file:line: message. The message is taken from the finding itself, so its wording
  // can change without breaking this test.
  EXPECT_EQ(found[0].Text(), "/etc/app/logdef.ini:3: " + found[0].message);
}

// Two log files that cannot be opened, each for its own reason, and one whose directories are
// merely not there yet, which is no mistake.
TEST(config_check, log_file_that_cannot_be_written) {
  TempDir dir;
  // A regular file where [Log-A] needs a directory: a path that goes on below it fails with
  // ENOTDIR.
  uled_test::WriteFile(dir / "file", "x");
  // A directory that bears the name of the log file of [Global], so that opening it for writing
  // fails with EISDIR.
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "taken.log"));
  // The lines are [Global] 1, Path 2, FileName 3, [Log-A] 4, Path 5, FileName 6, [Log-B] 7 and
  // FileName 8. The findings are expected at 2 and 5, so at the Path line of a definition and not
  // at its FileName.
  const std::string ini = "[Global]\nPath=" + dir.path() +
                          "\nFileName=taken.log\n[Log-A]\nPath=" + (dir / "file") +
                          "/sub\nFileName=a.log\n[Log-B]\nFileName=new/deep/b.log\n";
  const std::vector<ConfigFinding> found = uled::CheckLogConfigText(ini, "app.ini");
  // Two findings for three definitions: none for [Log-B], although new/deep does not exist.
  ASSERT_EQ(found.size(), 2u) << Describe(found);
  EXPECT_EQ(found[0].Text(), "app.ini:2: log file " + (dir / "taken.log") +
                                 " cannot be created or written: " + uled_test::SystemReason(EISDIR, 267));
  EXPECT_EQ(found[1].Text(),
            "app.ini:5: log file " + (dir / "file") + uled_test::kDelim + "sub" + uled_test::kDelim +
                "a.log cannot be created or written: " + uled_test::SystemReason(ENOTDIR, 267));
  // The probe of a missing directory leaves nothing behind.
  EXPECT_EQ(uled_test::ListDir(dir.path()), (std::vector<std::string>{"file", "taken.log"}));
}

// Problems of the configuration file itself: one that is missing, then a directory in its place,
// and last a good file as the counterpart.
TEST(config_check, file_that_cannot_be_read) {
  TempDir dir;
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "dir.ini"));
  const std::vector<ConfigFinding> missing = uled::CheckLogConfig(dir / "logdef.ini");
  ASSERT_EQ(missing.size(), 1u);
  // The / binds tighter than +, so the path is built first and the text is added to it. No line
  // number follows the file's name here, because the finding is about the file as a whole.
  EXPECT_EQ(missing[0].Text(), dir / "logdef.ini" + ": cannot read the configuration: " +
                                   uled_test::SystemReason(ENOENT, 2) + " (loading it changes nothing)");
  const std::vector<ConfigFinding> directory = uled::CheckLogConfig(dir / "dir.ini");
  ASSERT_EQ(directory.size(), 1u);
  EXPECT_NE(directory[0].message.find("it is a directory"), std::string::npos);
  // The same call on a readable file gives nothing, so the two findings above come from the files
  // and not from the call.
  uled_test::WriteFile(dir / "ok.ini", "[Global]\nPath=" + dir.path() + "\nFileName=a.log\n");
  EXPECT_TRUE(uled::CheckLogConfig(dir / "ok.ini").empty());
}

// Loads the keys instead of checking them, and reads the result in the ledgers of three
// definitions: valid values in the first two, invalid ones in [Log-C].
TEST(config_check, loading_reads_the_retention_keys) {
  TempDir dir;
  uled_test::WriteFile(dir / "app.ini",
                       "[Global]\nPath=" + dir.path() +
                           "\nFileName=a.log\nRotate=Daily\nKeepFiles=4\n[Log-B]\nFileName=b.log\n"
                           "Rotate=4096\nArchiveTrimmed=1\nKeepArchives=2\n[Log-C]\nFileName=c.log\n"
                           "ArchiveTrimmed=yes\nKeepFiles=x\n");
  uled::LoadLogConfig(dir / "app.ini");
  // Held while the references below point into the shared list, so that no other thread that takes
  // the lock can change the definitions in between.
  std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);
  // [Global] has a place of its own in the list. Items counts only the Log- sections, in the order
  // of the file, so [Log-B] is 0 and [Log-C] is 1.
  const uled::TLedger& a = uled::LogDefs->GlobalDef()->Ledger();
  const uled::TLedger& b = uled::LogDefs->Items(0)->Ledger();
  const uled::TLedger& c = uled::LogDefs->Items(1)->Ledger();
  EXPECT_EQ(a.KeepFiles, 4);
  // The key is absent from [Global], so this is the default.
  EXPECT_FALSE(a.ArchiveTrimmed);
  EXPECT_TRUE(b.ArchiveTrimmed);
  EXPECT_EQ(b.KeepArchives, 2);
  EXPECT_FALSE(c.ArchiveTrimmed);  // only "1" switches archives on
  // KeepFiles=x is no number and leaves 0, without the load failing.
  EXPECT_EQ(c.KeepFiles, 0);
  // The list belongs to the whole program, so these definitions would otherwise still be in force
  // for the tests that follow. The references a, b and c must not be used after this.
  uled::LogDefs->Reset();
}
