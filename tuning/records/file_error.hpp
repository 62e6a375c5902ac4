#pragma once
// The errors of the record files: a kind, so callers can tell a missing data folder or bad
// contents from a failing disk, and the message they show.

#include <string>
#include <system_error>

#include "support/atomic_replace.hpp"

namespace zelvorin::util {

enum class FileErrorKind { NotFound, PermissionDenied, InvalidData, InvalidInput, Other };

struct FileError {
  FileErrorKind kind = FileErrorKind::Other;
  std::string message;

  bool operator==(const FileError&) const = default;
};

// The operating system's error, with its own message.
FileError file_error(std::error_code code);
FileError file_error_from_errno(int error);
FileError file_error(const fs::ReplaceError& error);
FileError invalid_data(std::string message);

}  // namespace zelvorin::util
