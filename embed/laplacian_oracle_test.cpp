#include "embed/laplacian.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "embed/laplacian_test_corpus.hpp"

namespace zelvorin::embed {
namespace {

using testing::Embeddings;
using testing::fit_ok;
using testing::Sets;
using testing::topical;
using testing::with_active;

// The normalised affinity built independently: every item ranks all others by (similarity,
// index) descending and keeps the first k with positive similarity; an edge exists when either
// side kept the other.
struct Reference {
  Eigen::MatrixXd s;
  std::vector<double> degrees;
};

Reference reference_affinity(const Sets& sets, std::size_t k) {
  const std::size_t n = sets.size();
  Eigen::MatrixXd w = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) ranked.emplace_back(laplacian::jaccard(sets[i], sets[j]), j);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t r = 0; r < std::min(k, ranked.size()); ++r) {
      if (ranked[r].first <= 0) break;
      const auto a = static_cast<Eigen::Index>(i);
      const auto b = static_cast<Eigen::Index>(ranked[r].second);
      w(a, b) = w(b, a) = ranked[r].first;
    }
  }
  Reference ref;
  Eigen::VectorXd h(static_cast<Eigen::Index>(n));
  for (Eigen::Index i = 0; i < h.size(); ++i) {
    ref.degrees.push_back(std::max(w.row(i).sum(), 1e-6));
    h(i) = 1 / std::sqrt(ref.degrees.back());
  }
  ref.s = h.asDiagonal() * w * h.asDiagonal();
  return ref;
}

Eigen::VectorXd as_eigen(const std::vector<double>& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

TEST(LaplacianFit, DegreesFollowAnIndependentNeighbourGraph) {
  // A dense corpus (intersections counted on bit rows) and a sparse one with a wide dimension
  // range (counted by merging the sorted lists).
  for (const Embeddings& x : {topical(60, 4, 10, 4, 5), topical(60, 4, 300, 4, 5, 0.8)}) {
    for (std::size_t k : {1u, 3u, 7u}) {
      const LaplacianEigenmap fitted = fit_ok(x, k);
      const Reference ref = reference_affinity(fitted.active_sets(), k);
      ASSERT_EQ(fitted.degrees().size(), ref.degrees.size());
      for (std::size_t i = 0; i < ref.degrees.size(); ++i) {
        EXPECT_NEAR(fitted.degrees()[i], ref.degrees[i], 1e-12) << "d " << x[0].size() << " k " << k << " item " << i;
      }
    }
  }
}

// What the solver guarantees, whatever the data: each vector has unit length, is orthogonal to
// the trivial vector sqrt(d)/|sqrt(d)| and to the vectors found before it, and its eigenvalue
// is its Rayleigh quotient v·S·v. Only when an iteration stops because two successive
// iterates agree to 1 - 1e-10 (an angle of about 1.4e-5) is the pair an eigenpair: then
// |S·v − λ·v| is about that angle times the largest magnitude of S (at most 1), plus what the
// earlier vectors leave, and λ is within the square of that of a true eigenvalue. The solver
// converges to the largest magnitude left, so the pairs are then the three eigenvalues of
// largest magnitude besides the trivial 1, whatever their sign. When magnitudes nearly tie,
// 400 iterations do not separate them and only the first guarantees hold.
struct SolverCase {
  const char* name;
  Embeddings x;
  std::size_t k;
  bool separated;  // the leading magnitudes are far enough apart for the iteration to converge
};

void PrintTo(const SolverCase& c, std::ostream* os) { *os << c.name; }

class LaplacianSolver : public ::testing::TestWithParam<SolverCase> {};

TEST_P(LaplacianSolver, EigenpairsAgainstTheAffinityBuiltIndependently) {
  const SolverCase& tc = GetParam();
  const LaplacianEigenmap fitted = fit_ok(tc.x, tc.k);
  const Reference ref = reference_affinity(fitted.active_sets(), tc.k);
  ASSERT_THAT(ref.degrees, ::testing::Each(::testing::Gt(1e-6)));  // no floored degree

  Eigen::VectorXd trivial(static_cast<Eigen::Index>(ref.degrees.size()));
  for (Eigen::Index i = 0; i < trivial.size(); ++i) trivial(i) = std::sqrt(ref.degrees[static_cast<std::size_t>(i)]);
  trivial.normalize();
  EXPECT_LT((ref.s * trivial - trivial).norm(), 1e-12);  // the trivial pair that is projected out

  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(ref.s);
  ASSERT_EQ(solver.info(), Eigen::Success);
  const double lowest = solver.eigenvalues().minCoeff();
  const double highest = solver.eigenvalues().maxCoeff();

  for (std::size_t k = 0; k < 3; ++k) {
    const Eigen::VectorXd v = as_eigen(fitted.eigenvectors()[k]);
    const double lambda = fitted.eigenvalues()[k];
    EXPECT_NEAR(v.norm(), 1.0, 1e-12);
    EXPECT_LT(std::abs(v.dot(trivial)), 1e-12);
    EXPECT_NEAR(lambda, v.dot(ref.s * v), 1e-12);
    EXPECT_GE(lambda, lowest - 1e-12);
    EXPECT_LE(lambda, highest + 1e-12);
  }
  // Found in some order, stored by descending eigenvalue: each vector was orthogonalised
  // against the ones found before it, and in storage order all three are mutually orthogonal.
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = a + 1; b < 3; ++b) {
      EXPECT_LT(std::abs(as_eigen(fitted.eigenvectors()[a]).dot(as_eigen(fitted.eigenvectors()[b]))), 1e-12);
    }
  }
  EXPECT_GE(fitted.eigenvalues()[0], fitted.eigenvalues()[1]);
  EXPECT_GE(fitted.eigenvalues()[1], fitted.eigenvalues()[2]);
  const double ratio =
      (std::abs(fitted.eigenvalues()[0]) + std::abs(fitted.eigenvalues()[1]) + std::abs(fitted.eigenvalues()[2])) / 3;
  EXPECT_EQ(fitted.connectivity_ratio(), ratio);
  EXPECT_EQ(fitted.explained_variance_ratio(), ratio);

  if (!tc.separated) return;
  // Magnitudes of the spectrum without the trivial eigenvalue 1, largest first.
  std::vector<double> magnitudes;
  for (Eigen::Index i = 0; i < solver.eigenvalues().size(); ++i) {
    if (std::abs(solver.eigenvectors().col(i).dot(trivial)) < 0.5) magnitudes.push_back(std::abs(solver.eigenvalues()(i)));
  }
  std::sort(magnitudes.rbegin(), magnitudes.rend());
  std::vector<double> found;
  for (std::size_t k = 0; k < 3; ++k) {
    const Eigen::VectorXd v = as_eigen(fitted.eigenvectors()[k]);
    const double lambda = fitted.eigenvalues()[k];
    EXPECT_LT((ref.s * v - lambda * v).norm(), 5e-5) << "pair " << k << " λ " << lambda;
    EXPECT_LT((solver.eigenvalues().array() - lambda).abs().minCoeff(), 1e-8) << "pair " << k;
    found.push_back(std::abs(lambda));
  }
  std::sort(found.rbegin(), found.rend());
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(found[k], magnitudes[k], 1e-8) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Corpora, LaplacianSolver,
    ::testing::Values(
        // Two linked topics: non-trivial spectrum 0.974, 0.681, 0.573, then 0.497.
        SolverCase{"separated", topical(40, 2, 10, 4, 1, 0.5), 8, true},
        // Five loosely linked topics: 0.9968, 0.9957, 0.9886, 0.9776 do not separate in 400 steps.
        SolverCase{"clustered", topical(80, 5, 12, 5, 9), 6, false}));

// --- a corpus without shared dimensions ----------------------------------------------------------

TEST(LaplacianFit, NoSharedDimensionsLeavesEverythingAtZero) {
  const std::size_t d = 8;
  Embeddings x;
  for (std::size_t i = 0; i < 6; ++i) x.push_back(with_active(d, {i}));
  x.push_back(std::vector<double>(d, 0.01));  // below the threshold: an empty set
  const LaplacianEigenmap fitted = fit_ok(x, 3);
  EXPECT_THAT(fitted.degrees(), ::testing::Each(1e-6));
  EXPECT_EQ(fitted.eigenvalues(), (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(fitted.connectivity_ratio(), 0.0);
  for (const auto& v : fitted.eigenvectors()) {
    EXPECT_NEAR(as_eigen(v).norm(), 1.0, 1e-12);  // orthogonalised random start
    EXPECT_NEAR(as_eigen(v).sum(), 0.0, 1e-12);   // orthogonal to the trivial vector (equal degrees)
  }
  // An eigenvalue below 1e-10 contributes a zero coordinate instead of a division by zero.
  for (const auto& row : x) {
    const core::ProjectedPoint rich = fitted.project_rich(row);
    EXPECT_EQ(rich.projection_magnitude, 0.0);
    EXPECT_EQ(rich.position.theta, 0.0);
    EXPECT_EQ(rich.position.phi, 0.0);
    EXPECT_EQ(rich.certainty, 0.0);
  }
}

}  // namespace
}  // namespace zelvorin::embed
