// PCA fit of 20,000 random unit rows of dimension 384: our power iteration beside Eigen's
// route (covariance of the centred unit rows, then SelfAdjointEigenSolver), best of a few runs.

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "embed/pca.hpp"
#include "embed/random_projection.hpp"

namespace {

using namespace zelvorin::embed;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 20000;
constexpr std::size_t kDim = 384;
constexpr int kRuns = 3;

template <class F>
double best_seconds(F&& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Unit rows, centred, then the covariance by a full product or by a symmetric rank update.
Eigen::MatrixXd eigen_covariance(const std::vector<std::vector<double>>& rows, bool rank_update) {
  Eigen::MatrixXd x(kRows, kDim);
  for (std::size_t i = 0; i < kRows; ++i) {
    x.row(i) = Eigen::Map<const Eigen::RowVectorXd>(rows[i].data(), kDim).normalized();
  }
  x.rowwise() -= x.colwise().mean();
  if (!rank_update) return (x.transpose() * x) / static_cast<double>(kRows);
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(kDim, kDim);
  cov.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose(), 1.0 / static_cast<double>(kRows));
  return cov;
}

double eigen_ratio(const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& eig) {
  const Eigen::VectorXd& v = eig.eigenvalues();
  return (v[kDim - 1] + v[kDim - 2] + v[kDim - 3]) / v.sum();
}

}  // namespace

int main() {
  SplitMix64 rng(2024);
  std::vector<std::vector<double>> rows(kRows);
  for (auto& row : rows) row = l2_normalize(gaussian_vector(rng, kDim));

  double ours_ratio = 0;
  double ours = best_seconds([&] {
    auto pca = PcaProjection::fit(rows, RadialStrategy::magnitude());
    ours_ratio = pca->explained_variance_ratio();
  });

  double gemm_ratio = 0;
  double gemm = best_seconds([&] {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(eigen_covariance(rows, false));
    gemm_ratio = eigen_ratio(eig);
  });

  double rank_ratio = 0;
  double rank = best_seconds([&] {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(eigen_covariance(rows, true));
    rank_ratio = eigen_ratio(eig);
  });

  double reference = std::min(gemm, rank);
  std::printf("bench_pca: fit of %zu x %zu random unit rows, best of %d runs\n", kRows, kDim, kRuns);
  std::printf("  zelvorin PcaProjection::fit            %8.3f s  (explained variance ratio %.6f)\n", ours,
              ours_ratio);
  std::printf("  Eigen X^T X + SelfAdjointEigenSolver   %8.3f s  (explained variance ratio %.6f)\n", gemm,
              gemm_ratio);
  std::printf("  Eigen rankUpdate + SelfAdjointEigen    %8.3f s  (explained variance ratio %.6f)\n", rank,
              rank_ratio);
  std::printf("  ratio ours / faster Eigen route        %8.3f  (below 1 means we are faster)\n", ours / reference);
  return 0;
}
