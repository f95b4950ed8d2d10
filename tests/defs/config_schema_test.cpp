// The table of configuration keys: every key in it is loaded from a file,
// checked clean by the checker and documented in docs/configuration.md's
// tables of keys, whose rows are the table's own documentation lines.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <uled/config_check.h>
#include <uled/deferred.h>
#include <uled/log_config.h>
#include <uled/log_def_list.h>
#include "defs/config_schema.h"
#include "test_support.h"

using namespace uled;
using uled_test::ReadFile;
using uled_test::TempDir;
using uled_test::WriteFile;

namespace {

// One row of a documentation table of keys.
struct DocRow {
  bool process;  // in the table of the keys that [Global] alone reads
  // Both texts are kept exactly as the document writes them, markup included, because they are
  // compared character by character with the table of keys.
  std::string default_text;
  // All that follows the second separator, so a " | " inside the meaning stays part of it.
  std::string meaning;
};

// The rows of the tables headed "Key | Default when absent | Meaning" in the
// configuration's documentation: the first is of the definitions' keys, the
// second of the process's. A row must name one key.
std::map<std::string, DocRow> DocumentedKeys(std::vector<std::string>& errors) {
  // Rows that cannot be read go into `errors` and are left out of the map, so that one bad row
  // does not stop the reading of the rest.
  std::map<std::string, DocRow> rows;
  std::istringstream doc(ReadFile(ULED_SOURCE_DIR "/docs/configuration.md"));
  // The number of headings seen so far: 1 while the rows of the first table are read, 2 in the
  // second. This alone decides the `process` flag of a row.
  int table = 0;
  bool in_table = false;
  for (std::string line; std::getline(doc, line);) {
    // The heading must match to the letter. Tables with other headings are passed over, as
    // `in_table` stays false for them.
    if (line == "| Key | Default when absent | Meaning |") {
      ++table;
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    // The rule under the heading is no row, but does not end the table either. rfind with position
    // 0 can match only at the start, so it tests for a prefix.
    if (line.rfind("|---", 0) == 0) continue;
    // The first line that is not of the form "| ... |" ends the table. The length test is needed
    // for "| |", which passes both other tests with its single blank: its size less 4 would wrap
    // around to a huge length below.
    if (line.rfind("| ", 0) != 0 || line.size() < 4 || line.compare(line.size() - 2, 2, " |") != 0) {
      in_table = false;
      continue;
    }
    // Drops the outer "| " and " |": "| `Path` | none | Where |" becomes "`Path` | none | Where".
    const std::string cells = line.substr(2, line.size() - 4);
    const std::size_t first = cells.find(" | ");
    // The search goes on behind the first separator, which is three characters long. If there was
    // no first one, `second` becomes npos too, so the single test below covers both and npos + 3
    // is never computed.
    const std::size_t second = first == std::string::npos ? first : cells.find(" | ", first + 3);
    if (second == std::string::npos) {
      errors.push_back("a row without three cells: " + line);
      continue;
    }
    const std::string name = cells.substr(0, first);
    // The first backtick, comma or blank after the opening backtick must be the last character.
    // "`A`, `B`" begins and ends with a backtick, but has one at index 2 of 8 characters and is
    // refused.
    if (name.size() < 3 || name.front() != '`' || name.back() != '`' ||
        name.find_first_of("`, ", 1) != name.size() - 1) {
      errors.push_back("a row that names no single key: " + name);
      continue;
    }
    const std::string key = name.substr(1, name.size() - 2);
    // emplace keeps the row that is already there and reports false, so of two rows for a key the
    // first stays. In "`Path` | none | Where" the separators are at 6 and 13: the default is the 4
    // characters from 9, the meaning all from 16.
    if (!rows.emplace(key, DocRow{table == 2, cells.substr(first + 3, second - first - 3),
                                  cells.substr(second + 3)})
             .second)
      errors.push_back("key " + key + " has two rows");
  }
  // Also catches a heading that was reworded, whose table would otherwise be skipped without a
  // word. With a third table, the flag of its rows would be wrong.
  if (table != 2) errors.push_back("expected two tables of keys, found " + std::to_string(table));
  return rows;
}

// Compares in both directions: each key of the schema with its row, then each row with the schema.
TEST(ConfigSchema, TheDocumentationsTablesOfKeysAreTheSchemasRows) {
  std::vector<std::string> errors;
  const std::map<std::string, DocRow> documented = DocumentedKeys(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  std::set<std::string> in_schema;
  for (const defs::ConfigKey& key : defs::ConfigKeys()) {
    // Collected before the row is looked up, so that a key without a row is still known to the
    // second loop.
    in_schema.insert(key.name);
    const auto row = documented.find(key.name);
    if (row == documented.end()) {
      ADD_FAILURE() << key.name << " has no row in docs/configuration.md";
      // There is no row to compare, and `row` is the end iterator, which must not be dereferenced.
      continue;
    }
    EXPECT_EQ(row->second.process, key.scope == defs::KeyScope::kProcess)
        << key.name << " is in the wrong table (the keys of [Global] alone are the second)";
    // Compared verbatim: a change to the default or the meaning has to be made in the schema and
    // in the document alike.
    EXPECT_EQ(row->second.default_text, key.doc_default) << "the default of " << key.name;
    EXPECT_EQ(row->second.meaning, key.doc_meaning) << "the meaning of " << key.name;
  }
  // The other direction: a row left behind by a key that was removed or renamed.
  for (const auto& row : documented)
    EXPECT_EQ(in_schema.count(row.first), 1u)
        << "docs/configuration.md documents " << row.first << ", which the table of keys lacks";
}

// A key set in a configuration, and how a loaded definition shows it.
struct KeyCase {
  const char* key;
  std::string value;
  // Each of these lines carries its own line end, because the line of the key under test is
  // appended right behind them.
  std::string companions;  // other lines of the section, which the value needs to be checked clean
  // Reads the value back from the loaded definition. SignalFlush is a setting of the process, so
  // its function ignores the definition and asks for the setting itself.
  std::function<std::string(const TLogDef&)> observe;
  std::string expected;  // what `observe` gives with the key; something else without it
};

std::string Bool(bool b) { return b ? "1" : "0"; }

// Which events of a level, source, user and computer a definition takes.
std::string Takes(const TLogDef& d, TLogLevel level, const char* sobject, const char* user,
                  const char* computer) {
  // The filter cases join two of these answers: "10" means that the named one is taken and the
  // other refused, where a definition without the filter would give "11".
  return Bool(d.Accepts(level, sobject, user, computer));
}

TEST(ConfigSchema, EveryKeyLoadsIsCheckedCleanAndIsDocumented) {
  TempDir dir;
  const std::string tls_file = dir / "tls.pem";
  // An empty certificate frame, enough for the cases that only name a file: the values are read
  // back as paths, and no connection is opened here.
  WriteFile(tls_file, "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
  // Only a path: the test makes no socket there.
  const std::string socket = dir / "journal.sock";
  const std::string absolute_dir = platform::AbsolutePath(dir.path());
  // Values whose loaded form differs from the text show that they were really interpreted:
  // FileMode 0640 is octal, 6*64 + 4*8 = 416, and warn gives the number 4. Rotate has two cases,
  // one for a period and one for a size.
  const std::vector<KeyCase> cases = {
      {"Path", dir / "sub", "", [](const TLogDef& d) { return d.Path(); },
       platform::AbsolutePath(dir / "sub") + uled_test::kDelim},
      {"FileName", "named.log", "", [](const TLogDef& d) { return d.FileName(); }, "named.log"},
      {"Format", "%l|%m", "", [](const TLogDef& d) { return d.Format(); }, "%l|%m"},
      {"Rotate", "Weekly", "", [](const TLogDef& d) { return d.Rotate(); }, "Weekly"},
      {"Rotate", "1048576", "", [](const TLogDef& d) { return d.Rotate(); }, "1048576"},
      {"Levels", "ERR,warn", "", [](const TLogDef& d) { return d.Levels().CommaText(); }, "ERR,warn"},
      {"SObjects", "Billing", "",
       [](const TLogDef& d) { return Takes(d, 3, "Billing", "", "") + Takes(d, 3, "Other", "", ""); }, "10"},
      {"Users", "alice", "",
       [](const TLogDef& d) { return Takes(d, 3, "", "alice", "") + Takes(d, 3, "", "bob", ""); }, "10"},
      {"Computers", "web1", "",
       [](const TLogDef& d) { return Takes(d, 3, "", "", "web1") + Takes(d, 3, "", "", "web2"); }, "10"},
      {"KeepFiles", "5", "Rotate=Daily\n",
       [](const TLogDef& d) { return std::to_string(d.Ledger().KeepFiles); }, "5"},
      {"KeepArchives", "4", "Rotate=1048576\nArchiveTrimmed=1\n",
       [](const TLogDef& d) { return std::to_string(d.Ledger().KeepArchives); }, "4"},
      {"ArchiveTrimmed", "1", "Rotate=1048576\n",
       [](const TLogDef& d) { return Bool(d.Ledger().ArchiveTrimmed); }, "1"},
      {"Facility", "local3", "", [](const TLogDef& d) { return d.Facility(); }, "local3"},
      {"AppName", "shop", "", [](const TLogDef& d) { return d.AppName(); }, "shop"},
      {"TlsCaFile", tls_file, "", [](const TLogDef& d) { return d.TlsCaFile(); }, tls_file},
      {"TlsCertFile", tls_file, "", [](const TLogDef& d) { return d.TlsCertFile(); }, tls_file},
      {"TlsKeyFile", tls_file, "TlsCertFile=" + tls_file + "\n",
       [](const TLogDef& d) { return d.TlsKeyFile(); }, tls_file},
      {"Overflow", "drop", "", [](const TLogDef& d) { return d.Overflow(); }, "drop"},
      {"QueueLines", "100", "", [](const TLogDef& d) { return d.QueueLines(); }, "100"},
      {"QueueBytes", "65536", "", [](const TLogDef& d) { return d.QueueBytes(); }, "65536"},
      {"TlsCiphers", "ECDHE+AESGCM", "", [](const TLogDef& d) { return d.TlsCiphers(); }, "ECDHE+AESGCM"},
      {"MaxMessageSize", "4096", "Syslog=udp://127.0.0.1:5514\n",
       [](const TLogDef& d) { return d.MaxMessageSize(); }, "4096"},
      {"SignalFlush", "1", "", [](const TLogDef&) { return Bool(SignalFlush()); }, "1"},
      {"FollowLinks", "1", "", [](const TLogDef& d) { return Bool(d.Ledger().FollowLinks); }, "1"},
      {"FileMode", "0640", "", [](const TLogDef& d) { return std::to_string(d.Ledger().FileMode); }, "416"},
      {"EscapeControl", "1", "", [](const TLogDef& d) { return Bool(d.Ledger().EscapeControl); }, "1"},
      {"MaxLevel", "warn", "",
       [](const TLogDef& d) { return d.MaxLevel() + ":" + std::to_string(d.MaxLevelNumber()); }, "warn:4"},
      {"LineEnd", "LF", "", [](const TLogDef& d) { return Bool(d.Ledger().LineEndLF); }, "1"},
      {"RateLimit", "100/10", "", [](const TLogDef& d) { return d.RateLimit(); }, "100/10"},
      {"RateBurst", "3", "RateLimit=1/10\n", [](const TLogDef& d) { return d.RateBurst(); }, "3"},
      {"Layout", "json", "", [](const TLogDef& d) { return Bool(d.Ledger().JsonLayout); }, "1"},
      {"SdId", "meta@32473", "Syslog=udp://127.0.0.1:5514\n", [](const TLogDef& d) { return d.SdId(); },
       "meta@32473"},
      // With no Format, a definition that sends elsewhere renders the message alone.
      {"Journal", "1", "JournalSocket=" + socket + "\n",
       [](const TLogDef& d) { return d.Journal() + " " + d.Format(); }, "1 %m"},
      {"JournalSocket", socket, "Journal=1\n", [](const TLogDef& d) { return d.JournalSocket(); }, socket},
      {"Syslog", "udp://127.0.0.1:5514", "", [](const TLogDef& d) { return d.Syslog() + " " + d.Format(); },
       "udp://127.0.0.1:5514 %m"},
  };

  std::vector<std::string> errors;
  // Only the presence of a key is used here. What goes into `errors` is reported by the test
  // above.
  const std::map<std::string, DocRow> documented = DocumentedKeys(errors);
  std::set<std::string> tried;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const defs::ConfigKey* key = defs::FindConfigKey(c.key);
    // An ASSERT, because the pointer is dereferenced in the lines that follow.
    ASSERT_NE(key, nullptr) << "no such key";
    tried.insert(key->name);
    EXPECT_EQ(documented.count(key->name), 1u) << "not documented";
    const bool process = key->scope == defs::KeyScope::kProcess;
    // The key in [Global] for the process's keys, else in a Log- section
    // of its own: loaded without it, then with it.
    const std::string head = "[Global]\nPath=" + absolute_dir + "\n" + (process ? "" : "[Log-Probe]\n") +
                             (std::string(c.key) == "FileName" ? "" : "FileName=probe.log\n") + c.companions;
    const std::string with = head + c.key + "=" + c.value + "\n";
    const std::string file = dir / "logdef.ini";
    // The setting belongs to the process and not to a definition, so a value left from before
    // could make the reading without the key look like the one with it.
    SetSignalFlush(false);
    WriteFile(file, head);
    LoadLogConfig(file);
    const TLogDef& without_key = process ? *LogDefs->GlobalDef() : *LogDefs->Items(0);
    // Without this a case could pass with a key that does nothing, if the expected value were
    // simply the default.
    EXPECT_NE(c.observe(without_key), c.expected) << "the value is what the definition has without the key";

    WriteFile(file, with);
    LoadLogConfig(file);
    // Count leaves out [Global], hence 0 for a key of the process. It must hold before Items(0) is
    // read, and it shows that the second load did not add to the definitions of the first.
    ASSERT_EQ(LogDefs->Count(), process ? 0 : 1);
    // Fetched again and not carried over from the first load, since loading may put other objects
    // in the list.
    const TLogDef& loaded = process ? *LogDefs->GlobalDef() : *LogDefs->Items(0);
    EXPECT_EQ(c.observe(loaded), c.expected);

    // Any finding fails the case. This is why some cases bring companions: KeepFiles, for one,
    // draws a finding where the rotation is not by period.
    for (const ConfigFinding& f : CheckLogConfig(file)) ADD_FAILURE() << "finding: " << f.Text();
  }
  // Puts back the settings of the whole process, so that tests run later do not start with the
  // last case's definitions.
  SetSignalFlush(false);
  LogDefs->Reset();
  // Makes the list of cases complete: a key added to the schema fails here until it has a case
  // above.
  for (const defs::ConfigKey& key : defs::ConfigKeys())
    EXPECT_EQ(tried.count(key.name), 1u) << key.name << " is not tried";
}

}  // namespace
