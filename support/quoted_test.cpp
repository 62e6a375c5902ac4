/*
 * Checks text::quoted against its documented escapes and its reading of ill-formed UTF-8, then
 * quoted_escapes on either side of the escaped ranges. Each case compares the whole quoted result,
 * surrounding quotes included, and a failure prints the expected form.
 */
#include "support/quoted.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelvorin::text {
namespace {

TEST(Quoted, EscapesAsDocumented) {
  struct Case {
    std::string in, out;
  };
  using namespace std::string_literals;
  // Expected forms are raw strings, so each backslash in them is one output byte; the NUL input
  // needs the std::string literal suffix, or the string would end at the \0 and drop "here".
  const Case cases[] = {
      {"", R"("")"},
      {"default_composite", R"("default_composite")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"nul\0here"s, R"("nul\0here")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"bell\a", R"("bell\u{7}")"},
      {"one two", R"("one two")"},                                // the space stays
      {"no\u00a0break", R"("no\u{a0}break")"},                    // other separators do not
      {"line\u2028sep", R"("line\u{2028}sep")"},
      {"soft\u00adhyphen", R"("soft\u{ad}hyphen")"},              // format characters
      {"zero\u200bwidth", R"("zero\u{200b}width")"},
      {"e\u0301", R"("e\u{301}")"},                               // combining acute (Mn)
      {"\u20dd", R"("\u{20dd}")"},                                // enclosing circle (Me)
      {"caf\u00e9 \u00fcber \u4e2d\u6587 \U0001F600", "\"caf\u00e9 \u00fcber \u4e2d\u6587 \U0001F600\""},
      {"\ue000", R"("\u{e000}")"},                                // private use
      {"\U000E0001", R"("\u{e0001}")"},                           // language tag (Cf)
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},                    // noncharacter, unassigned
      {"'single'", R"("'single'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.out;
}

TEST(Quoted, IllFormedBytesReadAsReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character that quoted writes raw for every maximal
  // ill-formed sequence.
  const std::string fffd = "\xef\xbf\xbd";
  // A truncated but well-started sequence gives one replacement, as E2 82 does before x. A byte
  // that cannot start or continue the sequence gives one per byte: C0 never leads, ED does not
  // take A0, and F4 does not take 90, so the bytes after each are stray continuations.
  const Case cases[] = {
      {"a\xff" "b", "\"a" + fffd + "b\""},
      {"\xc3", "\"" + fffd + "\""},                     // truncated at the end
      {"\xe2\x82", "\"" + fffd + "\""},                 // one maximal prefix, one replacement
      {"\xe2\x82x", "\"" + fffd + "x\""},
      {"\xc0\xaf", "\"" + fffd + fffd + "\""},          // overlong: each byte on its own
      {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""},  // an encoded surrogate
      {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.out;
}

TEST(Quoted, EscapedSetEdges) {
  struct Case {
    char32_t cp;
    bool escaped;
  };
  // Pairs sit on range boundaries: 1F control against 20 space, A0 no-break space against A1, 2FF
  // against the first combining mark 300, 36F against 370, both surrogate ends, FEFF format.
  // U+FFFD itself is not escaped, so replaced bytes print raw.
  const Case cases[] = {
      {0x1F, true},     {0x20, false},    {0x7E, false},   {0x7F, true},     {0x9F, true},
      {0xA0, true},     {0xA1, false},    {0x2FF, false},  {0x300, true},    {0x36F, true},
      {0x370, false},   {0xD800, true},   {0xDFFF, true},  {0xFEFF, true},   {0xFFFD, false},
      {0x10FFFF, true}, {0x1F600, false}, {0x30000, false},
  };
  // The code point prints in hex, so a failure names it as the table does.
  for (const auto& c : cases) EXPECT_EQ(quoted_escapes(c.cp), c.escaped) << std::hex << static_cast<std::uint32_t>(c.cp);
}

}  // namespace
}  // namespace zelvorin::text
