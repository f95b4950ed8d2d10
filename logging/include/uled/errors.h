// Exceptions that the library raises to its callers. `what()` is the message.
#pragma once

#include <stdexcept>
#include <string>

namespace uled {

// Base of every exception raised by uLed.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message);
  ~Exception() override;
};

// A line could not be written after every attempt. `what()` is always
// "Can't write to log file", so callers may compare it; the file and the
// system's reason come with it: print Details(), not what(). FlushLog raises
// the same, for the first line that deferred writing could not write.
class ELogWriteError : public Exception {
 public:
  ELogWriteError();
  ELogWriteError(std::string FileName, std::string Reason);
  ~ELogWriteError() override;

  // The file that could not be written, or empty when unknown.
  const std::string& FileName() const noexcept { return FFileName; }
  // The system's reason, for example "Permission denied", or empty.
  const std::string& Reason() const noexcept { return FReason; }
  // The message with what is known of the failure:
  // "Can't write to log file /var/log/app/app.log: Permission denied".
  std::string Details() const;

 private:
  std::string FFileName;
  std::string FReason;
};

// A configuration file exists but cannot be opened: `what()` is "Cannot open
// file NAME"; the system's reason comes with it.
class EFileOpenError : public Exception {
 public:
  explicit EFileOpenError(const std::string& fileName);
  EFileOpenError(const std::string& fileName, std::string reason);
  ~EFileOpenError() override;

  // The system's reason, for example "Permission denied", or empty.
  const std::string& Reason() const noexcept { return FReason; }
  // "Cannot open file /etc/app/logdef.ini: Permission denied".
  std::string Details() const;

 private:
  std::string FReason;
};

// A configuration value that is not valid (the keys that name a collector
// are checked strictly): "Invalid value in FILE, section [SECTION], key KEY:
// "VALUE" (REASON)". File and section are empty when a value was set in
// code, and then left out of the text. Line() is the line of the file that
// holds the key (from 1), or 0 when the value was not read from a file line.
class EConfigError : public Exception {
 public:
  EConfigError(std::string FileName, std::string Section, std::string Key, std::string Value,
               std::string Reason, int Line = 0);
  ~EConfigError() override;

  int Line() const noexcept { return FLine; }
  // "FILE:LINE: " before the text of what(), for a value read from a file
  // line (the form editors jump to); otherwise what() alone.
  std::string Details() const;

  const std::string& FileName() const noexcept { return FFileName; }
  const std::string& Section() const noexcept { return FSection; }
  const std::string& Key() const noexcept { return FKey; }
  const std::string& Value() const noexcept { return FValue; }
  const std::string& Reason() const noexcept { return FReason; }

 private:
  std::string FFileName, FSection, FKey, FValue, FReason;
  int FLine = 0;
};

}  // namespace uled
