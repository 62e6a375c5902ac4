/*
 * Finds the per-user data folder from HOME, else USERPROFILE, and writes the current Unix time in
 * whole seconds as the records' default time stamp.
 */
#include "tuning/records/data_dir.hpp"

#include <chrono>
#include <cstdlib>

namespace zelvorin::util {

std::expected<std::filesystem::path, FileError> data_dir() {
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(variable)) return std::filesystem::path(value) / kDataFolderName;
  }
  return std::unexpected(FileError{FileErrorKind::NotFound, "neither HOME nor USERPROFILE is set"});
}

std::string unix_timestamp_string() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A time before 1970 gives a negative count, which is written as "0".
  return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace zelvorin::util
