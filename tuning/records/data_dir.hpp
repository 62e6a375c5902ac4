#pragma once
// The per-user data folder that holds the record files, and the default time stamp of records.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tuning/records/file_error.hpp"

namespace zelvorin::util {

inline constexpr std::string_view kDataFolderName = ".zelvorin";

// $HOME/.zelvorin, or $USERPROFILE/.zelvorin when HOME is not set. A variable that is set counts
// even when empty (the folder is then relative to the working directory). Not created here.
std::expected<std::filesystem::path, FileError> data_dir();

// The current time as whole seconds since 1970-01-01 UTC in decimal digits; "0" before 1970.
std::string unix_timestamp_string();

}  // namespace zelvorin::util
