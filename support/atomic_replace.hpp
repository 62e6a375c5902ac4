#pragma once
// Replacing a file's contents in one step: the new text goes to a temporary file in the target's
// own folder, is flushed to the disk, and is renamed over the target. A reader, or a writer that
// is interrupted half-way, sees either the whole old file or the whole new one, never a mix.
//
// The temporary file is ".tmp" followed by six random letters and digits, created new (never over
// an existing file); on any failure it is removed again.
//
// The replaced file stays the file it was to its users: a symbolic link at the path is followed
// and keeps pointing to the new contents, and the new file keeps the old one's permission bits.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelvorin::fs {

struct ReplaceError {
  std::error_code code;  // the operating system's error, when there is one
  std::string message;   // the text callers show
};

// Writes the whole text to an open descriptor, going on after short writes and interruptions.
// A descriptor opened for appending gets the text from one write call unless the disk fills.
std::expected<void, ReplaceError> write_all(int fd, std::string_view contents);

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view contents);

}  // namespace zelvorin::fs
