#pragma once
// The one white-space rule of the record files. The loader and the appender both decide "legacy
// array or lines" from the first character after white space, and both must skip the same
// characters: were the appender to skip fewer, a file the loader reads as an array would get a
// line appended after its array instead of being converted, and would no longer load.
//
// White space is every character with the Unicode White_Space property, in UTF-8.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tuning/records/file_error.hpp"

namespace zelvorin::util {

bool is_unicode_whitespace(char32_t c);

// The number of bytes of white space at the start of `text` (whole characters only).
std::size_t leading_whitespace_length(std::string_view text);

inline bool is_blank(std::string_view text) { return leading_whitespace_length(text) == text.size(); }

// The first byte of the file's first character that is not white space; nothing when the file
// is empty or all white space. Reads only as far as that character, 64 bytes at a time.
std::expected<std::optional<unsigned char>, FileError> first_non_whitespace_byte(const std::filesystem::path& path);

}  // namespace zelvorin::util
