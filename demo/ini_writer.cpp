/*
 * Edits an ini file as a list of lines, so that comments, order and spacing outside the changed
 * line survive. A change loads the file, splits it at any kind of line break, alters or inserts
 * one line in memory and writes all lines back with CR LF. Reading takes a shared lock, which ends
 * before the writing starts. Failures surface as EDemoError, except from the raw read, which
 * returns false.
 */
#include "ini_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>


namespace leddemo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds only a to z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The name of a section header line ("[Name]"), or false for other lines.
bool SectionName(const std::string& line, std::string& name) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  // The first "]" ends the name and whatever follows it is ignored: "[ Log ] x" gives "Log".
  const std::size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// Position of the "=" of a key line whose key is `key`, or npos.
std::size_t KeyLineEquals(const std::string& line, const std::string& key) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return std::string::npos;
  // Searched in the untrimmed line, since the caller cuts that same line at the returned position.
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return std::string::npos;
  return SameName(Trim(line.substr(0, eq)), key) ? eq : std::string::npos;
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t n = Text.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (Text[i] != '\r' && Text[i] != '\n') continue;
    lines.push_back(Text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line: "a\r\n\nb" gives
    // "a", "" and "b".
    if (Text[i] == '\r' && i + 1 < n && Text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.push_back(Text.substr(start));
  return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void SaveLinesToFile(const std::vector<std::string>& Lines, const std::string& FileName) {
  const std::string text = JoinLinesCrLf(Lines);
  const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EDemoError("Cannot create file " + FileName);
  std::size_t done = 0;
  bool ok = true;
  // One write may take only part of the text, so the loop goes on from `done`; a call interrupted
  // by a signal is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors are reported only at close, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  if (!ok) throw EDemoError("Cannot write file " + FileName);
}

bool ReadWholeFile(const std::string& FileName, std::string& Text) {
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  // Waits while another process holds the file exclusively. The lock goes when the descriptor is
  // closed below.
  while (::flock(fd, LOCK_SH) != 0)
    if (errno != EINTR) {
      ok = false;
      break;
    }
  Text.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    Text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> LoadLinesFromFile(const std::string& FileName) {
  std::string text;
  if (!ReadWholeFile(FileName, text)) throw EDemoError("Cannot open file " + FileName);
  return SplitLines(text);
}

void WriteIniString(std::vector<std::string>& Lines, const std::string& Section, const std::string& Key,
                    const std::string& Value) {
  const std::string section = Trim(Section);
  const std::string key = Trim(Key);
  std::size_t i = 0;
  std::string name;
  // Find the section's header.
  for (; i < Lines.size(); ++i)
    if (SectionName(Lines[i], name) && SameName(name, section)) break;
  // `i` is now the header's index, or the line count when no section matched.
  if (i == Lines.size()) {
    Lines.push_back("[" + section + "]");
    Lines.push_back(key + "=" + Value);
    return;
  }
  // Look for the key up to the next header; remember the last non-empty line.
  std::size_t lastFilled = i;
  for (++i; i < Lines.size(); ++i) {
    // A header of any name ends the section, so a later section of the same name is not searched.
    if (SectionName(Lines[i], name)) break;
    const std::size_t eq = KeyLineEquals(Lines[i], key);
    if (eq != std::string::npos) {
      // Keeps the key's own spelling and the blanks before "=", but not those after it: "Path =
      // /a" set to "/b" becomes "Path =/b".
      Lines[i] = Lines[i].substr(0, eq + 1) + Value;
      return;
    }
    if (!Trim(Lines[i]).empty()) lastFilled = i;
  }
  // Blank lines before the next header stay below the new key. With "[A]", "x=1", "", "[B]",
  // lastFilled is 1 and the key goes in at index 2.
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(lastFilled + 1), key + "=" + Value);
}

void WriteIniFileString(const std::string& FileName, const std::string& Section, const std::string& Key,
                        const std::string& Value) {
  // Throws before anything is written when the file cannot be read, so this call does not create a
  // missing file.
  std::vector<std::string> lines = LoadLinesFromFile(FileName);
  WriteIniString(lines, Section, Key, Value);
  SaveLinesToFile(lines, FileName);
}

}  // namespace leddemo
