// Kernel PCA fit of 2,000 embeddings of dimension 384 beside scikit-learn's KernelPCA(3, rbf,
// arpack) with the same bandwidth on the same rows, best of three runs each. Two corpora:
// random directions, and rows around a few dozen topic centres.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/reference.hpp"
#include "embed/kernel_pca.hpp"
#include "embed/random_projection.hpp"

namespace {

using zelvorin::embed::KernelPcaProjection;
using zelvorin::embed::RadialStrategy;
using zelvorin::embed::SplitMix64;
using Clock = std::chrono::steady_clock;

// Rows around `topics` centres (none: plain random directions).
std::vector<std::vector<double>> corpus(std::size_t n, std::size_t d, int topics) {
  SplitMix64 rng(2024);
  std::vector<std::vector<double>> centres;
  for (int c = 0; c < topics; ++c) centres.push_back(zelvorin::embed::gaussian_vector(rng, d));
  std::vector<std::vector<double>> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> x = zelvorin::embed::gaussian_vector(rng, d);
    if (topics > 0) {
      const std::vector<double>& c = centres[i % centres.size()];
      for (std::size_t e = 0; e < d; ++e) x[e] = c[e] + 0.6 * x[e];
    }
    out.push_back(std::move(x));
  }
  return out;
}

void run(const char* name, const std::vector<std::vector<double>>& x) {
  double ours = 1e300;
  std::optional<KernelPcaProjection> fitted;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    auto f = KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude());
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    if (!f) {
      std::printf("fit failed: %s\n", f.error().message().c_str());
      std::exit(1);
    }
    fitted = std::move(*f);
  }
  const zelvorin::bench::RowsFile file(x);
  const double theirs =
      zelvorin::bench::reference_seconds("reference_kernel_pca.py", file, std::to_string(fitted->gamma()));
  std::printf("%s (eigenvalues %.6g %.6g %.6g)\n", name, fitted->eigenvalues()[0], fitted->eigenvalues()[1],
              fitted->eigenvalues()[2]);
  zelvorin::bench::print_ratio("KernelPcaProjection::fit", ours, theirs, "sklearn KernelPCA");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t d = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 384;
  std::printf("bench_kernel_pca: fit of %zu x %zu rows, best of 3\n", n, d);
  run("random directions", corpus(n, d, 0));
  run("24 topics", corpus(n, d, 24));
  return 0;
}
