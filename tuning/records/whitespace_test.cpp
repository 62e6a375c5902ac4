#include "tuning/records/whitespace.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tuning/records/test_home.hpp"

namespace zelvorin::util {
namespace {

TEST(Whitespace, SkipsWholeUnicodeWhiteSpaceCharacters) {
  const struct {
    std::string text;
    std::size_t skipped;
  } cases[] = {
      {"", 0},
      {"[", 0},
      {" \t\n\f\r[", 5},
      {"\v[", 1},                       // vertical tab is white space too
      {"\xC2\xA0[", 2},                 // no-break space
      {"\xC2\x85\xE2\x80\xA8\xE3\x80\x80x", 8},  // next line, line separator, ideographic space
      {"\xEF\xBB\xBF[", 0},             // a byte-order mark is not white space
      {"\xC2", 0},                      // a cut-off sequence is not skipped
      {"\xE2\x80\x8B[", 0},             // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(leading_whitespace_length(c.text), c.skipped) << c.text;
}

TEST(Whitespace, FirstNonWhitespaceByteOfAFile) {
  testing::ScopedHome home;
  const auto path = home.folder() / "f";
  const struct {
    std::string text;
    std::optional<unsigned char> first;
  } cases[] = {
      {"", std::nullopt},
      {std::string(200, ' '), std::nullopt},
      {std::string(150, '\n') + "[", '['},
      {std::string(63, ' ') + "\xC2\xA0[", '['},  // a no-break space across the 64-byte block end
      {std::string(62, ' ') + "\xE3\x80\x80{", '{'},
      {"\xEF\xBB\xBF[", 0xEF},
      {"\xC2", 0xC2},  // a cut-off sequence at the end of the file is not white space
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.text);
    const auto first = first_non_whitespace_byte(path);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, c.first) << c.text.size();
  }
  const auto missing = first_non_whitespace_byte(home.folder() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileErrorKind::NotFound);
}

}  // namespace
}  // namespace zelvorin::util
