#include "embed/linalg/l2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/constants.hpp"
#include "support/contract.hpp"

namespace zelvorin::embed::linalg {
namespace {

TEST(VectorHelpers, NormAndNormalize) {
  EXPECT_EQ(l2_norm(std::vector<double>{3, 4}), 5.0);
  EXPECT_EQ(l2_norm(std::vector<double>{}), 0.0);
  EXPECT_FALSE(std::signbit(l2_norm(std::vector<double>{-0.0})));

  struct Case {
    std::vector<double> in;
    std::vector<double> out;
  };
  for (const Case& c : std::vector<Case>{
           {{3, 4}, {0.6, 0.8}},
           {{0, 0, 0}, {1, 0, 0}},
           {{1e-17, -1e-17, 0}, {1, 0, 0}},  // below 2^-52 counts as zero
           {{0, -2, 0}, {0, -1, 0}},
           {{}, {}},
       }) {
    std::vector<double> in = c.in;
    EXPECT_EQ(l2_normalize(in), c.out);
    EXPECT_EQ(in, c.in);  // only read
  }
  std::vector<double> too_short(1);
  EXPECT_THROW(l2_normalize_into(std::vector<double>{1, 2}, too_short), ContractFailure);
}

// A slice whose squares overflow or underflow is measured at its own scale: its norm is the true
// one, and a long slice's unit copy is that of the unscaled slice (scaling by a power of two, to
// the bit). A slice shorter than 2^-52 is near zero, whether or not its squares underflow, and
// becomes the first axis.
TEST(VectorHelpers, SlicesScaledPastTheirSquaresKeepNormAndDirection) {
  for (const int e : {600, -50, -60, -600, -1065}) {
    SCOPED_TRACE(e);
    const std::vector<double> v{std::ldexp(3.0, e), std::ldexp(-4.0, e)};
    EXPECT_EQ(l2_norm(v), std::ldexp(5.0, e));
    const bool near_zero = std::ldexp(5.0, e) < core::kNearZero;
    EXPECT_EQ(l2_normalize(v), near_zero ? (std::vector<double>{1, 0}) : (std::vector<double>{0.6, -0.8}));
  }
  for (const double factor : {1e200, 1e-14}) {
    SCOPED_TRACE(factor);
    const std::vector<double> v{0.3 * factor, -1.2 * factor, 2.5 * factor};
    const double norm = std::sqrt(0.09 + 1.44 + 6.25);
    EXPECT_NEAR(l2_norm(v) / (norm * factor), 1.0, 1e-15);
    const std::vector<double> unit = l2_normalize(v);
    EXPECT_NEAR(unit[0], 0.3 / norm, 1e-15);
    EXPECT_NEAR(unit[1], -1.2 / norm, 1e-15);
    EXPECT_NEAR(unit[2], 2.5 / norm, 1e-15);
  }
  EXPECT_EQ(l2_normalize(std::vector<double>{0.0, 0.0}), (std::vector<double>{1, 0}));
}

// Lengths taken four rows at a time and normalisation with a length taken beforehand give what
// the one-row forms give, to the bit: over ranges that start and end anywhere, rows of unequal
// length among equal ones, a zero row and rows whose squares overflow or underflow.
TEST(VectorHelpers, RowsAtATimeMatchOneRowAtATime) {
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < 11; ++i) {
    std::vector<double> row(i == 6 ? 5 : 13);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = std::sin(1.7 * static_cast<double>(i * 31 + j)) * 1e3;
    rows.push_back(std::move(row));
  }
  rows[2].assign(13, 0.0);
  for (double& x : rows[4]) x *= 1e200;
  for (double& x : rows[9]) x *= 1e-200;
  struct Range {
    std::size_t first, last;
  };
  for (const Range r : {Range{0, 11}, Range{1, 9}, Range{3, 4}, Range{7, 11}, Range{5, 5}}) {
    SCOPED_TRACE(testing::Message() << "rows " << r.first << " to " << r.last);
    std::vector<core::RowLength> lengths(r.last - r.first, core::RowLength{-1.0, 0});
    l2_norms(rows, r.first, r.last, lengths.data());
    for (std::size_t i = r.first; i < r.last; ++i) {
      EXPECT_EQ(lengths[i - r.first].value(), l2_norm(rows[i])) << i;
      EXPECT_EQ(lengths[i - r.first].exponent, core::row_length(rows[i]).exponent) << i;
      std::vector<double> with(rows[i].size()), into(rows[i].size());
      l2_normalize_with(rows[i], lengths[i - r.first], with);
      l2_normalize_into(rows[i], into);
      EXPECT_EQ(with, into) << i;
    }
  }
}

}  // namespace
}  // namespace zelvorin::embed::linalg
