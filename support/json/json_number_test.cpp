/*
 * Tests number_text and the integer appenders. A table fixes the exact text for chosen doubles. A
 * seeded sweep over random bit patterns checks that each finite double's text reads back unchanged
 * through std::from_chars. One test checks the 64-bit integer extremes.
 */
#include "support/json/json_number.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace zelvorin::json {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

// Lets gtest show a failing case by its expected text instead of by the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class JsonNumberForm : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberForm, WritesTheSpecifiedForm) { EXPECT_EQ(number_text(GetParam().value), GetParam().text); }

constexpr double kInf = std::numeric_limits<double>::infinity();

// Both boundaries of the positional range are covered: 0.00001 and 1e15 stay positional, while
// 9.99e-6 and 1e16 switch to exponent form.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonNumberForm,
    ::testing::Values(
        // positional from 1e-5 up to the exponent 15, with at least one digit after the point
        NumberCase{0.0, "0.0"}, NumberCase{-0.0, "-0.0"}, NumberCase{1.0, "1.0"},
        NumberCase{-1.0, "-1.0"}, NumberCase{20.0, "20.0"}, NumberCase{0.05, "0.05"},
        NumberCase{0.1, "0.1"}, NumberCase{1.5, "1.5"}, NumberCase{100.0, "100.0"},
        NumberCase{0.00001, "0.00001"}, NumberCase{-0.000015, "-0.000015"},
        NumberCase{1e15, "1000000000000000.0"}, NumberCase{9999999999999998.0, "9999999999999998.0"},
        NumberCase{123456.789, "123456.789"}, NumberCase{1.0 / 3.0, "0.3333333333333333"},
        NumberCase{2712847316.0, "2712847316.0"},
        // exponent form outside that range, the sign always written
        NumberCase{1e16, "1e+16"}, NumberCase{1.5e16, "1.5e+16"}, NumberCase{-1e16, "-1e+16"},
        NumberCase{1e-6, "1e-6"}, NumberCase{9.99e-6, "9.99e-6"}, NumberCase{2.5e-7, "2.5e-7"},
        NumberCase{1e21, "1e+21"}, NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
        NumberCase{5e-324, "5e-324"}, NumberCase{-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        // no JSON number for these
        NumberCase{std::nan(""), "null"}, NumberCase{kInf, "null"}, NumberCase{-kInf, "null"}));

TEST(JsonNumber, ShortestFormReadsBackExactly) {
  // A spread of magnitudes and digit counts; each written form must read back bit for bit.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  // Each pass is one xorshift step from a fixed seed, so every run tests the same values without a
  // random source.
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value;
    const std::uint64_t bits = state;
    // An all-ones exponent field marks NaN or infinity, which number_text writes as null and which
    // could not read back as a number.
    if (((bits >> 52) & 0x7FF) == 0x7FF) continue;  // NaN or infinity
    std::memcpy(&value, &bits, sizeof value);
    const std::string text = number_text(value);
    double back = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc{}) << text;
    // The whole text must be consumed, so no stray character may follow the number.
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(back, value) << text;
  }
}

TEST(JsonNumber, IntegersArePlainDecimal) {
  std::string out;
  // Both extremes appear: the largest unsigned value, and the most negative signed value, whose
  // magnitude has no positive int64 form.
  append_unsigned(out, 18446744073709551615ull);
  out += ' ';
  append_signed(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  append_unsigned(out, 0);
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808 0");
}

}  // namespace
}  // namespace zelvorin::json
