#pragma once
// The quoted form of a text, used wherever a message or a repr shows a caller's text (a metric
// name, a corpus id, a label), so the same text prints the same everywhere:
//
//   between double quotes; a double quote or backslash preceded by a backslash; tab, carriage
//   return, line feed and NUL as \t, \r, \n, \0; every other control, format, separator (but the
//   space), private-use, surrogate or unassigned character, and every combining mark, as \u{hex}
//   with the code point in lower-case hexadecimal.
//
// Combining marks are escaped because, printed raw, they would fuse with the quote or escape
// before them. Call it qualified: for a std::string argument, unqualified lookup also finds
// std::quoted. Bytes that are not well-formed UTF-8 read as U+FFFD, one per maximal bad sequence.
//
//   text::quoted("a\"b\tc\u0301")  ->  "\"a\\\"b\\tc\\u{301}\""

#include <string>
#include <string_view>

namespace zelvorin::text {

std::string quoted(std::string_view utf8);

// Whether the quoted form writes this code point as \u{hex}.
bool quoted_escapes(char32_t code_point);

}  // namespace zelvorin::text
