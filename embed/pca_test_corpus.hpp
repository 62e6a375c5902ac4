#pragma once
// Seeded rows for the PCA tests, with and without the dense-solver oracle.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "embed/linalg/l2.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed::testing {

using Rows = std::vector<std::vector<double>>;

// Rows whose eigenvalues fall steeply: a long common direction (the first coordinate) plus three
// random directions across it with scales 10, 1 and 0.1 and a little noise. The offset is
// long enough that normalising acts almost linearly, so the unit rows keep eigenvalue ratios
// near 1/100 and the power iteration converges tightly.
inline Rows steep_rows(std::size_t n, std::size_t d, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::array<std::vector<double>, 3> dirs;
  for (auto& dir : dirs) {
    dir = gaussian_vector(rng, d);
    dir[0] = 0;
    dir = linalg::l2_normalize(dir);
  }
  Rows rows(n);
  for (auto& row : rows) {
    std::vector<double> z = gaussian_vector(rng, 3);
    row = gaussian_vector(rng, d);
    for (std::size_t j = 0; j < d; ++j) {
      row[j] = 0.01 * row[j] + 10 * z[0] * dirs[0][j] + 1 * z[1] * dirs[1][j] + 0.1 * z[2] * dirs[2][j];
    }
    row[0] += 10000;
  }
  return rows;
}

}  // namespace zelvorin::embed::testing
