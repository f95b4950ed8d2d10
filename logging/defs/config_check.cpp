// The checks of a configuration file: the file is parsed as LoadLogConfig
// parses it, and each line that the load would ignore, or read otherwise
// than it seems to say, gives a finding.
#include <uled/config_check.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <uled/ledger.h>
#include <uled/log_def.h>
#include "defs/config_key_checks.h"
#include "defs/config_schema.h"
#include "defs/config_words.h"
#include "defs/rate_limit.h"
#include "output/syslog/collector_keys.h"
#include "text/ascii.h"
#include "text/ini_reader.h"
#include "text/int_text.h"
#include "text/nearest_word.h"
#include "platform/platform.h"

namespace uled {

std::string ConfigFinding::Text() const {
  return line > 0 ? file + ':' + std::to_string(line) + ": " + message : file + ": " + message;
}

namespace {

using Line = text::IniFile::Line;

// One definition as the load would make it, with the lines its keys come
// from.
struct Definition {
  std::size_t section;                      // the occurrence whose keys it reads
  int header_line;                          // the line of the section that adds it
  std::map<std::string, const Line*> keys;  // upper-cased key: its winning line
};

// Does all its work in the constructor and keeps the findings for Take. The steps depend on each
// other: CheckEncoding sets the flags that CheckLine reads, and CollectSections builds the section
// tables that Effective, CheckSection and CheckDefinitions look up. Line pointers handed around
// inside point into ini_, which is parsed once and must not change while they are in use.
class Checker {
 public:
  Checker(const std::string& text, std::string file) : file_(std::move(file)), ini_(text::IniFile::Parse(text)) {
    CheckEncoding(text);
    CollectSections();
    for (const Line& l : ini_.Lines()) CheckLine(l);
    CheckDefinitions();
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ConfigFinding& a, const ConfigFinding& b) { return a.line < b.line; });
  }
  // Moves the findings out, so a second call returns an empty list.
  std::vector<ConfigFinding> Take() { return std::move(findings_); }

 private:
  void Add(int line, std::string section, std::string key, std::string value, std::string message) {
    findings_.push_back(
        ConfigFinding{file_, line, std::move(section), std::move(key), std::move(value), std::move(message)});
  }
  // For a line that is not a key line, the key stays empty and the whole text of the line goes in
  // as the value.
  void AddAt(const Line& l, std::string message) {
    Add(l.number, SectionName(l.section), l.kind == Line::Kind::kKey ? l.name : std::string(),
        l.kind == Line::Kind::kKey ? l.value : l.text, std::move(message));
  }
  // An index that no header has gives an empty name, so callers need no range check of their own.
  std::string SectionName(std::size_t index) const {
    return index < section_names_.size() ? section_names_[index] : std::string();
  }

  // Works on the raw text, since the marks and the NUL have to be explained in terms of bytes that
  // the parsed lines no longer show as such.
  void CheckEncoding(const std::string& text) {
    // A text shorter than the mark compares as unequal, so no length check is needed.
    const auto starts = [&text](const char* bytes) {
      return text.compare(0, std::char_traits<char>::length(bytes), bytes) == 0;
    };
    if (starts("\xEF\xBB\xBF")) {
      bom_ = true;
      // The search cannot stop inside the mark, which holds no CR or LF, so eol - 3 never wraps.
      // With the mark, "[Global]" and CR LF, eol is 11 and the 8 characters after the mark are
      // taken. Without a line end, the rest of the text is the first line.
      const std::size_t eol = text.find_first_of("\r\n");
      const std::string first = text.substr(3, eol == std::string::npos ? std::string::npos : eol - 3);
      bom_header_ = !first.empty() && first[0] == '[';
      Add(1, "", "", first,
          "the file begins with a UTF-8 byte-order mark, which is read as part of line 1" +
              std::string(!first.empty() && first[0] == '['
                              ? ", so " + first + " is no section header and its keys are ignored"
                              : "") +
              ": save the file without the mark");
    } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
      Add(1, "", "", "",
          "the file is UTF-16 text, of which only the bytes before the first NUL are read: save it as 8-bit "
          "text without a byte-order mark");
      // UTF-16 stores plain ASCII characters with a NUL byte each, so the NUL finding below would
      // only repeat this one.
      utf16_ = true;
    }
    if (ini_.NulLine() > 0 && !utf16_)
      Add(ini_.NulLine(), "", "", "", "a NUL character ends the text here: nothing after it is read");
  }

  // Numbers the headers in file order, the same numbering that Line::section uses. Later entries
  // overwrite earlier ones in last_: for [Log-A], [Global], [log-a] it ends with LOG-A at 2 and
  // GLOBAL at 1.
  void CollectSections() {
    for (const Line& l : ini_.Lines())
      if (l.kind == Line::Kind::kSection) {
        section_names_.push_back(l.name);
        section_lines_.push_back(l.number);
      }
    // The occurrence that every lookup under a name reads: the last one.
    for (std::size_t i = 0; i < section_names_.size(); ++i) last_[text::UpperAscii(section_names_[i])] = i;
  }

  // True only for a section that is read at all and is the last of its name, compared without
  // case. The range test must come first; after it, at() cannot throw, because CollectSections
  // entered every name.
  bool Effective(std::size_t section) const {
    if (section >= section_names_.size()) return false;
    const std::string& name = section_names_[section];
    return (defs::IsGlobalSection(name) || defs::IsLogSection(name)) && last_.at(text::UpperAscii(name)) == section;
  }

  void CheckLine(const Line& l) {
    switch (l.kind) {
      case Line::Kind::kSection: CheckSection(l); break;
      case Line::Kind::kOutside:
        if (l.number == 1 && bom_) break;  // told with the byte-order mark
        AddAt(l, std::string("this line comes before the first section header and is ignored") +
                     (bom_header_ ? " (the byte-order mark hides the header of line 1)" : ""));
        break;
      case Line::Kind::kStray:
        if (l.text.front() == '[')
          AddAt(l,
                "this is no section header (a header must end with \"]\", a comment must be on a line of "
                "its own): the line is ignored");
        else
          AddAt(l, "this line is neither a key=value line nor a comment: it is ignored");
        break;
      case Line::Kind::kKey:
        // Keys of an ignored or superseded section are passed over: the finding at its header
        // already covers them.
        if (Effective(l.section)) CheckKey(l);
        break;
    }
  }

  void CheckSection(const Line& l) {
    const std::string& name = l.name;
    const bool global = defs::IsGlobalSection(name);
    if (!global && !defs::IsLogSection(name)) {
      std::string hint;
      // The hint takes the part before the first separator as a mistyped "Log". "Lg-Main" is one
      // edit away and suggests Log-Main, "Log_Main" suggests the same, and a bare "Log" suggests
      // Log-NAME. Other names are compared as a whole with "Global", so "Globl" suggests that.
      const std::size_t sep = name.find_first_of("-_ .");
      if (text::EqualsNoCase(name, "Log") ||
          (sep != std::string::npos && text::EditDistance(name.substr(0, sep), "Log") <= 1))
        hint = "; did you mean Log-" +
               (sep == std::string::npos ? std::string("NAME") : name.substr(sep + 1)) + "?";
      else if (text::EditDistance(name, "Global") <= 2)
        hint = "; did you mean Global?";
      AddAt(l, "section [" + name +
                   "] is ignored: only [Global] and sections whose names begin with \"Log-\" are read" +
                   hint);
      return;
    }
    const std::size_t last = last_.at(text::UpperAscii(name));
    if (last == l.section) return;
    const int winner = section_lines_[last];
    if (global)
      AddAt(l, "section [Global] is given again at line " + std::to_string(winner) +
                   ", which wins: the keys of this one are ignored");
    else
      AddAt(l,
            "section [" + name + "] is given again at line " + std::to_string(winner) +
                ": each adds a definition, but all of them read their keys from the last one, so its events "
                "are written twice and the keys of this one are ignored");
  }

  // A key line, as the key's own check sees it.
  class LineCheck final : public defs::KeyCheck {
   public:
    // Holds references to the checker and the line, so it must not outlive the CheckKey call that
    // makes it. The section name is a copy, because SectionName returns by value and Section() has
    // to hand out a reference.
    LineCheck(Checker& checker, const Line& line)
        : checker_(checker), line_(line), section_(checker.SectionName(line.section)) {}
    const std::string& Name() const override { return line_.name; }
    const std::string& Value() const override { return line_.value; }
    const std::string& Section() const override { return section_; }
    // Looks only in the same occurrence of the section, not in others of the same name.
    bool SectionHas(const char* key) const override { return checker_.KeyLine(line_.section, key) != nullptr; }
    TRotateMode GlobalRotation() const override { return checker_.GlobalMode(); }
    void Report(std::string message) override { checker_.AddAt(line_, std::move(message)); }

   private:
    Checker& checker_;
    const Line& line_;
    const std::string section_;
  };

  // The tests run from the broadest to the narrowest, and each one that reports ends the check. A
  // line thus gets one finding for being repeated, unknown or out of place, and its value is
  // checked only when none of these holds.
  void CheckKey(const Line& l) {
    // A later line of the same key in the same section wins.
    for (const Line& other : ini_.Lines())
      if (other.kind == Line::Kind::kKey && other.section == l.section && other.number > l.number &&
          text::EqualsNoCase(other.name, l.name)) {
        AddAt(l, "key " + l.name + " is given again at line " + std::to_string(other.number) +
                     " of this section, which wins: this line is ignored");
        return;
      }
    const defs::ConfigKey* key = defs::FindConfigKey(l.name);
    if (key == nullptr) {
      std::vector<std::string> names;
      for (const defs::ConfigKey& k : defs::ConfigKeys()) names.emplace_back(k.name);
      AddAt(l, "unknown key " + defs::Quoted(l.name) + " is ignored" + text::DidYouMean(text::NearestWord(l.name, names)));
      return;
    }
    // Process-wide keys are accepted in [Global] alone; the value is not looked at elsewhere,
    // since it has no effect there.
    if (key->scope == defs::KeyScope::kProcess && !defs::IsGlobalSection(SectionName(l.section))) {
      AddAt(l, std::string(key->name) + " is a key of [Global], for the whole process: here it is ignored");
      return;
    }
    // A key without a check function has nothing more to test at this point.
    if (key->check == nullptr) return;
    LineCheck check(*this, l);
    key->check(check);
  }

  // The winning line of `key` in occurrence `section`, or null.
  const Line* KeyLine(std::size_t section, const char* key) const {
    // The loop runs to the end without a break, so the last match stands, in line with the rule
    // that a later line of the same key wins.
    const Line* found = nullptr;
    for (const Line& l : ini_.Lines())
      if (l.kind == Line::Kind::kKey && l.section == section && text::EqualsNoCase(l.name, key)) found = &l;
    return found;
  }

  // The occurrence of [Global] that the load reads, or npos.
  std::size_t GlobalSection() const {
    const auto it = last_.find(text::UpperAscii(std::string(defs::kGlobalSection)));
    return it == last_.end() ? std::string::npos : it->second;
  }

  // Falls back to rmNone in three cases: no [Global], no Rotate in it, or a value that yields no
  // mode.
  TRotateMode GlobalMode() const {
    const std::size_t global = GlobalSection();
    const Line* rotate = global == std::string::npos ? nullptr : KeyLine(global, "Rotate");
    if (!rotate) return rmNone;
    const defs::RotateValue r = defs::ReadRotate(rotate->value);
    return r.mode ? *r.mode : rmNone;
  }

  // Checks what only shows when the keys of one definition are seen together: keys that have no
  // effect beside the others, collector settings that make the load fail, and a log file that
  // cannot be written. The last depends on the machine and account that run the check, not on the
  // text alone.
  void CheckDefinitions() {
    const std::size_t global = GlobalSection();
    const Line* global_path = global == std::string::npos ? nullptr : KeyLine(global, "Path");
    // The executable's directory stands in only when the Path key is absent. An empty Path in
    // [Global] is kept as empty and passes on to the definitions without a Path.
    const std::string default_path = global_path ? global_path->value : platform::ExecutableDirectory();
    const TRotateMode global_mode = GlobalMode();
    // Files already tried, so that definitions sharing one file cause a single probe and at most
    // one finding, placed at the first of them.
    std::set<std::string> probed;

    std::vector<std::size_t> defs;
    // [Global] comes first, then the other definitions in file order. Effective keeps one entry
    // per name, so repeated sections are not checked twice.
    if (global != std::string::npos) defs.push_back(global);
    for (std::size_t i = 0; i < section_names_.size(); ++i)
      if (defs::IsLogSection(section_names_[i]) && Effective(i)) defs.push_back(i);

    for (const std::size_t s : defs) {
      const bool is_global = s == global;
      const Line* path_line = KeyLine(s, "Path");
      const Line* name_line = KeyLine(s, "FileName");
      const Line* rotate_line = KeyLine(s, "Rotate");
      const Line* keep_files = KeyLine(s, "KeepFiles");
      const Line* keep_archives = KeyLine(s, "KeepArchives");
      const Line* archive = KeyLine(s, "ArchiveTrimmed");
      const std::string path =
          path_line ? path_line->value : (is_global ? platform::ExecutableDirectory() : default_path);

      // This starting mode survives only when Rotate is present but yields no mode. With Daily in
      // [Global], a Log section with an unreadable Rotate is treated as Daily, while one without
      // Rotate ends as rmNone. A size cap in [Global] is not carried over.
      TRotateMode mode = is_global ? rmNone : (global_mode == rmSize ? rmNone : global_mode);
      if (rotate_line) {
        const defs::RotateValue r = defs::ReadRotate(rotate_line->value);
        if (r.mode) mode = *r.mode;
      } else if (!is_global) {
        mode = rmNone;  // an absent Rotate is "None"
      }
      const bool dated = mode == rmDaily || mode == rmWeekly || mode == rmMonthly;
      const bool archives = archive && archive->value == "1";

      // A KeepFiles value that is zero, negative or no number asks for nothing, so it gives no
      // finding here.
      if (keep_files && !dated && text::ParseInt32Or(keep_files->value, 0) > 0)
        AddAt(*keep_files,
              "KeepFiles applies only to a definition with Daily, Weekly or Monthly rotation: it is "
              "ignored here");
      if (archive && archives && mode != rmSize)
        AddAt(*archive,
              "ArchiveTrimmed applies only to a definition with a size cap (Rotate=BYTES): it is "
              "ignored here");
      // Needs both conditions: a size cap without ArchiveTrimmed=1 is reported, and so is
      // ArchiveTrimmed=1 with another rotation.
      if (keep_archives && text::ParseInt32Or(keep_archives->value, 0) > 0 && (!archives || mode != rmSize))
        AddAt(*keep_archives,
              "KeepArchives applies only to a definition with a size cap and ArchiveTrimmed=1: "
              "it is ignored here");

      const Line* burst = KeyLine(s, "RateBurst");
      const Line* limit = KeyLine(s, "RateLimit");
      // Only a RateBurst that parses is reported here; an invalid RateLimit counts the same as a
      // missing one.
      if (burst && defs::ParseRateBurst(burst->value) && (!limit || !defs::ParseRateLimit(limit->value)))
        AddAt(*burst, "RateBurst applies only with a valid RateLimit: it is ignored here");

      // The collector keys are strict: a bad one makes loading fail.
      syslog::CollectorKeys keys;
      // Copies each collector key that the section has into its field through the table's member
      // pointer; absent keys keep the default of the struct.
      for (const syslog::CollectorKey& k : syslog::kCollectorKeys)
        if (const Line* line = KeyLine(s, k.name)) keys.*k.field = line->value;
      syslog::CollectorSettings settings;
      std::string bad_key, why;
      if (!syslog::BuildSettings(keys, settings, bad_key, why)) {
        const Line* bad = KeyLine(s, bad_key.c_str());
        const std::string value = syslog::KeyValue(keys, bad_key);
        const std::string message = bad_key + " value " + defs::Quoted(value) + " is not valid (" + why +
                                    "): loading this configuration fails and changes nothing";
        if (bad)
          AddAt(*bad, message);
        else
          Add(0, SectionName(s), bad_key, value, message);
      }
      // Exactly "1" turns the journal on; any other value leaves JournalSocket without effect. The
      // second branch needs the journal on and no Syslog value, because with one the listed keys
      // do have a use.
      if (keys.journal != "1") {
        if (const Line* socket = KeyLine(s, "JournalSocket"))
          AddAt(*socket, "JournalSocket applies only with Journal=1: it is ignored here");
      } else if (keys.syslog.empty()) {
        for (const char* key : {"MaxMessageSize", "SdId", "TlsCaFile", "TlsCertFile", "TlsKeyFile", "TlsCiphers"})
          if (const Line* line = KeyLine(s, key))
            AddAt(*line, std::string(key) + " applies only to a Syslog collector, not to the journal: it is "
                                            "ignored here");
      }
      if (!keys.syslog.empty() || keys.journal == "1") continue;  // lines go to the collector, not to a file

      // Without a FileName there is no file to probe. This test also ensures that name_line is set
      // for the findings below.
      if (!name_line || name_line->value.empty()) continue;
      if (path.empty()) {
        AddAt(path_line ? *path_line : *name_line,
              "Path is empty, so this definition writes no file, although FileName is " +
                  defs::Quoted(name_line->value));
        continue;
      }
      // The file that the definition would write now.
      std::string dir = platform::AbsolutePath(path);
      if (dir.back() != platform::kPathDelim) dir += platform::kPathDelim;
      // The ledger is made only to ask which name the rotation gives at this moment; a size cap is
      // passed as rmNone.
      TLedger ledger(dir + name_line->value);
      ledger.SetRotate(mode == rmSize ? rmNone : mode);
      const std::string file = ledger.GetLogFileName(false);
      if (!probed.insert(file).second) continue;
      platform::LogFileRules rules;
      const Line* follow = KeyLine(s, "FollowLinks");
      rules.follow_links = follow && follow->value == "1";
      // Probed with the definition's own link rule, as the result can depend on it: links are
      // followed only with FollowLinks=1. A result of 0 means that the file can be written.
      const platform::ErrorCode error = platform::ProbeWritable(file, rules);
      if (error != 0)
        AddAt(path_line ? *path_line : *name_line,
              "log file " + file + " cannot be created or written: " + platform::ErrorText(error));
    }
  }

  std::string file_;
  text::IniFile ini_;
  bool bom_ = false;
  bool bom_header_ = false;  // and line 1 would be a section header without it
  bool utf16_ = false;
  // Parallel to section_lines_: one entry per header, indexed by Line::section. Both must be
  // filled together.
  std::vector<std::string> section_names_;
  std::vector<int> section_lines_;
  std::map<std::string, std::size_t> last_;  // upper-cased section name: its last occurrence
  std::vector<ConfigFinding> findings_;
};

}  // namespace

// Opens no configuration file: file_name only labels the findings.
std::vector<ConfigFinding> CheckLogConfigText(const std::string& text, const std::string& file_name) {
  return Checker(text, file_name).Take();
}

std::vector<ConfigFinding> CheckLogConfig(const std::string& file_name) {
  const platform::EntryInfo entry = platform::LookupEntry(file_name.c_str());
  std::string text;
  std::string reason;
  if (file_name.empty()) {
    reason = "no file name";
  } else if (entry.found && entry.is_directory) {
    reason = "it is a directory";
  } else {
    platform::File file;
    // A failed read with no error code is taken to mean something other than a regular file, so
    // the message does not end in a meaningless error text.
    if (!file.Open(file_name.c_str(), platform::ShareMode::ReadShared))
      reason = platform::ErrorText(file.Error());
    else if (!file.ReadAll(text))
      reason = file.Error() != 0 ? platform::ErrorText(file.Error()) : "not a regular file";
  }
  if (!reason.empty())
    return {ConfigFinding{file_name, 0, "", "", "",
                          "cannot read the configuration: " + reason + " (loading it changes nothing)"}};
  return CheckLogConfigText(text, file_name);
}

}  // namespace uled
