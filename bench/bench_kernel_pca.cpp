// Kernel PCA fit of 2,000 embeddings, beside Eigen's dense symmetric eigen-solver on the same
// centred kernel matrix. Our fit includes building and centring the kernel; Eigen's figure is
// shown for the solve alone and with a kernel build of its own, so both sides of the ratio
// are visible.

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "embed/kernel_pca.hpp"
#include "embed/random_projection.hpp"

namespace {

using zelvorin::embed::KernelPcaProjection;
using zelvorin::embed::RadialStrategy;
using zelvorin::embed::SplitMix64;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Embeddings around a few dozen topic centres, the shape of a small labelled corpus.
std::vector<std::vector<double>> corpus(std::size_t n, std::size_t d) {
  SplitMix64 rng(2024);
  std::vector<std::vector<double>> centres;
  for (int c = 0; c < 24; ++c) centres.push_back(zelvorin::embed::gaussian_vector(rng, d));
  std::vector<std::vector<double>> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> x = centres[i % centres.size()];
    std::vector<double> noise = zelvorin::embed::gaussian_vector(rng, d);
    for (std::size_t e = 0; e < d; ++e) x[e] += 0.6 * noise[e];
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t d = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 384;
  const int runs = 3;
  const auto x = corpus(n, d);

  double ours = 1e300;
  std::optional<KernelPcaProjection> fitted;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto f = KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude());
    ours = std::min(ours, seconds_since(start));
    if (!f) {
      std::printf("fit failed: %s\n", f.error().message().c_str());
      return 1;
    }
    fitted = std::move(*f);
  }

  // The same centred kernel, built with Eigen from the fitted rows and bandwidth.
  const auto nn = static_cast<Eigen::Index>(n);
  const auto dd = static_cast<Eigen::Index>(d);
  double eigen_build = 1e300;
  double eigen_solve = 1e300;
  Eigen::VectorXd eigenvalues;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> t(
        fitted->training().data(), nn, dd);
    Eigen::VectorXd sq = t.rowwise().squaredNorm();
    Eigen::MatrixXd g = t * t.transpose();
    Eigen::MatrixXd k(nn, nn);
    for (Eigen::Index j = 0; j < nn; ++j)
      for (Eigen::Index i = 0; i < nn; ++i)
        k(i, j) = std::exp(-fitted->gamma() * std::max(sq(i) + sq(j) - 2 * g(i, j), 0.0));
    Eigen::VectorXd mean = k.rowwise().mean();
    const double grand = mean.mean();
    for (Eigen::Index j = 0; j < nn; ++j)
      for (Eigen::Index i = 0; i < nn; ++i) k(i, j) = k(i, j) - mean(i) - mean(j) + grand;
    eigen_build = std::min(eigen_build, seconds_since(start));

    start = Clock::now();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(k);
    eigen_solve = std::min(eigen_solve, seconds_since(start));
    eigenvalues = solver.eigenvalues();
  }

  const double eigen_total = eigen_build + eigen_solve;
  std::printf("kernel PCA fit, n = %zu, d = %zu (best of %d)\n", n, d, runs);
  std::printf("  zelvorin fit (kernel + centring + 3 power iterations): %8.3f s\n", ours);
  std::printf("  Eigen SelfAdjointEigenSolver on the same kernel:        %8.3f s   ratio ours/solve %.2f\n",
              eigen_solve, ours / eigen_solve);
  std::printf("  Eigen kernel build + solve:                             %8.3f s   ratio ours/total %.2f\n",
              eigen_total, ours / eigen_total);
  std::printf("  eigenvalues  zelvorin: %.10g %.10g %.10g\n", fitted->eigenvalues()[0], fitted->eigenvalues()[1],
              fitted->eigenvalues()[2]);
  std::printf("               Eigen:    %.10g %.10g %.10g\n", eigenvalues(nn - 1), eigenvalues(nn - 2),
              eigenvalues(nn - 3));
  std::printf("  explained variance ratio %.4f, sigma %.6f\n", fitted->explained_variance_ratio(), fitted->sigma());
  return 0;
}
