#include "embed/linalg/panel_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/rng.hpp"

namespace zelvorin::embed::linalg {
namespace {

// Values over sixteen orders of magnitude and both signs, so that summing a row in any order
// other than ascending columns changes its bits.
double wide(SplitMix64& rng) {
  const double scale = std::ldexp(1.0, static_cast<int>(rng.next_index(54)) - 27);
  return (rng.next_f64() - 0.5) * scale;
}

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Row i of m times v, over the columns in ascending order from negative zero.
double row_times(const PanelMatrix& m, std::size_t i, const std::vector<double>& v) {
  double sum = -0.0;
  for (std::size_t j = 0; j < m.cols(); ++j) sum += m.at(i, j) * v[j];
  return sum;
}

// --- products -----------------------------------------------------------------------------------

// Both product paths give each row's sum over the columns in ascending order, to the bit, for
// matrices on either side of the parallel threshold and around the panel height; the repeated
// products follow one another with changing vectors as a power iteration's do.
TEST(PanelProducts, EveryProductIsEachRowSummedInColumnOrder) {
  struct Shape {
    std::size_t rows, cols;
  };
  for (Shape s : {Shape{1, 1}, Shape{31, 3}, Shape{33, 40}, Shape{64, 64}, Shape{400, 400}, Shape{455, 333},
                  Shape{1000, 150}}) {
    SplitMix64 rng(s.rows * 1000 + s.cols);
    PanelMatrix m(s.rows, s.cols);
    for (std::size_t i = 0; i < s.rows; ++i) {
      for (std::size_t j = 0; j < s.cols; ++j) m.at(i, j) = wide(rng);
    }
    PanelProducts products(m);
    for (int step = 0; step < 6; ++step) {
      std::vector<double> v(s.cols);
      for (double& x : v) x = wide(rng);
      std::vector<double> once(s.rows, 7.0), repeated(s.rows, 7.0);
      m.multiply(v, once);
      products.multiply(v, repeated);
      for (std::size_t i = 0; i < s.rows; ++i) {
        const std::uint64_t expected = bits(row_times(m, i, v));
        ASSERT_EQ(bits(once[i]), expected) << s.rows << "x" << s.cols << " step " << step << " row " << i;
        ASSERT_EQ(bits(repeated[i]), expected) << s.rows << "x" << s.cols << " step " << step << " row " << i;
      }
    }
  }
}

TEST(PanelProducts, WrongVectorLengthsAreContractFailures) {
  PanelMatrix m(40, 30);
  PanelProducts products(m);
  std::vector<double> v(30), out(40), short_v(29), short_out(39);
  EXPECT_ANY_THROW(products.multiply(short_v, out));
  EXPECT_ANY_THROW(products.multiply(v, short_out));
  EXPECT_ANY_THROW(m.multiply_panel(2, v, out));
}

}  // namespace
}  // namespace zelvorin::embed::linalg
