/*
 * Tests the JSON mapping of record_test::Sample. to_json writes compact or pretty text, and
 * from_json and read parse it back into a result whose error carries a message, line and column.
 * The suite checks the exact output bytes and round trips through both the object form and the
 * positional array form. It also checks defaults for absent fields, and a table of malformed
 * inputs where the first fault stops the read at a fixed column. The last test drives a Reader
 * directly, so the caller decides what happens to the text after the record.
 */
#include "support/json/record_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "support/record_test_sample.hpp"

namespace zelvorin::json {
namespace {

using record_test::Sample;
using record_test::Shade;

// Fills every field with an edge value: an id that needs escapes, the largest unsigned 8-bit
// degree, the extreme unsigned and signed 64-bit integers, and a weight large enough to come out
// in exponent form. One sample therefore exercises each writer path.
Sample full_sample() {
  Sample s;
  s.id = "q\"\xc3\xa9\n";
  s.degree = 255;
  s.lift = 0.25;
  s.shade = Shade::Dark;
  s.inner.weight = 1e16;
  s.features = {{3, -0.5}, {18446744073709551615ull, 2.0}};
  // Written as -9223372036854775807 - 1 because 9223372036854775808 does not fit a long long
  // before the minus sign applies.
  s.offset = -9223372036854775807LL - 1;
  s.flag = false;
  return s;
}

// Compares every field the writer emits, so a round trip that loses or alters any one of them
// fails.
bool same(const Sample& a, const Sample& b) {
  return a.id == b.id && a.degree == b.degree && a.lift == b.lift && a.shade == b.shade &&
         a.inner.weight == b.inner.weight && a.features == b.features && a.offset == b.offset &&
         a.flag == b.flag;
}

// The expected text is spliced from raw pieces because the id's two high bytes pass through
// unescaped, while the quote and newline come out as \" and \n. Note that 2.0 keeps its fraction
// and 1e16 takes exponent form, as append_number lays them out.
TEST(RecordJson, WritesFieldsCompactlyInDeclarationOrder) {
  EXPECT_EQ(to_json(full_sample()),
            R"({"id":"q\")"
            "\xc3\xa9"
            R"(\n","degree":255,"lift":0.25,"shade":"Dark","inner":{"weight":1e+16},)"
            R"("features":[[3,-0.5],[18446744073709551615,2.0]],"offset":-9223372036854775808,"flag":false})");
  // A default Sample writes its defaults: absent lift as null, shade Light, offset -1, flag true.
  // The NaN weight also writes null, because non-finite numbers are written as null.
  Sample bare;
  bare.inner.weight = std::nan("");
  EXPECT_EQ(to_json(bare),
            R"({"id":"","degree":0,"lift":null,"shade":"Light","inner":{"weight":null},"features":[],"offset":-1,"flag":true})");
}

TEST(RecordJson, ObjectAndPositionalFormsReadBack) {
  const Sample s = full_sample();
  auto back = from_json<Sample>(to_json(s));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_TRUE(same(*back, s));
  auto pretty = from_json<Sample>(to_json(s, Style::Pretty));
  ASSERT_TRUE(pretty.has_value());
  EXPECT_TRUE(same(*pretty, s));
  // Positional form lists the fields in declaration order. Here shade is a one-member object whose
  // value is null, inner is a one-element array, and the integer 2 is accepted where 2.0 was
  // written.
  auto positional = from_json<Sample>(
      R"(["q\"\u00e9\n", 255, 0.25, {"Dark": null}, [1e16], [[3, -0.5], [18446744073709551615, 2]],
          -9223372036854775808, false])");
  ASSERT_TRUE(positional.has_value()) << positional.error().text();
  EXPECT_TRUE(same(*positional, s));
}

// The unknown key note is skipped even when repeated and with nested content, so only known fields
// are checked for duplicates. Fields left out take their defaults.
TEST(RecordJson, AbsentFieldsTakeDefaultsAndUnknownKeysAreSkipped) {
  auto sample = from_json<Sample>(
      R"({"note": {"deep": [1, {"x": null}]}, "features": [], "id": "a", "note": 1, "degree": 7, "lift": null})");
  ASSERT_TRUE(sample.has_value()) << sample.error().text();
  EXPECT_EQ(sample->id, "a");
  EXPECT_EQ(sample->degree, 7);
  EXPECT_FALSE(sample->lift.has_value());
  EXPECT_EQ(sample->shade, Shade::Light);
  EXPECT_EQ(sample->offset, -1);
  // A shorter array leaves the rest at their defaults once the required fields are given.
  auto positional = from_json<Sample>(R"(["b", 1, 2.5, "Dark", {}, []])");
  ASSERT_TRUE(positional.has_value()) << positional.error().text();
  EXPECT_EQ(positional->lift, 2.5);
  EXPECT_TRUE(positional->flag);
}

struct FaultCase {
  const char* text;
  const char* message;
  std::size_t column;
};

// gtest prints a failing parameter with this, so each case is named by its input text.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.text; }

class RecordJsonFault : public ::testing::TestWithParam<FaultCase> {};

// The column is that of the last character read when the fault is found. For example,
// {"degree":256} fails at 13, the final digit of 256.
TEST_P(RecordJsonFault, FirstFaultEndsTheRead) {
  auto sample = from_json<Sample>(GetParam().text);
  ASSERT_FALSE(sample.has_value());
  EXPECT_EQ(sample.error().message, GetParam().message);
  EXPECT_EQ(sample.error().line, 1u);
  EXPECT_EQ(sample.error().column, GetParam().column);
}

// A missing field is known only at the closing brace, so the second case fails at 24, the last
// character. A repeated id is caught at its colon, column 15. Integers out of range are invalid
// values, while numbers read as floats, such as 2.0, or 2e1 shown as 20.0, are invalid types.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordJsonFault,
    ::testing::Values(
        FaultCase{R"({"id":"a","id":"b"})", "duplicate field `id`", 15},
        FaultCase{R"({"degree":1,"flag":true})", "missing field `id`", 24},
        FaultCase{R"({"id":"a"})", "missing field `degree`", 10},
        FaultCase{R"(["a",1,null,"Dark",{}])", "invalid length 5, expected struct Sample with 8 elements", 22},
        FaultCase{R"(["a"])", "invalid length 1, expected struct Sample with 8 elements", 5},
        FaultCase{R"([])", "invalid length 0, expected struct Sample with 8 elements", 2},
        FaultCase{R"(["a",1,null,"Dark",{},[],0,true,9])", "trailing characters", 33},
        FaultCase{R"("Sample")", "invalid type: string \"Sample\", expected struct Sample", 8},
        FaultCase{R"(null)", "invalid type: null, expected struct Sample", 4},
        FaultCase{R"({"degree":256})", "invalid value: integer `256`, expected an unsigned 8-bit integer", 13},
        FaultCase{R"({"degree":-1})", "invalid value: integer `-1`, expected an unsigned 8-bit integer", 12},
        FaultCase{R"({"degree":2.0})", "invalid type: floating point `2.0`, expected an unsigned 8-bit integer", 13},
        FaultCase{R"({"degree":2e1})", "invalid type: floating point `20.0`, expected an unsigned 8-bit integer", 13},
        FaultCase{R"({"degree":true})", "invalid type: boolean `true`, expected an unsigned 8-bit integer", 14},
        FaultCase{R"({"offset":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer", 29},
        // Negative integers beyond the signed 64-bit range, and "-0", are integers out of range
        // too, though the reader holds them as floats.
        FaultCase{R"({"degree":-0})", "invalid value: integer `-0`, expected an unsigned 8-bit integer", 12},
        FaultCase{R"({"degree":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected an unsigned 8-bit integer", 30},
        FaultCase{R"({"features":[[-0,1]]})", "invalid value: integer `-0`, expected an unsigned 64-bit integer", 16},
        FaultCase{R"({"features":[[-123456789012345678901234567890,1]]})", "invalid value: integer `-123456789012345678901234567890`, expected an unsigned 64-bit integer", 45},
        FaultCase{R"({"offset":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected a signed 64-bit integer", 30},
        FaultCase{R"({"features":[[18446744073709551616,1]]})", "invalid type: floating point `1.8446744073709552e+19`, expected an unsigned 64-bit integer", 34},
        FaultCase{R"({"features":[[-0.0,1]]})", "invalid type: floating point `-0.0`, expected an unsigned 64-bit integer", 18},
        FaultCase{R"({"lift":"0.5"})", "invalid type: string \"0.5\", expected a number", 13},
        FaultCase{R"({"inner":{"weight":null}})", "invalid type: null, expected a number", 23},
        FaultCase{R"({"inner":null})", "invalid type: null, expected struct Inner", 13},
        FaultCase{R"({"inner":[1,2]})", "trailing characters", 13},
        FaultCase{R"({"shade":"dark"})", "unknown variant `dark`, expected one of `Dark`, `Light`", 15},
        FaultCase{R"({"shade":{"Dark":1}})", "invalid type: integer `1`, expected unit value", 18},
        FaultCase{R"({"shade":{}})", "expected a variant of Shade, found an empty map", 11},
        FaultCase{R"({"shade":{"Dark":null,"Light":null}})", "expected a single variant of Shade, found a second member", 30},
        FaultCase{R"({"shade":{1:null}})", "invalid type: integer `1`, expected variant identifier", 11},
        FaultCase{R"({"shade":3})", "invalid type: integer `3`, expected enum Shade", 10},
        FaultCase{R"({"features":[[1]]})", "invalid length 1, expected a tuple of 2 elements", 16},
        FaultCase{R"({"features":[[1,2,3]]})", "trailing characters", 19},
        FaultCase{R"({"features":{}})", "invalid type: map, expected a sequence", 13},
        FaultCase{R"({"flag":1})", "invalid type: integer `1`, expected a boolean", 9},
        FaultCase{R"({"id":"a",})", "trailing comma", 11},
        FaultCase{R"({"id":"a","degree":1,"features":[]} x)", "trailing characters", 37}));

TEST(RecordJson, FaultTextCarriesThePosition) {
  auto sample = from_json<Sample>("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  ASSERT_FALSE(sample.has_value());
  EXPECT_EQ(sample.error().text(), "duplicate field `id` at line 3 column 7");
}

// read<Sample> consumes one record and leaves the Reader just after it. finish() is the separate
// step that rejects what follows, here the comma.
TEST(RecordJson, ReaderStopsAfterTheRecordForTheCallerToGoOn) {
  Reader in(R"({"id":"a","degree":1,"features":[]}, "rest")");
  auto sample = read<Sample>(in);
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(in.finish().error().message, "trailing characters");
}

}  // namespace
}  // namespace zelvorin::json
