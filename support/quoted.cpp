#include "support/quoted.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "support/utf8.hpp"

namespace zelvorin::text {

namespace {

struct Range {
  char32_t first, last;
};

constexpr Range kEscaped[] = {
#include "support/quoted_ranges.inc"
};

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` and advances past it. An ill-formed sequence gives U+FFFD and
// advances past its maximal well-formed prefix (at least one byte), as Python's "replace" does.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const utf8::Decoded d = utf8::decode(s, pos);
  pos += d.length;
  return d.valid ? d.code : kReplacement;
}

void append_hex_escape(std::string& out, char32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = kDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

bool quoted_escapes(char32_t code_point) {
  // The first range whose end is not below the code point is the only one that can hold it.
  const auto it = std::lower_bound(std::begin(kEscaped), std::end(kEscaped), code_point,
                                   [](const Range& r, char32_t c) { return r.last < c; });
  return it != std::end(kEscaped) && it->first <= code_point;
}

std::string quoted(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = next_code_point(utf8, pos);
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (quoted_escapes(cp)) {
      append_hex_escape(out, cp);
    } else {
      utf8::append(out, cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace zelvorin::text
