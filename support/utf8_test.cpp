#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelvorin::utf8 {
namespace {

TEST(Utf8, Validity) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", true},        {"\xC3\xA9", true},     {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},        {"\x80", false},        {"\xC0\xAF", false},  // overlong
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
}

// An ill-formed sequence is passed over by its maximal well-formed prefix, at least one byte.
TEST(Utf8, DecodeGivesTheCodePointOrTheIllFormedPrefix) {
  const struct {
    std::string text;
    char32_t code;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x80\x8B", U'\u200B', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\x80", 0, 1, false},
      {"\xC1\xBF", 0, 1, false},
      {"\xE2\x80", 0, 2, false},      // cut off
      {"\xE2\x80z", 0, 2, false},     // broken after two bytes
      {"\xED\xA0\x80", 0, 1, false},  // a surrogate's second byte is out of range
      {"\xF0\x9F\x98z", 0, 3, false},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.text, 0);
    EXPECT_EQ(d.valid, c.valid) << c.text;
    EXPECT_EQ(d.length, c.length) << c.text;
    if (c.valid) {
      EXPECT_EQ(d.code, c.code) << c.text;
    }
  }
}

TEST(Utf8, AppendEncodesEveryLengthAndDecodesBack) {
  for (char32_t code : {U'\0', U'~', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string out = "x";
    append(out, code);
    const Decoded d = decode(out, 1);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code, code);
    EXPECT_EQ(d.length, out.size() - 1);
  }
}

}  // namespace
}  // namespace zelvorin::utf8
