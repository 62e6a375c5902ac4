#include "core/finite_mean.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zelvorin::core {
namespace {

using Rows = std::vector<std::vector<double>>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

std::vector<double> mean_of(const Rows& rows) {
  const std::size_t dim = rows.empty() ? 0 : rows.front().size();
  return finite_mean(rows.size(), dim, [&](std::size_t i) -> const std::vector<double>& { return rows[i]; });
}

// The mean as it was always taken: each column summed in row order from +0, then divided.
std::vector<double> plain_mean(const Rows& rows) {
  std::vector<double> sum(rows.front().size(), 0.0);
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) sum[j] += row[j];
  }
  for (double& v : sum) v /= static_cast<double>(rows.size());
  return sum;
}

bool column_is_finite(const Rows& rows, std::size_t j) {
  for (const auto& row : rows) {
    if (!std::isfinite(row[j])) return false;
  }
  return true;
}

Rows scaled(Rows rows, int exponent) {
  for (auto& row : rows) {
    for (double& x : row) x = std::scalbn(x, exponent);
  }
  return rows;
}

// Columns whose plain sum holds keep its bits, NaN and infinite ones too, whatever their
// neighbours do; signed zeros included.
TEST(FiniteMean, ColumnsThePlainSumHoldsKeepItsBits) {
  const std::vector<Rows> cases = {
      {{0.1, -0.2, 0.3}, {0.7, 1e-3, -0.0}, {-0.4, 2.5, -0.0}},
      {{1e308, 1.0}, {1e308, 2.0}, {1e308, 3.0}},  // column 0 overflows, column 1 does not
      {{kNaN, 1.0}, {1.0, 1e-300}},
      {{kInf, -kInf}, {1.0, kMax}, {kMax, 1.0}},
      {{-0.0, 0.0}},
  };
  for (const Rows& rows : cases) {
    SCOPED_TRACE(testing::PrintToString(rows));
    const std::vector<double> got = mean_of(rows);
    const std::vector<double> want = plain_mean(rows);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
      if (!std::isfinite(want[j]) && column_is_finite(rows, j)) continue;  // the overflow's own case
      EXPECT_EQ(bits(got[j]), bits(want[j])) << "column " << j;
    }
  }
}

// A column whose plain sum overflows although every entry is finite gets its true mean: the
// mean of the same rows at a power-of-two scale, scaled back exactly, so the unscaled rows'
// mean times the factor to the bit.
TEST(FiniteMean, OverflowingColumnsGiveTheScaledMean) {
  const Rows base = {{1.5, -0.25, 0.1}, {1.75, -0.5, 0.3}, {1.25, 1.0, -0.2}, {1.9375, -0.125, 0.05}};
  const std::vector<double> want = plain_mean(base);
  for (const int exponent : {1022, 1023}) {
    SCOPED_TRACE(exponent);
    const Rows rows = scaled(base, exponent);
    ASSERT_FALSE(std::isfinite(plain_mean(rows)[0])) << "the plain sum must overflow for the case to mean anything";
    const std::vector<double> got = mean_of(rows);
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_EQ(got[j], std::scalbn(want[j], exponent)) << j;
  }
  // Opposite entries at the top of the range, whose plain sum runs to infinity and back.
  const std::vector<double> cancel = mean_of({{kMax}, {kMax}, {-kMax}, {-kMax}});
  EXPECT_EQ(cancel[0], 0.0);
  const std::vector<double> top = mean_of({{kMax}, {kMax}});
  EXPECT_EQ(top[0], kMax);
}

TEST(FiniteMean, NoRowsGiveZeros) {
  const std::vector<double> got =
      finite_mean(0, 3, [](std::size_t) -> const std::vector<double>& { throw std::logic_error("no row to read"); });
  EXPECT_EQ(got, (std::vector<double>{0, 0, 0}));
}

}  // namespace
}  // namespace zelvorin::core
