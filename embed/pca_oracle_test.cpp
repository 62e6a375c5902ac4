/*
 * Checks fitted projections against a dense eigendecomposition of the same covariance. The oracle
 * normalises each row, takes the weighted mean and solves the weighted covariance. Then
 * expect_matches_oracle compares the explained-variance ratio, the total variance and the three
 * leading eigenpairs with the fit. The tests assert the route choose_route picks for each shape,
 * so the oracle checks the Rows route and, in the weighted test, the Gram route.
 */
#include "embed/pca.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "embed/pca_test_corpus.hpp"

namespace zelvorin::embed {
namespace {

using testing::Rows;
using testing::steep_rows;
using projection::detail::Route;

// The oracle: the weighted covariance of the unit rows, Σ w_i (x̂_i − μ)(x̂_i − μ)ᵀ / n.
Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> oracle(const Rows& rows, const std::vector<double>& weights) {
  std::size_t n = rows.size();
  std::size_t d = rows[0].size();
  Eigen::MatrixXd x(n, d);
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(rows[i].data(), d);
    x.row(i) = v.normalized().transpose();
  }
  Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(weights.data(), n);
  // The mean divides by the weight sum, while the covariance below divides by n, the row count, as
  // the fit's eigenvalues do.
  Eigen::RowVectorXd mean = (w.transpose() * x) / w.sum();
  // Scaling each centred row by √w_i makes yᵀ y equal Σ w_i (x̂_i − μ)(x̂_i − μ)ᵀ.
  Eigen::MatrixXd y = (x.rowwise() - mean).array().colwise() * w.array().sqrt();
  Eigen::MatrixXd cov = y.transpose() * y / static_cast<double>(n);
  return Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(cov);
}

void expect_matches_oracle(const PcaProjection& pca, const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& eig) {
  ASSERT_EQ(eig.info(), Eigen::Success);
  std::size_t d = pca.dimensionality();
  const Eigen::VectorXd& values = eig.eigenvalues();  // ascending
  // Eigen returns eigenvalues in ascending order, so the top three are the last three; this needs
  // d ≥ 3.
  double top3 = values[d - 1] + values[d - 2] + values[d - 3];
  EXPECT_NEAR(pca.explained_variance_ratio(), top3 / values.sum(), 1e-7 * (top3 / values.sum()));
  EXPECT_NEAR(pca.total_variance(), values.sum(), 1e-9 * values.sum());
  for (std::size_t k = 0; k < 3; ++k) {
    Eigen::VectorXd expected = eig.eigenvectors().col(d - 1 - k);
    Eigen::VectorXd axis = Eigen::Map<const Eigen::VectorXd>(pca.axes()[k].data(), d);
    EXPECT_NEAR(pca.eigenvalues()[k], values[d - 1 - k], 1e-7 * values[d - 1 - k]) << "axis " << k;
    // Eigenvectors are defined up to sign.
    double sign = axis.dot(expected) < 0 ? -1.0 : 1.0;
    // The largest coordinate difference, after the sign flip, must stay below 1e-6.
    EXPECT_LT((axis - sign * expected).cwiseAbs().maxCoeff(), 1e-6) << "axis " << k;
  }
}

TEST(PcaProjection, MatchesTheCovarianceEigenvectors) {
  ASSERT_EQ(projection::detail::choose_route(20, 40), Route::Rows);
  for (auto [n, d] : {std::pair<std::size_t, std::size_t>{600, 12}, {300, 37}, {20, 40}}) {
    // Seeding with n + d gives each shape its own data.
    Rows rows = steep_rows(n, d, n + d);
    auto pca = PcaProjection::fit(rows, RadialStrategy::magnitude());
    ASSERT_TRUE(pca.has_value());
    SCOPED_TRACE(::testing::Message() << n << " x " << d);
    expect_matches_oracle(*pca, oracle(rows, std::vector<double>(n, 1.0)));
  }
}

TEST(PcaProjection, WeightedFitMatchesTheWeightedCovariance) {
  // The first shape goes through the Gram matrix, the second through the rows.
  ASSERT_EQ(projection::detail::choose_route(500, 16), Route::Gram);
  ASSERT_EQ(projection::detail::choose_route(16, 40), Route::Rows);
  for (auto [n, d] : {std::pair<std::size_t, std::size_t>{500, 16}, {16, 40}}) {
    Rows rows = steep_rows(n, d, 3);
    std::vector<double> weights(rows.size());
    // Weights cycle through 1, 1/√2, …, 1/√7 by i % 7; for example, row 8 gets 1/√2.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / std::sqrt(1.0 + i % 7);
    auto pca = PcaProjection::fit_weighted(rows, weights, RadialStrategy::magnitude());
    ASSERT_TRUE(pca.has_value());
    SCOPED_TRACE(::testing::Message() << n << " x " << d);
    expect_matches_oracle(*pca, oracle(rows, weights));
  }
}

}  // namespace
}  // namespace zelvorin::embed
