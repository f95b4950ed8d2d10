/*
 * Builds the texts of the library's exceptions. What what() returns is fixed at construction, and
 * details such as the reason are kept beside it in members. Details() composes a longer text on
 * each call from both, and falls back to the plain message when the extra parts are empty.
 */
#include <uled/errors.h>

#include <utility>

namespace uled {

Exception::Exception(const std::string& message) : std::runtime_error(message) {}
Exception::~Exception() = default;

ELogWriteError::ELogWriteError() : Exception("Can't write to log file") {}
ELogWriteError::ELogWriteError(std::string FileName, std::string Reason)
    : Exception("Can't write to log file"), FFileName(std::move(FileName)), FReason(std::move(Reason)) {}
ELogWriteError::~ELogWriteError() = default;

std::string ELogWriteError::Details() const {
  std::string text = what();
  if (!FFileName.empty()) text += ' ' + FFileName;
  if (!FReason.empty()) text += ": " + FReason;
  return text;
}

EFileOpenError::EFileOpenError(const std::string& file_name) : Exception("Cannot open file " + file_name) {}
EFileOpenError::EFileOpenError(const std::string& file_name, std::string reason)
    : Exception("Cannot open file " + file_name), FReason(std::move(reason)) {}
EFileOpenError::~EFileOpenError() = default;

// The parentheses make a std::string first; what() + ": " would add two pointers and not compile.
std::string EFileOpenError::Details() const { return FReason.empty() ? what() : what() + (": " + FReason); }

namespace {

std::string ConfigErrorText(const std::string& file, const std::string& section, const std::string& key,
                            const std::string& value, const std::string& reason) {
  // The joining words depend on which parts came before. With neither file nor section the text
  // reads: Invalid value of key K: "V"; with a section alone: Invalid value in section [S], key K:
  // "V".
  std::string text = "Invalid value";
  if (!file.empty()) text += " in " + file;
  if (!section.empty()) text += (file.empty() ? " in section [" : ", section [") + section + "]";
  text += (file.empty() && section.empty() ? " of key " : ", key ") + key + ": \"" + value + "\"";
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

}  // namespace

EConfigError::EConfigError(std::string FileName, std::string Section, std::string Key, std::string Value,
                           std::string Reason, int Line)
    : Exception(ConfigErrorText(FileName, Section, Key, Value, Reason)),
      FFileName(std::move(FileName)),
      FSection(std::move(Section)),
      FKey(std::move(Key)),
      FValue(std::move(Value)),
      FReason(std::move(Reason)),
      FLine(Line) {}
EConfigError::~EConfigError() = default;

std::string EConfigError::Details() const {
  // A line of 0 or less means that no line is known.
  if (FFileName.empty() || FLine <= 0) return what();
  return FFileName + ':' + std::to_string(FLine) + ": " + what();
}

}  // namespace uled
