#include "tuning/records/whitespace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zelvorin::util {

namespace {

// The length a UTF-8 sequence announces by its lead byte; 0 for a byte that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The character at `at` and its length, or nothing for a malformed or cut-off sequence.
struct Decoded {
  char32_t code;
  std::size_t length;
};

std::optional<Decoded> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = sequence_length(lead);
  if (length == 0 || at + length > text.size()) return std::nullopt;
  if (length == 1) return Decoded{lead, 1};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t leading_whitespace_length(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = decode(text, at);
    if (!decoded || !is_unicode_whitespace(decoded->code)) break;
    at += decoded->length;
  }
  return at;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::expected<std::optional<unsigned char>, FileError> first_non_whitespace_byte(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error_from_errno(errno));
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
      const std::size_t length = sequence_length(lead);
      if (at_end || length == 0 || skipped + length <= prefix.size()) {
        result = std::optional<unsigned char>{lead};
        break;
      }
    }
    if (at_end) break;
    prefix.erase(0, skipped);  // white space already skipped need not be looked at again
  }
  ::close(fd);
  return result;
}

}  // namespace zelvorin::util
