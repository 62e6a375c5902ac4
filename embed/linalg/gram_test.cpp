#include "embed/linalg/gram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "embed/linalg/dot.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed::linalg {
namespace {

// Values over sixteen orders of magnitude and both signs, so that a sum taken in any other order
// than the stated one changes its bits.
std::vector<double> wide_values(std::size_t count, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<double> out(count);
  for (double& x : out) x = (rng.next_f64() - 0.5) * std::ldexp(1.0, static_cast<int>(rng.next_index(54)) - 27);
  return out;
}

TEST(GramMatrix, SumsEveryEntryOverTheRowsInOrder) {
  // The last shape is large enough for the rows of C to be shared out among threads, and its
  // rows arrive in several chunks, the last one short.
  for (auto [n, d] : {std::pair<std::size_t, std::size_t>{150, 13}, {64, 8}, {3, 3}, {130, 21}, {1100, 37}}) {
    std::vector<double> y = wide_values(n * d, n * d);
    std::vector<double> gram = gram_matrix(y, d);
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = 0; b < d; ++b) {
        double acc = 0;
        for (std::size_t k = 0; k < n; ++k) acc += y[k * d + a] * y[k * d + b];
        ASSERT_EQ(gram[a * d + b], acc) << n << " x " << d << " at " << a << ", " << b;
      }
    }
  }
}

TEST(GramProducts, EachEntryIsDotOfItsRowOfCWithTheVector) {
  // Below one block of sixty-four entries, exactly one, a block and a rest, several blocks and
  // a rest, and a matrix large enough for the crew to share the blocks out.
  for (std::size_t d : {5, 64, 100, 200, 400}) {
    // The block kernel walks C's columns for its rows, so C must be symmetric, as Yᵀ Y is.
    std::vector<double> gram = wide_values(d * d, d);
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = 0; b < a; ++b) gram[a * d + b] = gram[b * d + a];
    }
    GramProducts products(gram, d);
    for (std::uint64_t seed : {1, 2}) {
      const std::vector<double> v = wide_values(d, 1000 + seed);
      std::vector<double> w(d);
      products.multiply(v, w);
      for (std::size_t a = 0; a < d; ++a) {
        ASSERT_EQ(w[a], dot({&gram[a * d], d}, v)) << d << " at " << a;
      }
    }
  }
}

TEST(GramProducts, VectorsOfAnotherLengthBreakTheContract) {
  const std::vector<double> gram(9, 1.0);
  GramProducts products(gram, 3);
  std::vector<double> v(3), w(3), longer(4);
  EXPECT_THROW(products.multiply(longer, w), ContractFailure);
  EXPECT_THROW(products.multiply(v, longer), ContractFailure);
  EXPECT_THROW(GramProducts(gram, 4), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::embed::linalg
