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

// A line could not be written after every attempt: "Can't write to log file".
class ELogWriteError : public Exception {
 public:
  ELogWriteError();
  ~ELogWriteError() override;
};

// A configuration file exists but cannot be opened: "Cannot open file NAME".
class EFileOpenError : public Exception {
 public:
  explicit EFileOpenError(const std::string& fileName);
  ~EFileOpenError() override;
};

}  // namespace uled
