// Kernel PCA fit of 2,000 embeddings of dimension 384 beside scikit-learn's KernelPCA(3, rbf,
// arpack) with the same bandwidth on the same rows, best of three runs each. Two corpora:
// random directions, and rows around a few dozen topic centres. Beside them, the time of one
// product with an n × n matrix as the power iteration makes ~850 of them: one parallel region
// per product, against a crew kept awake from product to product.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/reference.hpp"
#include "embed/kernel_pca.hpp"
#include "embed/linalg/panel_matrix.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace {

using zelvorin::embed::KernelPcaProjection;
using zelvorin::embed::RadialStrategy;
using zelvorin::SplitMix64;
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

// Microseconds per product, best of three series of `count` products, each fed the last one's
// result scaled back to unit size as a power iteration would.
template <class Multiply>
double microseconds_per_product(std::size_t n, int count, Multiply&& multiply) {
  std::vector<double> v(n, 1.0 / std::sqrt(static_cast<double>(n))), out(n);
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      multiply(v, out);
      double norm = 0;
      for (double x : out) norm += x * x;
      norm = std::sqrt(norm);
      for (std::size_t j = 0; j < n; ++j) v[j] = out[j] / norm;
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best / count * 1e6;
}

void products(std::size_t n) {
  zelvorin::embed::linalg::PanelMatrix m(n, n);
  SplitMix64 rng(7);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) m.at(i, j) = rng.next_f64() - 0.5;
  }
  constexpr int kCount = 850;
  const double regions = microseconds_per_product(n, kCount, [&](const auto& v, auto& out) { m.multiply(v, out); });
  zelvorin::embed::linalg::PanelProducts crew(m);
  const double awake = microseconds_per_product(n, kCount, [&](const auto& v, auto& out) { crew.multiply(v, out); });
  std::printf("one product of %zu x %zu: parallel region each %.1f us, crew kept awake %.1f us\n", n, n, regions,
              awake);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t d = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 384;
  std::printf("bench_kernel_pca: fit of %zu x %zu rows, best of 3\n", n, d);
  run("random directions", corpus(n, d, 0));
  run("24 topics", corpus(n, d, 24));
  products(n);
  return 0;
}
