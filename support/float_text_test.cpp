/*
 * Checks the text forms table by table. Each ShortestForm and FixedForm case pairs an input with
 * its exact expected text, and PrintTo names each case by the digits of to_chars rather than by
 * the form under test. A separate test reads extreme values back through from_chars to check that
 * they round-trip without an exponent.
 */
#include "support/float_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zelvorin::text {
namespace {

struct Case {
  double value;
  const char* text;
};

// A case is named by its input's shortest digits (to_chars', not the form under test), which tell
// every case apart: -0, -nan and the infinities included.
std::string input_text(double value) {
  char buffer[64];
  return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

void PrintTo(const Case& c, std::ostream* os) { *os << input_text(c.value); }

class ShortestForm : public ::testing::TestWithParam<Case> {};

TEST_P(ShortestForm, WritesShortestPositionalDigits) {
  EXPECT_EQ(shortest(GetParam().value), GetParam().text);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The cases cover both signs, both zeros, tiny and huge exponents where positional padding shows,
// long digit strings, and NaN, whose sign shortest drops.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortestForm,
    ::testing::Values(Case{1.0, "1"}, Case{-1.0, "-1"}, Case{0.5, "0.5"}, Case{0.25, "0.25"},
                      Case{0.0, "0"}, Case{-0.0, "-0"}, Case{1e-7, "0.0000001"},
                      Case{1e21, "1000000000000000000000"}, Case{90.5, "90.5"},
                      // Not exact in binary: the shortest digits, padded, not the exact integer.
                      Case{1e23, "100000000000000000000000"}, Case{-1.5e17, "-150000000000000000"},
                      Case{123456789012345678901234.0, "123456789012345690000000"},
                      Case{6.283185307179586, "6.283185307179586"}, Case{0.1, "0.1"},
                      Case{1.0 / 3.0, "0.3333333333333333"}, Case{2.5e-7, "0.00000025"},
                      Case{std::nan(""), "NaN"}, Case{-std::nan(""), "NaN"}, Case{kInf, "inf"},
                      Case{-kInf, "-inf"}));

struct FixedCase {
  double value;
  int decimals;
  const char* text;
};

void PrintTo(const FixedCase& c, std::ostream* os) {
  *os << input_text(c.value) << " to " << c.decimals << " places";
}

class FixedForm : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedForm, RoundsCorrectlyFromTheBinaryValue) {
  EXPECT_EQ(fixed(GetParam().value, GetParam().decimals), GetParam().text);
}

// 2.5 to 0 places gives "2" because ties go to even; -1e-7 to 4 places rounds to zero but keeps
// its minus sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedForm,
    ::testing::Values(FixedCase{1.0, 4, "1.0000"}, FixedCase{-0.0, 4, "-0.0000"},
                      FixedCase{3.141592653589793, 4, "3.1416"}, FixedCase{0.5, 0, "0"},
                      FixedCase{1.5, 0, "2"}, FixedCase{2.5, 0, "2"},
                      // 0.125 is exact: ties go to even; 1.0005 is stored slightly below the tie.
                      FixedCase{0.125, 2, "0.12"}, FixedCase{1.0005, 3, "1.000"},
                      FixedCase{123456.789, 6, "123456.789000"}, FixedCase{1e-7, 6, "0.000000"},
                      FixedCase{-1e-7, 4, "-0.0000"}, FixedCase{std::nan(""), 4, "NaN"},
                      FixedCase{kInf, 4, "inf"}, FixedCase{-kInf, 6, "-inf"}));

TEST(ShortestForm, ExtremesReadBack) {
  // The largest double, the smallest normal and subnormal values, and a negative subnormal test
  // the longest and the smallest exponent layouts.
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::denorm_min(), -5e-324, 1.7976931348623157e308}) {
    std::string t = shortest(v);
    double back = 0;
    // from_chars reads plain decimals, so equality here shows the positional text kept every digit
    // it needs.
    std::from_chars(t.data(), t.data() + t.size(), back);
    EXPECT_EQ(back, v) << t;
    // Finding no 'e' confirms that no exponent form slipped in, even at 5e-324.
    EXPECT_EQ(t.find('e'), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvorin::text
