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

EFileOpenError::EFileOpenError(const std::string& fileName) : Exception("Cannot open file " + fileName) {}
EFileOpenError::EFileOpenError(const std::string& fileName, std::string reason)
    : Exception("Cannot open file " + fileName), reason_(std::move(reason)) {}
EFileOpenError::~EFileOpenError() = default;

std::string EFileOpenError::Details() const { return reason_.empty() ? what() : what() + (": " + reason_); }

}  // namespace uled
