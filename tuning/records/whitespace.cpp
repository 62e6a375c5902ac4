/*
 * Finds where leading Unicode white space ends, in a string or at the head of a regular file,
 * decoding UTF-8 one character at a time. leading_whitespace_length stops at the first invalid or
 * non-white-space character, so all it skips is valid UTF-8. first_non_whitespace_byte reads the
 * file in 64-byte blocks, applies the same skip, and returns the lead byte of the first other
 * character, or nothing for an empty or all-white-space file.
 */
#include "tuning/records/whitespace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/atomic_replace.hpp"
#include "support/utf8.hpp"

namespace zelvorin::util {

bool is_unicode_whitespace(char32_t c) {
  // A byte-order mark (U+FEFF) is not in this set, so it stops the skip.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t leading_whitespace_length(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8::Decoded decoded = utf8::decode(text, at);
    // A lone 0xFF stops the skip at once, even at position 0.
    if (!decoded.valid || !is_unicode_whitespace(decoded.code)) break;
    at += decoded.length;
  }
  return at;
}

std::expected<std::optional<unsigned char>, FileError> first_non_whitespace_byte(const std::filesystem::path& path) {
  const auto opened = fs::open_regular(path, O_RDONLY);
  if (!opened) return std::unexpected(file_error(opened.error()));
  const int fd = *opened;
  std::string prefix;
  std::expected<std::optional<unsigned char>, FileError> result = std::optional<unsigned char>{};
  while (true) {
    char block[64];
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(file_error_from_errno(errno));
      break;
    }
    const bool at_end = got == 0;
    prefix.append(block, static_cast<std::size_t>(got));
    const std::size_t skipped = leading_whitespace_length(prefix);
    if (skipped < prefix.size()) {
      // A character the skip stopped at is not white space, unless it is a white-space
      // character cut off by the block's end: then read on.
      const auto lead = static_cast<unsigned char>(prefix[skipped]);
      const std::size_t length = utf8::announced_length(lead);
      // Example: a block ending in 0xE2 0x80 (announced length 3) reads on; at the file's end the
      // cut lead byte is returned, and a length of 0 returns at once.
      if (at_end || length == 0 || skipped + length <= prefix.size()) {
        result = std::optional<unsigned char>{lead};
        break;
      }
    }
    if (at_end) break;
    // The kept prefix then holds at most one cut character plus the next block.
    prefix.erase(0, skipped);  // white space already skipped need not be looked at again
  }
  ::close(fd);
  return result;
}

}  // namespace zelvorin::util
