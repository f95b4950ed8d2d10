// Plain-text helpers of the demo: the lines of a text file, and a small ini
// writer that sets one key of one section and leaves every other line as it
// was.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace leddemo {

// A failure of the demo's own file handling; what() is the message.
class EDemoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits a text into lines at CR LF, LF or CR. A final line break does not
// start another line, so "a\r\nb\r\n" gives two lines and "" none.
std::vector<std::string> SplitLines(const std::string& Text);

// Joins lines, each followed by CR LF.
std::string JoinLinesCrLf(const std::vector<std::string>& Lines);

// Writes `Lines` to `FileName`, each followed by CR LF, creating the file with
// mode 0600 or truncating it. A symbolic link in place of the file is not
// followed. Raises EDemoError on failure.
void SaveLinesToFile(const std::vector<std::string>& Lines, const std::string& FileName);

// Reads the lines of `FileName`; raises EDemoError when it cannot be read.
std::vector<std::string> LoadLinesFromFile(const std::string& FileName);

// Reads the whole file into `Text`, sharing it with other readers (as the
// library reads its configuration); false when it cannot be read.
bool ReadWholeFile(const std::string& FileName, std::string& Text);

// Sets `Key` of `Section` to `Value` in the lines of an ini text. Section
// and key names compare without regard to ASCII letter case, and blanks
// around them do not count. The first line of the first matching section
// that holds the key gets the new value after its "="; the rest of the text
// stays as it was. A missing key is added after the section's last
// non-empty line, a missing section at the end of the text.
void WriteIniString(std::vector<std::string>& Lines, const std::string& Section, const std::string& Key,
                    const std::string& Value);

// WriteIniString on the lines of a file, which is written back with CR LF.
void WriteIniFileString(const std::string& FileName, const std::string& Section, const std::string& Key,
                        const std::string& Value);

}  // namespace leddemo
