#pragma once
// UTF-8 encoding and decoding, strict: overlong forms, encoded surrogates and code points above
// U+10FFFF are ill-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvorin::utf8 {

// One step of decoding. A well-formed sequence gives its code point and byte length; an
// ill-formed or cut-off one gives `valid` false and the length of its maximal well-formed
// prefix, at least one byte, so that a decoder that replaces it resumes where Python's
// "replace" would.
struct Decoded {
  char32_t code;
  std::size_t length;
  bool valid;
};

// The length a sequence announces by its lead byte; 0 for a byte that cannot lead one.
std::size_t announced_length(unsigned char lead);

// The sequence starting at byte `at` (< text.size()).
Decoded decode(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// Appends the encoding of `code` (at most U+10FFFF).
void append(std::string& out, char32_t code);

}  // namespace zelvorin::utf8
