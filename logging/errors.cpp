/*
 * Composes the message of each exception type and hands it through Exception to
 * std::runtime_error, which keeps it for what().
 */
#include "errors.h"

namespace uled {

Exception::Exception(const std::string& message) : std::runtime_error(message) {}
Exception::~Exception() = default;

ELogWriteError::ELogWriteError() : Exception("Can't write to log file") {}
ELogWriteError::~ELogWriteError() = default;

EFileOpenError::EFileOpenError(const std::string& fileName) : Exception("Cannot open file " + fileName) {}
EFileOpenError::~EFileOpenError() = default;

}  // namespace uled
