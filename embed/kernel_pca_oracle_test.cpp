#include "embed/kernel_pca.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "embed/kernel_pca_test_corpus.hpp"
#include "embed/linalg/l2.hpp"

namespace zelvorin::embed {
namespace {

using testing::clustered;
using testing::Embeddings;
using testing::fit_ok;

constexpr double kEps = 2.220446049250313e-16;

// The centred kernel of the fitted training rows, built independently with Eigen.
Eigen::MatrixXd centred_kernel(const KernelPcaProjection& p) {
  const auto n = static_cast<Eigen::Index>(p.num_training_points());
  const auto d = static_cast<Eigen::Index>(p.dimensionality());
  Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> t(p.training().data(), n,
                                                                                               d);
  Eigen::MatrixXd k(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) k(i, j) = std::exp(-p.gamma() * (t.row(i) - t.row(j)).squaredNorm());
  }
  Eigen::MatrixXd h = Eigen::MatrixXd::Identity(n, n) - Eigen::MatrixXd::Constant(n, n, 1.0 / static_cast<double>(n));
  return h * k * h;
}

// --- agreement with a dense eigen-solver -----------------------------------------------------

struct OracleCase {
  const char* name;
  std::size_t n;
  std::size_t d;
  std::size_t clusters;
  double spread;
  std::optional<double> sigma;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class KernelPcaOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(KernelPcaOracle, EigenpairsMatchDenseSolverOnTheSameCentredKernel) {
  const OracleCase& tc = GetParam();
  const Embeddings x = clustered(tc.n, tc.d, tc.clusters, tc.spread, 7);
  const KernelPcaProjection p = fit_ok(x, tc.sigma);
  const Eigen::MatrixXd c = centred_kernel(p);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(c);
  ASSERT_EQ(solver.info(), Eigen::Success);
  const auto n = static_cast<Eigen::Index>(tc.n);

  EXPECT_NEAR(p.total(), c.trace() / static_cast<double>(tc.n), 1e-12);
  for (std::size_t k = 0; k < 3; ++k) {
    // Eigen sorts ascending; the power iteration finds the largest first.
    const double expected = solver.eigenvalues()(n - 1 - static_cast<Eigen::Index>(k));
    EXPECT_NEAR(p.eigenvalues()[k], expected, 1e-8 * solver.eigenvalues()(n - 1)) << "component " << k;
    const double lambda = p.eigenvalues()[k];
    ASSERT_GT(lambda, kEps);
    // alpha·sqrt(λ) is the unit eigenvector; compare directions up to sign.
    Eigen::VectorXd v(n);
    for (Eigen::Index i = 0; i < n; ++i) v(i) = p.alphas()[k][static_cast<std::size_t>(i)] * std::sqrt(lambda);
    EXPECT_NEAR(v.norm(), 1.0, 1e-12);
    const double agreement = std::abs(v.dot(solver.eigenvectors().col(n - 1 - static_cast<Eigen::Index>(k))));
    EXPECT_GT(agreement, 1 - 1e-7) << "component " << k;
  }
  const double trace = c.trace();
  const double top3 = p.eigenvalues()[0] + p.eigenvalues()[1] + p.eigenvalues()[2];
  EXPECT_NEAR(p.explained_variance_ratio(), std::clamp(top3 / trace, 0.0, 1.0), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Corpora, KernelPcaOracle,
                         ::testing::Values(OracleCase{"all_pairs", 60, 8, 4, 0.3, std::nullopt},
                                           OracleCase{"sampled_pairs", 150, 5, 5, 0.4, std::nullopt},
                                           OracleCase{"given_bandwidth", 40, 3, 4, 0.2, 0.5}));

TEST(KernelPca, ProjectingATrainingRowGivesItsScaledEigenvectorEntries) {
  // The centred kernel row of training point i is row i of C, so its coordinate k is
  // (C·α_k)_i = sqrt(λ_k)·v_k[i].
  const Embeddings x = clustered(50, 6, 4, 0.3, 11);
  const KernelPcaProjection p = fit_ok(x);
  const Eigen::MatrixXd c = centred_kernel(p);
  for (std::size_t i : {0u, 17u, 49u}) {
    // Reconstruct the coordinates from the public fields and compare with the rich projection.
    core::ProjectedPoint rich = p.project_rich(x[i]);
    std::array<double, 3> coords{};
    for (std::size_t k = 0; k < 3; ++k) {
      double sum = 0;
      for (std::size_t j = 0; j < 50; ++j) sum += c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) * p.alphas()[k][j];
      coords[k] = sum;
      // The iteration stops once successive iterates agree to 1 - 1e-10, an angle of about
      // 1.4e-5, so the eigen-equation holds to that share of the largest eigenvalue.
      const double tolerance = 2e-5 * p.eigenvalues()[0] / std::sqrt(p.eigenvalues()[k]);
      EXPECT_NEAR(sum, p.eigenvalues()[k] * p.alphas()[k][i], tolerance);
    }
    EXPECT_NEAR(rich.projection_magnitude, std::sqrt(coords[0] * coords[0] + coords[1] * coords[1] + coords[2] * coords[2]), 1e-10);
    core::SphericalPoint expected = place(coords, linalg::l2_norm(x[i]));
    EXPECT_NEAR(rich.position.r, expected.r, 1e-12);
    EXPECT_NEAR(rich.position.theta, expected.theta, 1e-8);
    EXPECT_NEAR(rich.position.phi, expected.phi, 1e-8);
    EXPECT_EQ(rich.intensity, linalg::l2_norm(x[i]));
    // Certainty is the captured share of the feature-space distance to the training mean.
    const double u = std::max(1 - 2 * p.column_means()[i] + p.grand_mean(), 0.0);
    EXPECT_NEAR(rich.certainty, std::min(rich.projection_magnitude * rich.projection_magnitude / u, 1.0), 1e-10);
    EXPECT_GE(rich.certainty, 0.0);
    EXPECT_LE(rich.certainty, 1.0);
  }
}

}  // namespace
}  // namespace zelvorin::embed
