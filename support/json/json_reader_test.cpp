/*
 * Tests the reader both through the parse entry point and directly. A table pins the message, line
 * and column of each kind of fault. Further tests cover the nesting limit, how number tokens are
 * classified, escape decoding, pulling members one at a time and the wording of invalid_type
 * faults.
 */
#include "support/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "support/json/json_value.hpp"

namespace zelvorin::json {
namespace {

struct FaultCase {
  std::string text;
  std::string message;
  std::size_t line;
  std::size_t column;
};

// Prints the input text in quotes so a failing case can be recognised.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class JsonReaderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonReaderFault, NamesTheFaultWithLineAndColumn) {
  const FaultCase& c = GetParam();
  auto value = parse(c.text);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, c.message);
  EXPECT_EQ(value.error().line, c.line);
  EXPECT_EQ(value.error().column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderFault,
    ::testing::Values(
        FaultCase{"", "end of input while parsing a value", 1, 1},
        FaultCase{"   \n  ", "end of input while parsing a value", 2, 3},
        FaultCase{"{", "end of input while parsing an object", 1, 2},
        FaultCase{"[1,", "end of input while parsing an array", 1, 4},
        FaultCase{"{\"a\":1} x", "trailing characters", 1, 9},
        FaultCase{"[1] [2]", "trailing characters", 1, 5},
        FaultCase{"NaN", "expected value", 1, 1},
        FaultCase{"[1, Infinity]", "expected value", 1, 5},
        FaultCase{"-Infinity", "invalid number", 1, 2},
        FaultCase{"[1,]", "trailing comma", 1, 4},
        FaultCase{"{\"a\":1,}", "trailing comma", 1, 8},
        FaultCase{"{'a':1}", "key must be a string", 1, 2},
        FaultCase{"{\"a\" 1}", "expected `:`", 1, 6},
        FaultCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        FaultCase{"[1 2]", "expected `,` or `]`", 1, 4},
        FaultCase{"[\n  1,\n  tru\n]", "invalid literal", 3, 6},
        FaultCase{"nul", "end of input while parsing a value", 1, 4},
        FaultCase{"+1", "expected value", 1, 1},
        FaultCase{"01", "invalid number: leading zero", 1, 2},
        FaultCase{"-", "invalid number", 1, 2},
        FaultCase{"1.", "invalid number", 1, 3},
        FaultCase{".5", "expected value", 1, 1},
        FaultCase{"1e", "invalid number", 1, 3},
        FaultCase{"1e+", "invalid number", 1, 4},
        FaultCase{"[1e400]", "number out of range", 1, 2},
        FaultCase{"-1.5e309", "number out of range", 1, 1},
        FaultCase{"0.1e310", "number out of range", 1, 1},
        FaultCase{"10e308", "number out of range", 1, 1},
        FaultCase{"\"abc", "end of input while parsing a string", 1, 5},
        FaultCase{"\"a\tb\"", "control character in string", 1, 3},
        FaultCase{"\"\\x\"", "invalid escape", 1, 3},
        FaultCase{"\"\\u12G4\"", "invalid \\u escape", 1, 6},
        FaultCase{"\"\\ud800\"", "unpaired high surrogate in \\u escape", 1, 2},
        FaultCase{"\"\\ud800x\"", "unpaired high surrogate in \\u escape", 1, 2},
        FaultCase{"\"\\ud800\\u0041\"", "unpaired high surrogate in \\u escape", 1, 2},
        FaultCase{"\"\\ud800\\ud800\"", "unpaired high surrogate in \\u escape", 1, 2},
        FaultCase{"{\"k\":\"ab\\udc00\"}", "unpaired low surrogate in \\u escape", 1, 9},
        FaultCase{"\"\xff\"", "invalid UTF-8 in string", 1, 2},
        FaultCase{"\"\xc0\xaf\"", "invalid UTF-8 in string", 1, 2},          // overlong "/"
        FaultCase{"\"\xed\xa0\x80\"", "invalid UTF-8 in string", 1, 2},      // encoded surrogate
        FaultCase{"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string", 1, 2},  // above U+10FFFF
        FaultCase{"\"\xe2\x82\"", "invalid UTF-8 in string", 1, 2},          // cut short
        FaultCase{"// c\n1", "expected value", 1, 1},
        FaultCase{"[1]\r\n\r\n]", "trailing characters", 3, 1}));

TEST(JsonReader, NestsUpTo127LevelsAndRefusesThe128th) {
  // 127 nested arrays are the deepest allowed; the object variant reaches the same depth through
  // 127 nested members.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string objects = [] {
    std::string text;
    for (int i = 0; i < 127; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(127, '}');
    return text;
  }();
  EXPECT_TRUE(parse(objects).has_value());

  // One more level fails at the 128th "[", which sits at offset 127, column 128.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto refused = parse(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "nesting deeper than 127 levels");
  EXPECT_EQ(refused.error().column, 128u);
  // Skipping a value counts the same levels.
  Reader in(deep);
  // skip_value opens levels through begin_array, so it hits the same limit.
  EXPECT_FALSE(in.skip_value().has_value());
  // A very deep text fails at the limit instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')).has_value());
}

TEST(JsonReader, ClassifiesNumberTokens) {
  struct Case {
    const char* text;
    Number::Kind kind;
    double value;
  };
  // The later rows separate overflow from underflow. "0.001e311" is 1e308 and stays in range.
  // "100000e-330" and "-0.00001e-320" round to zero and keep their sign. "-0" is a Float, so its
  // sign survives.
  const Case cases[] = {
      {"0", Number::Kind::Unsigned, 0.0},
      {"18446744073709551615", Number::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Number::Kind::Float, 18446744073709551616.0},
      {"-1", Number::Kind::Signed, -1.0},
      {"-9223372036854775808", Number::Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", Number::Kind::Float, -9223372036854775809.0},
      {"-0", Number::Kind::Float, -0.0},
      {"20.0", Number::Kind::Float, 20.0},
      {"2e1", Number::Kind::Float, 20.0},
      {"2E-1", Number::Kind::Float, 0.2},
      {"1e-400", Number::Kind::Float, 0.0},
      {"-1e-400", Number::Kind::Float, -0.0},
      {"0.000e999999999999999999", Number::Kind::Float, 0.0},
      {"1.7976931348623157e308", Number::Kind::Float, 1.7976931348623157e308},
      {"0.001e311", Number::Kind::Float, 1e308},
      {"100000e-330", Number::Kind::Float, 0.0},  // 1e-325 rounds to zero
      {"-0.00001e-320", Number::Kind::Float, -0.0},
  };
  for (const Case& c : cases) {
    Reader in(c.text);
    auto number = in.read_number();
    ASSERT_TRUE(number.has_value()) << c.text << ": " << number.error().text();
    EXPECT_EQ(number->kind, c.kind) << c.text;
    EXPECT_EQ(number->as_double(), c.value) << c.text;
    // Equality alone cannot tell -0.0 from 0.0, so the sign is compared separately.
    EXPECT_EQ(std::signbit(number->as_double()), std::signbit(c.value)) << c.text;
    // The whole token must have been consumed.
    EXPECT_TRUE(in.finish().has_value()) << c.text;
  }
}

TEST(JsonReader, DecodesEscapesIntoUtf8) {
  Reader in(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000é")");
  auto text = in.read_string();
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, std::string("\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 17) +
                       std::string(1, '\0') + "\xc3\xa9");
}

TEST(JsonReader, PullsObjectsAndArraysMemberByMember) {
  // Whitespace around every token is skipped.
  Reader in(" { \"a\" : [ 1 , \"x\" ] , \"b\" : { } } ");
  ASSERT_TRUE(in.begin_object().has_value());
  auto key = in.next_key();
  ASSERT_TRUE(key.has_value() && key->has_value());
  EXPECT_EQ(**key, "a");
  ASSERT_TRUE(in.begin_array().has_value());
  // Depth counts the open containers: the object and the array.
  EXPECT_EQ(in.depth(), 2u);
  ASSERT_TRUE(in.next_element().value());
  EXPECT_EQ(in.read_number()->u, 1u);
  ASSERT_TRUE(in.next_element().value());
  EXPECT_EQ(*in.read_string(), "x");
  // false means the "]" was read and the array's frame popped, so the next call is next_key on the
  // outer object.
  ASSERT_FALSE(in.next_element().value());
  key = in.next_key();
  ASSERT_TRUE(key.has_value() && key->has_value());
  EXPECT_EQ(**key, "b");
  // The value of "b", an empty object, is skipped whole.
  EXPECT_TRUE(in.skip_value().has_value());
  key = in.next_key();
  ASSERT_TRUE(key.has_value());
  // nullopt comes after the last member; the outer brace is consumed and depth falls to 0.
  EXPECT_FALSE(key->has_value());
  EXPECT_EQ(in.depth(), 0u);
  EXPECT_TRUE(in.finish().has_value());
}

TEST(JsonReader, InvalidTypeDescribesTheValueFound) {
  struct Case {
    const char* text;
    const char* message;
    std::size_t column;
  };
  // Scalars are consumed, so the column is their last byte ("2.50" gives 4). Containers are not
  // consumed, so the column is their bracket.
  const Case cases[] = {
      {" null", "invalid type: null, expected a string", 5},
      {"true", "invalid type: boolean `true`, expected a string", 4},
      {"-3", "invalid type: integer `-3`, expected a string", 2},
      {"2.50", "invalid type: floating point `2.5`, expected a string", 4},
      // Negative integers that are read as floats are still shown as written.
      {"-0", "invalid type: integer `-0`, expected a string", 2},
      {"-18446744073709551616", "invalid type: integer `-18446744073709551616`, expected a string", 21},
      {"-0.0", "invalid type: floating point `-0.0`, expected a string", 4},
      {"-1e2", "invalid type: floating point `-100.0`, expected a string", 4},
      {"[1]", "invalid type: sequence, expected a string", 1},
      {"{}", "invalid type: map, expected a string", 1},
  };
  for (const Case& c : cases) {
    Reader in(c.text);
    auto text = in.read_string();
    ASSERT_FALSE(text.has_value()) << c.text;
    EXPECT_EQ(text.error().message, c.message);
    EXPECT_EQ(text.error().column, c.column) << c.text;
  }
  Reader in("5");
  // text() appends the line and column to the message.
  EXPECT_EQ(in.read_bool().error().text(), "invalid type: integer `5`, expected a boolean at line 1 column 1");
}

}  // namespace
}  // namespace zelvorin::json
