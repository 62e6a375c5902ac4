/*
 * Turns operating-system errors into FileError values that carry a kind and the system's message.
 * Error codes, errno values and the code inside a replace failure all share one classification,
 * while invalid_data builds contents faults directly.
 */
#include "tuning/records/file_error.hpp"

namespace zelvorin::util {

namespace {

// Comparing against std::errc matches by condition, so equal conditions match from either error
// category. Any unlisted code becomes Other.
FileErrorKind kind_of(std::error_code code) {
  if (code == std::errc::no_such_file_or_directory) return FileErrorKind::NotFound;
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return FileErrorKind::PermissionDenied;
  }
  // What the file helpers say of a path that names no regular file.
  if (code == std::errc::invalid_argument) return FileErrorKind::InvalidInput;
  return FileErrorKind::Other;
}

}  // namespace

FileError file_error(std::error_code code) { return {kind_of(code), code.message()}; }

// Wrapping errno in the generic category lets kind_of's errc comparisons apply to it.
FileError file_error_from_errno(int error) { return file_error(std::error_code(error, std::generic_category())); }

FileError file_error(const fs::ReplaceError& error) { return {kind_of(error.code), error.message}; }

FileError invalid_data(std::string message) { return {FileErrorKind::InvalidData, std::move(message)}; }

}  // namespace zelvorin::util
