/*
 * Compares the text of one configuration value with what the setters in the key table would do
 * with it, and words a finding for each mismatch. A check works only through the KeyCheck it is
 * given: it reads the value, may ask about the section or the rotation of [Global], and ends in no
 * Report call or more. Nothing is returned or changed, so the checks can run in any order. The
 * wording of each effect has to stay in step with the setter in config_schema.cpp, or the report
 * misleads. ReadRotate splits a value into a mode and a number, which CheckRotate then sorts into
 * cases.
 */
#include "defs/config_key_checks.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <uled/log_def.h>
#include "defs/config_words.h"
#include "defs/rate_limit.h"
#include "text/ascii.h"
#include "text/comma_text.h"
#include "text/int_text.h"
#include "text/nearest_word.h"

namespace uled::defs {

namespace {

// The enum value is the index into kRotateWords, so the two must keep the same order; the size cap
// is answered before the array is touched.
const char* ModeName(TRotateMode mode) { return mode == rmSize ? "size cap" : kRotateWords[mode]; }

// A value made of decimal digits only (with a sign), whatever its size.
bool AllDigits(const std::string& v) {
  std::size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  // Refuses both the empty value and a sign with nothing after it: for "-" the scan would start at
  // 1, which is already the size.
  if (i >= v.size()) return false;
  for (; i < v.size(); ++i)
    if (v[i] < '0' || v[i] > '9') return false;
  return true;
}

std::vector<std::string> LevelNameList() {
  std::vector<std::string> names;
  for (const char* n : LevelNames) names.emplace_back(n);
  return names;
}

// A switch that the load reads as on for "1" and as off for anything else.
void CheckSwitch(KeyCheck& c, const char* key, const char* off) {
  // The comparison is exact, so "true", "yes" and "01" are reported, and so is an empty value.
  if (c.Value() != "0" && c.Value() != "1")
    c.Report(std::string(key) + " must be 0 or 1: " + Quoted(c.Value()) + " reads as 0, " + off);
}

}  // namespace

// Three outcomes: "10485760" gives rmSize with the number, "-5" gives the number without a mode,
// and "abc" gives neither. A mode word returns before any number is parsed.
RotateValue ReadRotate(const std::string& value) {
  RotateValue r;
  r.mode = RotateWord(value);
  if (r.mode) return r;
  r.number = text::ParseInt32(value);
  // A negative number stays in `number` while the mode stays unset; CheckRotate needs that to tell
  // it from unreadable text. Zero counts as a size cap.
  if (r.number && *r.number >= 0) r.mode = rmSize;
  return r;
}

void CheckLevels(KeyCheck& c) {
  const std::vector<std::string> names = LevelNameList();
  std::size_t unknown = 0;
  const std::vector<std::string> items = text::SplitCommaText(c.Value());
  for (const std::string& item : items) {
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text::EqualsNoCase(n, item); }))
      continue;
    // Empty items count as unknown too, so that the comparison with items.size() below covers
    // "FOO," as well.
    ++unknown;
    if (item.empty())
      c.Report("an empty level name (two commas in a row, or a comma at the end) matches no event");
    else
      c.Report("unknown level name " + Quoted(item) + " matches no event" +
               text::DidYouMean(text::NearestWord(item, names)) +
               " (the names are EMERG, ALERT, CRIT, ERR, WARN, NOTICE, INFO, DEBUG)");
  }
  // Without the test for no items, 0 == 0 would report that nothing is taken, while an empty
  // Levels lets all events pass. "ERR,FOO" has one unknown of two and stops short of this finding.
  if (!items.empty() && unknown == items.size())
    c.Report("no name in Levels is a level name: this definition takes no event at all");
  // One name alone takes that level only, which readers used to a
  // threshold easily take for "this level and the more severe ones". EMERG
  // alone is both; DEBUG alone is a file of debug events (as a threshold
  // it would be no filter at all); a section that sets MaxLevel knows the
  // difference.
  if (items.size() == 1 && unknown == 0 && !text::EqualsNoCase(items[0], "EMERG") &&
      !text::EqualsNoCase(items[0], "DEBUG") && !c.SectionHas("MaxLevel")) {
    // The message quotes the item as written but names the level in capitals: "warn" leads to the
    // advice MaxLevel=WARN.
    const std::string name = text::UpperAscii(items[0]);
    c.Report("Levels=" + items[0] + " takes " + name + " events only, not the more severe levels; for " +
             name + " and every more severe level write MaxLevel=" + name + " instead");
  }
}

void CheckMaxLevel(KeyCheck& c) {
  const std::string& value = c.Value();
  // An empty value is a valid way to set no threshold, so it passes silently; LevelNumber answers
  // below 0 for text that is no level.
  if (value.empty() || TLogDef::LevelNumber(value) >= 0) return;
  c.Report("MaxLevel value " + Quoted(value) +
           " is neither a level name nor a number from 0 to 7: it sets no threshold" +
           text::DidYouMean(text::NearestWord(value, LevelNameList())));
}

void CheckRotate(KeyCheck& c) {
  const std::string& value = c.Value();
  const RotateValue r = ReadRotate(value);
  if (r.mode) return;
  std::string what;
  std::string hint;
  if (value.empty()) {
    what = "an empty Rotate value";
  } else if (r.number && *r.number == -1) {
    // Has to come before the general negative case, which would otherwise report -1 as a mistake.
    return;  // the written form of "no size cap"
  } else if (r.number) {
    what = "Rotate value " + Quoted(value) + " is negative";
    hint = " (write None for neither)";
  } else if (AllDigits(value)) {
    // Reached when the text is all digits and yet ParseInt32 gave no number, as for 2147483648,
    // one above the limit.
    what = "Rotate value " + Quoted(value) + " is beyond the largest size cap, 2147483647 bytes";
  } else {
    what = "Rotate value " + Quoted(value) + " is neither None, Daily, Weekly, Monthly nor a size in bytes";
    hint = text::DidYouMean(
        text::NearestWord(value, std::vector<std::string>(std::begin(kRotateWords), std::end(kRotateWords))));
    // The semicolon is tested first, so "10485760 ; 10 MiB" gets the hint about comments and
    // "10MB" the one about bytes; either replaces the nearest word. Reading value[0] relies on the
    // empty value having been handled above.
    if (value.find(';') != std::string::npos)
      hint = " (a \";\" after a value is part of the value: comments must be on a line of their own)";
    else if (value[0] >= '0' && value[0] <= '9')
      hint = " (a size cap is a whole number of bytes, such as 10485760 for 10 MiB)";
  }
  // What the definition is left with: Global's dated rotation in a Log-
  // section, else none.
  std::string effect = "no rotation and no size cap";
  if (IsLogSection(c.Section())) {
    // Only a dated mode is carried over from [Global]; a size cap there leaves the effect at no
    // rotation and no size cap.
    const TRotateMode global = c.GlobalRotation();
    if (global == rmDaily || global == rmWeekly || global == rmMonthly)
      effect = std::string("the rotation of [Global], ") + ModeName(global) + ", and no size cap";
  }
  c.Report(what + ": it gives " + effect + hint);
}

void CheckFormat(KeyCheck& c) {
  const std::string& f = c.Value();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\') {
      // Steps over the escaped character, so the "%" of "\%t" opens no code and the "t" is plain
      // text.
      ++i;
      continue;
    }
    if (f[i] != '%') continue;
    if (i + 1 >= f.size()) {
      c.Report("a \"%\" at the end of the pattern gives nothing (write \\% for a percent sign)");
      return;
    }
    // The code character is consumed here: in "%%t" the second "%" is reported as an unknown code
    // and the "t" is then plain text.
    const char code = f[++i];
    if (std::string("clLmsuxt").find(code) == std::string::npos) {
      c.Report("pattern code %" + std::string(1, code) +
               " is unknown and gives nothing (the codes are %t %l %L %s %c %u %m %x; \\% gives a percent "
               "sign)");
    } else if (code == 't' && i + 2 < f.size() && f[i + 1] == '{' &&
               f.find('}', i + 2) == std::string::npos) {
      c.Report("the time format after %t{ has no closing \"}\": nothing after it is rendered");
      // Stops the scan, since the rest of the pattern is taken up by the unclosed time format and
      // findings about it would mean nothing.
      return;
    }
  }
}

void CheckKeepCount(KeyCheck& c) {
  const auto n = text::ParseInt32(c.Value());
  // Mirrors the setters of KeepFiles and KeepArchives, which turn both "-3" and "many" into 0; the
  // shared check takes the key's name from the line.
  if (!n || *n < 0)
    c.Report(c.Name() + " must be a whole number of files, 0 or more (0 keeps them all): " +
             Quoted(c.Value()) + " keeps them all");
}

void CheckArchiveTrimmed(KeyCheck& c) { CheckSwitch(c, "ArchiveTrimmed", "no archives"); }

void CheckSignalFlush(KeyCheck& c) { CheckSwitch(c, "SignalFlush", "no flush at a stop signal"); }

void CheckFollowLinks(KeyCheck& c) { CheckSwitch(c, "FollowLinks", "symbolic links refused"); }

void CheckEscapeControl(KeyCheck& c) { CheckSwitch(c, "EscapeControl", "control characters as given"); }

void CheckFileMode(KeyCheck& c) {
  // The setter stores -1 for a mode it cannot parse, which stands for the default.
  if (!text::ParseFileMode(c.Value()))
    c.Report("FileMode must be an octal mode such as 0640: " + Quoted(c.Value()) +
             " gives the default, 0666 less the umask");
}

void CheckLineEnd(KeyCheck& c) {
  // Any value but LF ends up as CR LF in the setter, so "CRLF" is accepted here just to spare the
  // intended spelling a report.
  if (!text::EqualsNoCase(c.Value(), "LF") && !text::EqualsNoCase(c.Value(), "CRLF"))
    c.Report("LineEnd must be LF or CRLF: " + Quoted(c.Value()) + " gives CR LF");
}

void CheckRateLimit(KeyCheck& c) {
  // An empty value is the default and means no limit, so it is not a finding; the same holds for
  // an empty RateBurst below.
  if (!c.Value().empty() && !ParseRateLimit(c.Value()))
    c.Report("RateLimit must be EVENTS/SECONDS, two whole numbers above 0 such as 100/10: " +
             Quoted(c.Value()) + " sets no limit");
}

void CheckRateBurst(KeyCheck& c) {
  if (!c.Value().empty() && !ParseRateBurst(c.Value()))
    c.Report("RateBurst must be a whole number of events above 0: " + Quoted(c.Value()) +
             " gives a burst of RateLimit's EVENTS");
}

void CheckLayout(KeyCheck& c) {
  // Case does not matter, but an empty value is reported, as it matches neither word.
  if (!text::EqualsNoCase(c.Value(), "json") && !text::EqualsNoCase(c.Value(), "pattern"))
    c.Report("Layout must be json or pattern: " + Quoted(c.Value()) + " gives the pattern's lines");
}

}  // namespace uled::defs
