// The checks of a configuration file: the file is parsed as LoadLogConfig
// parses it, and each line that the load would ignore, or read otherwise
// than it seems to say, gives a finding.
#include <uled/config_check.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <uled/ledger.h>
#include <uled/log_def.h>
#include "defs/rate_limit.h"
#include "output/syslog/collector_keys.h"
#include "text/ascii.h"
#include "text/comma_text.h"
#include "text/ini_reader.h"
#include "text/int_text.h"
#include "platform/platform.h"

namespace uled {

std::string ConfigFinding::Text() const {
  return line > 0 ? file + ':' + std::to_string(line) + ": " + message : file + ": " + message;
}

namespace {

using Line = IniFile::Line;

const char* const kKeys[] = {"Path",           "FileName",       "Format",      "Rotate",      "Levels",
                             "SObjects",       "Users",          "Computers",   "KeepFiles",   "KeepArchives",
                             "ArchiveTrimmed", "Syslog",         "Facility",    "AppName",     "TlsCaFile",
                             "TlsCertFile",    "TlsKeyFile",     "Overflow",    "QueueLines",  "QueueBytes",
                             "TlsCiphers",     "MaxMessageSize", "SignalFlush", "FollowLinks", "FileMode",
                             "EscapeControl",  "MaxLevel",       "LineEnd",     "RateLimit",   "RateBurst",
                             "Layout",         "SdId",           "Journal",     "JournalSocket"};
const char* const kModes[] = {"None", "Daily", "Weekly", "Monthly"};

// Edits (insertions, deletions, substitutions, swaps of neighbours) that
// turn `a` into `b`, ignoring ASCII case.
std::size_t EditDistance(const std::string& a_text, const std::string& b_text) {
  const std::string a = UpperAscii(a_text), b = UpperAscii(b_text);
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The candidate closest to `word` when one is close enough to be a likely
// slip: at most one edit in short words, two in longer ones, or one word
// the start of the other ("WARNING" for "WARN").
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t best_distance = 3;
  const std::string upper = UpperAscii(word);
  for (const std::string& c : candidates) {
    const std::string cu = UpperAscii(c);
    std::size_t d = EditDistance(word, c);
    const std::size_t shorter = std::min(upper.size(), cu.size());
    if (shorter >= 3 && upper.compare(0, shorter, cu, 0, shorter) == 0) d = std::min<std::size_t>(d, 1);
    const std::size_t allowed = std::min(upper.size(), cu.size()) <= 4 ? 1 : 2;
    if (d <= allowed && d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

std::string Quoted(const std::string& s) { return '"' + s + '"'; }

std::string DidYouMean(const std::string& nearest) {
  return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
}

bool IsLogSection(const std::string& name) {
  return name.size() >= 4 && EqualsNoCase(std::string_view(name).substr(0, 4), "LOG-");
}

// What a Rotate value gives: a mode word, a size cap, or nothing readable.
struct RotateValue {
  std::optional<TRotateMode> mode;  // set for a mode word and for a cap
  std::optional<std::int32_t> number;
};

RotateValue ReadRotate(const std::string& value) {
  RotateValue r;
  for (int i = 0; i < 4; ++i)
    if (EqualsNoCase(value, kModes[i])) r.mode = static_cast<TRotateMode>(i);
  if (r.mode) return r;
  r.number = ParseInt32(value);
  if (r.number && *r.number >= 0) r.mode = rmSize;
  return r;
}

const char* ModeName(TRotateMode mode) { return mode == rmSize ? "size cap" : kModes[mode]; }

// A value made of decimal digits only (with a sign), whatever its size.
bool AllDigits(const std::string& v) {
  std::size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  if (i >= v.size()) return false;
  for (; i < v.size(); ++i)
    if (v[i] < '0' || v[i] > '9') return false;
  return true;
}

// One definition as the load would make it, with the lines its keys come
// from.
struct Definition {
  std::size_t section;                      // the occurrence whose keys it reads
  int header_line;                          // the line of the section that adds it
  std::map<std::string, const Line*> keys;  // upper-cased key: its winning line
};

class Checker {
 public:
  Checker(const std::string& text, std::string file) : file_(std::move(file)), ini_(IniFile::Parse(text)) {
    CheckEncoding(text);
    CollectSections();
    for (const Line& l : ini_.Lines()) CheckLine(l);
    CheckDefinitions();
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ConfigFinding& a, const ConfigFinding& b) { return a.line < b.line; });
  }
  std::vector<ConfigFinding> Take() { return std::move(findings_); }

 private:
  void Add(int line, std::string section, std::string key, std::string value, std::string message) {
    findings_.push_back(
        ConfigFinding{file_, line, std::move(section), std::move(key), std::move(value), std::move(message)});
  }
  void AddAt(const Line& l, std::string message) {
    Add(l.number, SectionName(l.section), l.kind == Line::Kind::kKey ? l.name : std::string(),
        l.kind == Line::Kind::kKey ? l.value : l.text, std::move(message));
  }
  std::string SectionName(std::size_t index) const {
    return index < section_names_.size() ? section_names_[index] : std::string();
  }

  void CheckEncoding(const std::string& text) {
    const auto starts = [&text](const char* bytes) {
      return text.compare(0, std::char_traits<char>::length(bytes), bytes) == 0;
    };
    if (starts("\xEF\xBB\xBF")) {
      bom_ = true;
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
      utf16_ = true;
    }
    if (ini_.NulLine() > 0 && !utf16_)
      Add(ini_.NulLine(), "", "", "", "a NUL character ends the text here: nothing after it is read");
  }

  void CollectSections() {
    for (const Line& l : ini_.Lines())
      if (l.kind == Line::Kind::kSection) {
        section_names_.push_back(l.name);
        section_lines_.push_back(l.number);
      }
    // The occurrence that every lookup under a name reads: the last one.
    for (std::size_t i = 0; i < section_names_.size(); ++i) last_[UpperAscii(section_names_[i])] = i;
  }

  bool Effective(std::size_t section) const {
    if (section >= section_names_.size()) return false;
    const std::string& name = section_names_[section];
    return (EqualsNoCase(name, "Global") || IsLogSection(name)) && last_.at(UpperAscii(name)) == section;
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
        if (Effective(l.section)) CheckKey(l);
        break;
    }
  }

  void CheckSection(const Line& l) {
    const std::string& name = l.name;
    const bool global = EqualsNoCase(name, "Global");
    if (!global && !IsLogSection(name)) {
      std::string hint;
      const std::size_t sep = name.find_first_of("-_ .");
      if (EqualsNoCase(name, "Log") ||
          (sep != std::string::npos && EditDistance(name.substr(0, sep), "Log") <= 1))
        hint = "; did you mean Log-" +
               (sep == std::string::npos ? std::string("NAME") : name.substr(sep + 1)) + "?";
      else if (EditDistance(name, "Global") <= 2)
        hint = "; did you mean Global?";
      AddAt(l, "section [" + name +
                   "] is ignored: only [Global] and sections whose names begin with \"Log-\" are read" +
                   hint);
      return;
    }
    const std::size_t last = last_.at(UpperAscii(name));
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

  void CheckKey(const Line& l) {
    // A later line of the same key in the same section wins.
    for (const Line& other : ini_.Lines())
      if (other.kind == Line::Kind::kKey && other.section == l.section && other.number > l.number &&
          EqualsNoCase(other.name, l.name)) {
        AddAt(l, "key " + l.name + " is given again at line " + std::to_string(other.number) +
                     " of this section, which wins: this line is ignored");
        return;
      }
    const std::string key = UpperAscii(l.name);
    const bool known =
        std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == UpperAscii(k); });
    if (!known) {
      AddAt(l, "unknown key " + Quoted(l.name) + " is ignored" +
                   DidYouMean(Nearest(l.name, std::vector<std::string>(std::begin(kKeys), std::end(kKeys)))));
      return;
    }
    if (key == "LEVELS") CheckLevels(l);
    if (key == "MAXLEVEL") CheckMaxLevel(l);
    if (key == "ROTATE") CheckRotate(l);
    if (key == "FORMAT") CheckFormat(l);
    if (key == "KEEPFILES" || key == "KEEPARCHIVES") {
      const auto n = ParseInt32(l.value);
      if (!n || *n < 0)
        AddAt(l, l.name + " must be a whole number of files, 0 or more (0 keeps them all): " +
                     Quoted(l.value) + " keeps them all");
    }
    if (key == "LAYOUT" && !EqualsNoCase(l.value, "json") && !EqualsNoCase(l.value, "pattern"))
      AddAt(l, "Layout must be json or pattern: " + Quoted(l.value) + " gives the pattern's lines");
    if (key == "LINEEND" && !EqualsNoCase(l.value, "LF") && !EqualsNoCase(l.value, "CRLF"))
      AddAt(l, "LineEnd must be LF or CRLF: " + Quoted(l.value) + " gives CR LF");
    if (key == "ARCHIVETRIMMED" && l.value != "0" && l.value != "1")
      AddAt(l, "ArchiveTrimmed must be 0 or 1: " + Quoted(l.value) + " reads as 0, no archives");
    if (key == "SIGNALFLUSH") {
      if (!EqualsNoCase(SectionName(l.section), "Global"))
        AddAt(l, "SignalFlush is a key of [Global], for the whole process: here it is ignored");
      else if (l.value != "0" && l.value != "1")
        AddAt(l, "SignalFlush must be 0 or 1: " + Quoted(l.value) + " reads as 0, no flush at a stop signal");
    }
    if (key == "FOLLOWLINKS" && l.value != "0" && l.value != "1")
      AddAt(l, "FollowLinks must be 0 or 1: " + Quoted(l.value) + " reads as 0, symbolic links refused");
    if (key == "ESCAPECONTROL" && l.value != "0" && l.value != "1")
      AddAt(l,
            "EscapeControl must be 0 or 1: " + Quoted(l.value) + " reads as 0, control characters as given");
    if (key == "RATELIMIT" && !l.value.empty() && !ParseRateLimit(l.value))
      AddAt(l, "RateLimit must be EVENTS/SECONDS, two whole numbers above 0 such as 100/10: " +
                   Quoted(l.value) + " sets no limit");
    if (key == "RATEBURST" && !l.value.empty() && !ParseRateBurst(l.value))
      AddAt(l, "RateBurst must be a whole number of events above 0: " + Quoted(l.value) +
                   " gives a burst of RateLimit's EVENTS");
    if (key == "FILEMODE" && !ParseFileMode(l.value))
      AddAt(l, "FileMode must be an octal mode such as 0640: " + Quoted(l.value) +
                   " gives the default, 0666 less the umask");
  }

  void CheckLevels(const Line& l) {
    std::vector<std::string> names;
    for (const char* n : LevelNames) names.emplace_back(n);
    std::size_t unknown = 0;
    const std::vector<std::string> items = SplitCommaText(l.value);
    for (const std::string& item : items) {
      if (std::any_of(names.begin(), names.end(),
                      [&](const std::string& n) { return EqualsNoCase(n, item); }))
        continue;
      ++unknown;
      if (item.empty())
        AddAt(l, "an empty level name (two commas in a row, or a comma at the end) matches no event");
      else
        AddAt(l, "unknown level name " + Quoted(item) + " matches no event" +
                     DidYouMean(Nearest(item, names)) +
                     " (the names are EMERG, ALERT, CRIT, ERR, WARN, NOTICE, INFO, DEBUG)");
    }
    if (!items.empty() && unknown == items.size())
      AddAt(l, "no name in Levels is a level name: this definition takes no event at all");
    // One name alone takes that level only, which readers used to a
    // threshold easily take for "this level and the more severe ones". EMERG
    // alone is both; DEBUG alone is a file of debug events (as a threshold
    // it would be no filter at all); a section that sets MaxLevel knows the
    // difference.
    if (items.size() == 1 && unknown == 0 && !EqualsNoCase(items[0], "EMERG") &&
        !EqualsNoCase(items[0], "DEBUG") &&
        KeyLine(l.section, "MaxLevel") == nullptr) {
      const std::string name = UpperAscii(items[0]);
      AddAt(l, "Levels=" + items[0] + " takes " + name + " events only, not the more severe levels; for " +
                   name + " and every more severe level write MaxLevel=" + name + " instead");
    }
  }

  void CheckMaxLevel(const Line& l) {
    if (l.value.empty() || TLogDef::LevelNumber(l.value) >= 0) return;
    std::vector<std::string> names;
    for (const char* n : LevelNames) names.emplace_back(n);
    AddAt(l, "MaxLevel value " + Quoted(l.value) +
                 " is neither a level name nor a number from 0 to 7: it sets no threshold" +
                 DidYouMean(Nearest(l.value, names)));
  }

  void CheckRotate(const Line& l) {
    const RotateValue r = ReadRotate(l.value);
    if (r.mode) return;
    std::string what;
    std::string hint;
    if (l.value.empty()) {
      what = "an empty Rotate value";
    } else if (r.number && *r.number == -1) {
      return;  // the written form of "no size cap"
    } else if (r.number) {
      what = "Rotate value " + Quoted(l.value) + " is negative";
      hint = " (write None for neither)";
    } else if (AllDigits(l.value)) {
      what = "Rotate value " + Quoted(l.value) + " is beyond the largest size cap, 2147483647 bytes";
    } else {
      what =
          "Rotate value " + Quoted(l.value) + " is neither None, Daily, Weekly, Monthly nor a size in bytes";
      hint = DidYouMean(Nearest(l.value, std::vector<std::string>(std::begin(kModes), std::end(kModes))));
      if (l.value.find(';') != std::string::npos)
        hint = " (a \";\" after a value is part of the value: comments must be on a line of their own)";
      else if (l.value[0] >= '0' && l.value[0] <= '9')
        hint = " (a size cap is a whole number of bytes, such as 10485760 for 10 MiB)";
    }
    // What the definition is left with: Global's dated rotation in a Log-
    // section, else none.
    std::string effect = "no rotation and no size cap";
    if (IsLogSection(SectionName(l.section))) {
      const TRotateMode global = GlobalMode();
      if (global == rmDaily || global == rmWeekly || global == rmMonthly)
        effect = std::string("the rotation of [Global], ") + ModeName(global) + ", and no size cap";
    }
    AddAt(l, what + ": it gives " + effect + hint);
  }

  void CheckFormat(const Line& l) {
    const std::string& f = l.value;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (f[i] == '\\') {
        ++i;
        continue;
      }
      if (f[i] != '%') continue;
      if (i + 1 >= f.size()) {
        AddAt(l, "a \"%\" at the end of the pattern gives nothing (write \\% for a percent sign)");
        return;
      }
      const char code = f[++i];
      if (std::string("clLmsuxt").find(code) == std::string::npos) {
        AddAt(l,
              "pattern code %" + std::string(1, code) +
                  " is unknown and gives nothing (the codes are %t %l %L %s %c %u %m %x; \\% gives a percent "
                  "sign)");
      } else if (code == 't' && i + 2 < f.size() && f[i + 1] == '{' &&
                 f.find('}', i + 2) == std::string::npos) {
        AddAt(l, "the time format after %t{ has no closing \"}\": nothing after it is rendered");
        return;
      }
    }
  }

  // The winning line of `key` in occurrence `section`, or null.
  const Line* KeyLine(std::size_t section, const char* key) const {
    const Line* found = nullptr;
    for (const Line& l : ini_.Lines())
      if (l.kind == Line::Kind::kKey && l.section == section && EqualsNoCase(l.name, key)) found = &l;
    return found;
  }

  TRotateMode GlobalMode() const {
    const auto it = last_.find("GLOBAL");
    const Line* rotate = it == last_.end() ? nullptr : KeyLine(it->second, "Rotate");
    if (!rotate) return rmNone;
    const RotateValue r = ReadRotate(rotate->value);
    return r.mode ? *r.mode : rmNone;
  }

  void CheckDefinitions() {
    const auto global_it = last_.find("GLOBAL");
    const std::size_t global = global_it == last_.end() ? std::string::npos : global_it->second;
    const Line* global_path = global == std::string::npos ? nullptr : KeyLine(global, "Path");
    const std::string default_path = global_path ? global_path->value : platform::ExecutableDirectory();
    const TRotateMode global_mode = GlobalMode();
    std::set<std::string> probed;

    std::vector<std::size_t> defs;
    if (global != std::string::npos) defs.push_back(global);
    for (std::size_t i = 0; i < section_names_.size(); ++i)
      if (IsLogSection(section_names_[i]) && Effective(i)) defs.push_back(i);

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

      TRotateMode mode = is_global ? rmNone : (global_mode == rmSize ? rmNone : global_mode);
      if (rotate_line) {
        const RotateValue r = ReadRotate(rotate_line->value);
        if (r.mode) mode = *r.mode;
      } else if (!is_global) {
        mode = rmNone;  // an absent Rotate is "None"
      }
      const bool dated = mode == rmDaily || mode == rmWeekly || mode == rmMonthly;
      const bool archives = archive && archive->value == "1";

      if (keep_files && !dated && ParseInt32Or(keep_files->value, 0) > 0)
        AddAt(*keep_files,
              "KeepFiles applies only to a definition with Daily, Weekly or Monthly rotation: it is "
              "ignored here");
      if (archive && archives && mode != rmSize)
        AddAt(*archive,
              "ArchiveTrimmed applies only to a definition with a size cap (Rotate=BYTES): it is "
              "ignored here");
      if (keep_archives && ParseInt32Or(keep_archives->value, 0) > 0 && (!archives || mode != rmSize))
        AddAt(*keep_archives,
              "KeepArchives applies only to a definition with a size cap and ArchiveTrimmed=1: "
              "it is ignored here");

      const Line* burst = KeyLine(s, "RateBurst");
      const Line* limit = KeyLine(s, "RateLimit");
      if (burst && ParseRateBurst(burst->value) && (!limit || !ParseRateLimit(limit->value)))
        AddAt(*burst, "RateBurst applies only with a valid RateLimit: it is ignored here");

      // The collector keys are strict: a bad one makes loading fail.
      syslog::TCollectorKeys keys;
      for (const syslog::TCollectorKey& k : syslog::kCollectorKeys)
        if (const Line* line = KeyLine(s, k.name)) keys.*k.field = line->value;
      syslog::TSettings settings;
      std::string bad_key, why;
      if (!syslog::BuildSettings(keys, settings, bad_key, why)) {
        const Line* bad = KeyLine(s, bad_key.c_str());
        const std::string value = syslog::KeyValue(keys, bad_key);
        const std::string message = bad_key + " value " + Quoted(value) + " is not valid (" + why +
                                    "): loading this configuration fails and changes nothing";
        if (bad)
          AddAt(*bad, message);
        else
          Add(0, SectionName(s), bad_key, value, message);
      }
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

      if (!name_line || name_line->value.empty()) continue;
      if (path.empty()) {
        AddAt(path_line ? *path_line : *name_line,
              "Path is empty, so this definition writes no file, although FileName is " +
                  Quoted(name_line->value));
        continue;
      }
      // The file that the definition would write now.
      std::string dir = platform::AbsolutePath(path);
      if (dir.back() != platform::kPathDelim) dir += platform::kPathDelim;
      TLedger ledger(dir + name_line->value);
      ledger.SetRotate(mode == rmSize ? rmNone : mode);
      const std::string file = ledger.GetLogFileName(false);
      if (!probed.insert(file).second) continue;
      platform::LogFileRules rules;
      const Line* follow = KeyLine(s, "FollowLinks");
      rules.follow_links = follow && follow->value == "1";
      const platform::ErrorCode error = platform::ProbeWritable(file, rules);
      if (error != 0)
        AddAt(path_line ? *path_line : *name_line,
              "log file " + file + " cannot be created or written: " + platform::ErrorText(error));
    }
  }

  std::string file_;
  IniFile ini_;
  bool bom_ = false;
  bool bom_header_ = false;  // and line 1 would be a section header without it
  bool utf16_ = false;
  std::vector<std::string> section_names_;
  std::vector<int> section_lines_;
  std::map<std::string, std::size_t> last_;  // upper-cased section name: its last occurrence
  std::vector<ConfigFinding> findings_;
};

}  // namespace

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
