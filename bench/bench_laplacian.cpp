// Laplacian eigenmap fit of 2,000 sparse-ish embeddings beside scikit-learn's
// SpectralEmbedding(3) over a k-nearest-neighbour graph of the same rows, best of three runs.
// The graphs differ (active-dimension Jaccard against Euclidean neighbours); both are what a
// user gets for "a three-dimensional spectral layout of these rows".

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/reference.hpp"
#include "embed/laplacian.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin::embed;
using zelvorin::SplitMix64;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 2000;
constexpr std::size_t kDim = 384;
constexpr std::size_t kNeighbours = 10;

}  // namespace

int main() {
  SplitMix64 rng(7);
  std::vector<std::vector<double>> centres;
  for (int c = 0; c < 20; ++c) centres.push_back(gaussian_vector(rng, kDim));
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    std::vector<double> x = gaussian_vector(rng, kDim);
    for (std::size_t e = 0; e < kDim; ++e) x[e] = centres[i % centres.size()][e] + 0.8 * x[e];
    rows.push_back(std::move(x));
  }

  double ours = 1e300;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    auto fitted = LaplacianEigenmap::fit(rows, kNeighbours, 1.5, RadialStrategy::magnitude());
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    if (!fitted) return 1;
  }
  const zelvorin::bench::RowsFile file(rows);
  const double theirs = zelvorin::bench::reference_seconds("reference_spectral.py", file, std::to_string(kNeighbours));
  std::printf("bench_laplacian: fit of %zu x %zu rows, k = %zu, best of 3\n", kRows, kDim, kNeighbours);
  zelvorin::bench::print_ratio("LaplacianEigenmap::fit", ours, theirs, "sklearn SpectralEmbedding");
  return 0;
}
