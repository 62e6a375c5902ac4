/*
 * Tests the row checks with table cases and direct expectations. The cases cover empty input, rows
 * shorter and longer than asked, and non-finite values of both signs.
 */
#include "support/row_check.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zelvorin::row_check {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RowCheck, LengthFaultNamesTheFirstRowOfAnotherLength) {
  struct Case {
    std::vector<std::vector<double>> rows;
    std::size_t length;
    std::expected<void, LengthFault> want;
  };
  // The third case has a short row at index 1 and a long one at index 2, and only row 1 is
  // reported.
  const Case cases[] = {
      {{}, 3, {}},
      {{{1, 2}, {3, 4}}, 2, {}},
      {{{1, 2}, {3}, {4, 5, 6}}, 2, std::unexpected(LengthFault{1, 2, 1})},
      {{{1, 2}, {3, 4}, {}}, 2, std::unexpected(LengthFault{2, 2, 0})},
      {{{1, 2}}, 3, std::unexpected(LengthFault{0, 3, 2})},
  };
  for (const Case& c : cases) EXPECT_EQ(check_row_lengths(c.rows, c.length), c.want);
}

TEST(RowCheck, FirstNonFiniteValueAndCellInRowOrder) {
  EXPECT_EQ(first_non_finite(std::vector<double>{}), std::nullopt);
  // Negative zero and a large finite value both count as finite.
  EXPECT_EQ(first_non_finite(std::vector<double>{1, -0.0, 1e308}), std::nullopt);
  EXPECT_EQ(first_non_finite(std::vector<double>{1, kInf, kNan}), 1u);
  EXPECT_EQ(first_non_finite(std::vector<double>{kNan}), 0u);

  const std::vector<std::vector<double>> clean = {{1, 2}, {}, {3}};
  EXPECT_EQ(first_non_finite_cell(clean), std::nullopt);
  // Row 2 holds -inf at column 1, before the NaN in row 3, so that cell is the one expected.
  const std::vector<std::vector<double>> faulty = {{1, 2}, {}, {3, -kInf}, {kNan}};
  EXPECT_EQ(first_non_finite_cell(faulty), (RowColumn{2, 1}));
}

}  // namespace
}  // namespace zelvorin::row_check
