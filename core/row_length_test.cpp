#include "core/row_length.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zelvorin::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// The length as it was always taken: squares summed in index order from negative zero, then the
// square root, and the row divided by it entry by entry.
double plain_length(const std::vector<double>& v) {
  double sum = -0.0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

std::vector<double> scaled(std::vector<double> v, double factor) {
  for (double& x : v) x *= factor;
  return v;
}

std::vector<double> unit_row(const std::vector<double>& v) {
  std::vector<double> out(v.size());
  divide_by_length(v, row_length(v), out);
  return out;
}

// Rows the plain sum measures keep its bits, in the length and in the unit row; NaN and
// infinite rows keep what the plain sum gives too.
TEST(RowLength, OrdinaryRowsKeepThePlainBits) {
  const std::vector<std::vector<double>> rows = {
      {3, 4},
      {0.1, -0.2, 0.3, 1e-3},
      {1e150, -2e150, 3e150},      // long, but the squares still fit
      {1e-150, 2e-150, -3e-150},   // short, but the squares are still normal
      {1e-17, -1e-17, 0},          // shorter than 2^-52: still measured plainly
      {5e-324, 1.0},               // a subnormal entry beside an ordinary one
      {-0.0},
      {0, 0, 0},
      {},
      {kNaN, 1},
      {kInf, 1},
      {-kInf, 1e300},
  };
  for (const std::vector<double>& v : rows) {
    SCOPED_TRACE(testing::PrintToString(v));
    const RowLength length = row_length(v);
    EXPECT_EQ(length.exponent, 0);
    EXPECT_FALSE(length.rescaled());
    EXPECT_EQ(bits(length.scaled), bits(plain_length(v)));
    EXPECT_EQ(bits(length.value()), bits(plain_length(v)));
    const std::vector<double> unit = unit_row(v);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(bits(unit[i]), bits(v[i] / plain_length(v))) << i;
  }
}

// Rows whose squares overflow or underflow are measured at their own scale: the length is the
// true one (infinite only past the largest double) and the unit row the unscaled row's.
TEST(RowLength, RowsWhoseSquaresOverflowOrUnderflowKeepLengthAndDirection) {
  const std::vector<double> base{0.3, -1.2, 2.5, 0.7, -0.05};
  const double base_length = plain_length(base);
  struct Case {
    std::string name;
    std::vector<double> row;
    double length;              // the true length
    std::vector<double> unit;   // the true unit row
  };
  const std::vector<Case> cases = {
      {"scaled by 1e200", scaled(base, 1e200), base_length * 1e200, scaled(base, 1 / base_length)},
      {"scaled by 1e-200", scaled(base, 1e-200), base_length * 1e-200, scaled(base, 1 / base_length)},
      {"subnormal entries", {std::ldexp(3.0, -1040), std::ldexp(-4.0, -1040)}, std::ldexp(5.0, -1040), {0.6, -0.8}},
      {"the smallest subnormals", {3 * kTiny, 4 * kTiny}, 5 * kTiny, {0.6, 0.8}},
      {"one huge and one tiny entry", {1e300, 1e-300}, 1e300, {1, 0}},
      {"one tiny and one huge entry", {-1e-300, -1e300}, 1e300, {0, -1}},
      {"longer than the largest double", {1.5e308, 1.5e308}, kInf, {std::sqrt(0.5), std::sqrt(0.5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowLength length = row_length(c.row);
    EXPECT_TRUE(length.rescaled());
    EXPECT_GE(length.scaled, 1.0) << "a rescaled row measures at least 1 at its own scale";
    if (std::isinf(c.length)) {
      EXPECT_EQ(length.value(), kInf);
    } else {
      EXPECT_NEAR(length.value() / c.length, 1.0, 1e-15);
    }
    const std::vector<double> unit = unit_row(c.row);
    ASSERT_EQ(unit.size(), c.unit.size());
    for (std::size_t i = 0; i < unit.size(); ++i) EXPECT_NEAR(unit[i], c.unit[i], 1e-15) << i;
  }
}

// Scaling by a power of two is exact, so the unit row and the scaled length come out to the bit.
TEST(RowLength, PowerOfTwoScalesGiveTheUnscaledBits) {
  const std::vector<double> base{3, -4, 12};
  for (const int e : {700, -700, 1000, -1060}) {
    SCOPED_TRACE(e);
    const std::vector<double> row = scaled(base, std::ldexp(1.0, e));
    EXPECT_EQ(row_length(row).value(), std::ldexp(13.0, e));
    EXPECT_EQ(unit_row(row), unit_row(base));
  }
}

// The quotient by the length may be written over the row itself.
TEST(RowLength, DividesInPlace) {
  for (const double factor : {1.0, 1e200}) {
    std::vector<double> row = scaled({3, 4}, factor);
    const RowLength length = row_length(row);
    const std::vector<double> apart = unit_row(row);
    divide_by_length(row, length, row);
    EXPECT_EQ(row, apart) << factor;
  }
}

// Near zero is decided on the true length against 2^-52: a row whose squares underflow is near
// zero like a row at 1e-20, though its scaled length is at least 1; a product of two lengths is
// judged at its true size too, so a long row beside a short one is not near zero.
TEST(RowLength, NearZeroComparesTheTrueLength) {
  const std::vector<double> base{3, -4, 12};  // length 13
  struct Case {
    double factor;
    bool near_zero;
  };
  for (const Case& c : std::vector<Case>{{1.0, false},
                                         {1e-15, false},
                                         {1e-17, true},
                                         {1e-20, true},
                                         {1e-200, true},
                                         {1e-320, true},
                                         {1e200, false},
                                         {0.0, true}}) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(row_length(scaled(base, c.factor)).near_zero(), c.near_zero);
  }
  // Just either side of the bound.
  EXPECT_FALSE(row_length(std::vector<double>{kNearZero, 0}).near_zero());
  EXPECT_TRUE(row_length(std::vector<double>{std::nextafter(kNearZero, 0.0), 0}).near_zero());

  const auto product_near_zero_of = [&](double fa, double fb) {
    return product_near_zero(row_length(scaled(base, fa)), row_length(scaled(base, fb)));
  };
  EXPECT_FALSE(product_near_zero_of(1, 1));
  EXPECT_TRUE(product_near_zero_of(1e-10, 1e-10));    // 169e-20: short as they stand
  EXPECT_TRUE(product_near_zero_of(1e-200, 1));       // squares underflow
  EXPECT_FALSE(product_near_zero_of(1e-200, 1e200));  // 169: long beside short
  EXPECT_FALSE(product_near_zero_of(1e200, 1e-20));   // only one of them rescaled
  EXPECT_TRUE(product_near_zero_of(1e-300, 1e-300));  // the product underflows to 0
  EXPECT_FALSE(product_near_zero_of(1e300, 1e300));   // the product overflows
}

// The dot product at the rows' own scales gives the cosine of rows too long or too short for
// their plain products, and the plain dot product for ordinary rows.
TEST(RowLength, DotProductAtTheRowsScales) {
  const std::vector<double> a{1, 2, -2};
  const std::vector<double> b{2, -1, 2};  // a · b = -4, |a| = |b| = 3
  for (const double sa : {1.0, 1e200, 1e-200}) {
    for (const double sb : {1.0, 1e200, 1e-200}) {
      SCOPED_TRACE(testing::Message() << sa << " and " << sb);
      const std::vector<double> x = scaled(a, sa), y = scaled(b, sb);
      const RowLength lx = row_length(x), ly = row_length(y);
      EXPECT_NEAR(dot_at_scale(x, lx, y, ly) / (lx.scaled * ly.scaled), -4.0 / 9.0, 1e-15);
    }
  }
  EXPECT_EQ(dot_at_scale(a, row_length(a), std::vector<double>{0.5, 0.25}, row_length(std::vector<double>{0.5, 0.25})),
            1.0);  // over the shorter length
}

TEST(RowLength, PrescaleExponentBringsTheLargestIntoOneToTwo) {
  for (const double largest : {1.0, 1.5, 3.0, 1e-300, 1e300, std::numeric_limits<double>::max(), kTiny}) {
    const double scaled = std::scalbn(largest, -prescale_exponent(largest));
    EXPECT_GE(scaled, 1.0) << largest;
    EXPECT_LT(scaled, 2.0) << largest;
  }
  for (const double nothing : {0.0, kInf, kNaN}) EXPECT_EQ(prescale_exponent(nothing), 0) << nothing;
}

}  // namespace
}  // namespace zelvorin::core
