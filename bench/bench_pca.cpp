// PCA fit of 20,000 random rows of dimension 384 beside scikit-learn's PCA(3) on the same rows
// (both normalise the rows first), best of three runs each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/reference.hpp"
#include "embed/pca.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin::embed;
using zelvorin::SplitMix64;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 20000;
constexpr std::size_t kDim = 384;

}  // namespace

int main() {
  SplitMix64 rng(2024);
  std::vector<std::vector<double>> rows(kRows);
  for (auto& row : rows) row = gaussian_vector(rng, kDim);

  double ours = 1e300;
  double ratio = 0;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    auto pca = PcaProjection::fit(rows, RadialStrategy::magnitude());
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    ratio = pca->explained_variance_ratio();
  }
  const zelvorin::bench::RowsFile file(rows);
  const double theirs = zelvorin::bench::reference_seconds("reference_pca.py", file);

  std::printf("bench_pca: fit of %zu x %zu random rows, best of 3 (explained variance ratio %.6f)\n", kRows, kDim,
              ratio);
  zelvorin::bench::print_ratio("PcaProjection::fit", ours, theirs, "sklearn PCA(3)");
  return 0;
}
