#include "embed/pca.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "core/coords.hpp"
#include "embed/pca_test_corpus.hpp"
#include "embed/random_projection.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

using testing::Rows;
using testing::steep_rows;
using projection::TopAxes;
using projection::detail::Route;

// Random rows: nearly isotropic, so the power iteration runs to its limit on every axis.
Rows flat_rows(std::size_t n, std::size_t d, std::uint64_t seed) {
  SplitMix64 rng(seed);
  Rows rows(n);
  for (auto& row : rows) row = gaussian_vector(rng, d);
  return rows;
}

TEST(PcaProjection, FitsAreDeterministic) {
  Rows rows = flat_rows(200, 10, 5);
  auto a = PcaProjection::fit(rows, RadialStrategy::magnitude());
  auto b = PcaProjection::fit(rows, RadialStrategy::magnitude());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->axes(), b->axes());
  EXPECT_EQ(a->eigenvalues(), b->eigenvalues());
  EXPECT_EQ(a->mean(), b->mean());
  core::SphericalPoint p = a->project(rows[0]);
  core::SphericalPoint q = b->project(rows[0]);
  EXPECT_EQ(p.theta, q.theta);
  EXPECT_EQ(p.phi, q.phi);
}

TEST(PcaProjection, FitsDoNotDependOnTheThreadCount) {
  // Shapes large enough for every parallel step: the Gram route with its rows in several chunks
  // and a dimension that leaves a short last block of C, and the rows route.
  ASSERT_EQ(projection::detail::choose_route(1300, 390), Route::Gram);
  ASSERT_EQ(projection::detail::choose_route(200, 700), Route::Rows);
  for (auto [n, d] : {std::pair<std::size_t, std::size_t>{1300, 390}, {200, 700}}) {
    SCOPED_TRACE(::testing::Message() << n << " x " << d);
    Rows rows = steep_rows(n, d, 11);
    std::vector<double> weights(n);
    for (std::size_t i = 0; i < n; ++i) weights[i] = 1.0 / (1.0 + i % 5);
    auto fit_both = [&] {
      return std::pair{PcaProjection::fit(rows, RadialStrategy::magnitude()),
                       PcaProjection::fit_weighted(rows, weights, RadialStrategy::magnitude())};
    };
    auto [plain, weighted] = fit_both();
    tbb::task_arena one(1);
    one.execute([&] {
      auto [serial_plain, serial_weighted] = fit_both();
      for (auto [a, b] : {std::pair{&plain, &serial_plain}, {&weighted, &serial_weighted}}) {
        ASSERT_TRUE(a->has_value() && b->has_value());
        EXPECT_EQ((*a)->axes(), (*b)->axes());
        EXPECT_EQ((*a)->eigenvalues(), (*b)->eigenvalues());
        EXPECT_EQ((*a)->mean(), (*b)->mean());
        EXPECT_EQ((*a)->explained_variance_ratio(), (*b)->explained_variance_ratio());
      }
    });
  }
}

TEST(PcaProjection, FitErrorsComeInOrder) {
  struct Case {
    Rows rows;
    ProjectionError error;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ProjectionError::empty_input()},
           {{{1, 2}, {3, 4}}, ProjectionError::dimension_too_low(2, 3)},
           {{{1, 2}, {3, 4, 5}}, ProjectionError::dimension_too_low(2, 3)},
           {{{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4}, {1, 2, 3}}, ProjectionError::inconsistent_dimension(2, 5, 4)},
       }) {
    auto plain = PcaProjection::fit(c.rows, RadialStrategy::magnitude());
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), c.error) << plain.error().debug();
    auto weighted =
        PcaProjection::fit_weighted(c.rows, std::vector<double>(c.rows.size(), 1.0), RadialStrategy::magnitude());
    ASSERT_FALSE(weighted.has_value());
    EXPECT_EQ(weighted.error(), c.error) << weighted.error().debug();
  }
}

TEST(PcaProjection, WeightCountIsCheckedFirst) {
  Rows three = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto short_weights = PcaProjection::fit_weighted(three, std::vector<double>{1, 1}, RadialStrategy::magnitude());
  ASSERT_FALSE(short_weights.has_value());
  EXPECT_EQ(short_weights.error(), ProjectionError::auxiliary_length_mismatch(3, 2));
  EXPECT_EQ(short_weights.error().message(), "auxiliary slice has length 2, expected 3");

  auto empty = PcaProjection::fit_weighted(Rows{}, std::vector<double>{1}, RadialStrategy::magnitude());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ProjectionError::auxiliary_length_mismatch(0, 1));

  Rows ragged = {{1, 0, 0}, {0, 1}};
  auto both = PcaProjection::fit_weighted(ragged, std::vector<double>{1}, RadialStrategy::magnitude());
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error(), ProjectionError::auxiliary_length_mismatch(2, 1));
}

void expect_same_fit(const PcaProjection& a, const PcaProjection& b) {
  EXPECT_EQ(a.axes(), b.axes());
  EXPECT_EQ(a.eigenvalues(), b.eigenvalues());
  EXPECT_EQ(a.mean(), b.mean());
  EXPECT_EQ(a.total_variance(), b.total_variance());
}

TEST(PcaProjection, WeightsThatSumToNothingFallBackToThePlainFit) {
  Rows rows = steep_rows(50, 6, 11);
  auto plain = PcaProjection::fit(rows, RadialStrategy::magnitude());
  ASSERT_TRUE(plain.has_value());
  double nan = std::numeric_limits<double>::quiet_NaN();
  for (double w : {0.0, -5.0, nan, -std::numeric_limits<double>::infinity()}) {
    auto weighted = PcaProjection::fit_weighted(rows, std::vector<double>(rows.size(), w), RadialStrategy::magnitude());
    ASSERT_TRUE(weighted.has_value());
    expect_same_fit(*weighted, *plain);
  }
}

TEST(PcaProjection, ZeroNegativeAndNaNWeightsDropTheirRow) {
  // A dropped row centres to zero: the axes and the mean are those of the other rows, while
  // the eigenvalues and the total variance are still divided by every row.
  Rows rows = steep_rows(60, 7, 12);
  auto kept = PcaProjection::fit(rows, RadialStrategy::magnitude());
  ASSERT_TRUE(kept.has_value());
  double nan = std::numeric_limits<double>::quiet_NaN();
  for (double w : {0.0, -5.0, nan}) {
    Rows with_outlier = rows;
    with_outlier.push_back({9, -3, 4, 0, 1, 2, 8});
    std::vector<double> weights(rows.size(), 1.0);
    weights.push_back(w);
    auto weighted = PcaProjection::fit_weighted(with_outlier, weights, RadialStrategy::magnitude());
    ASSERT_TRUE(weighted.has_value());
    EXPECT_EQ(weighted->axes(), kept->axes());
    EXPECT_EQ(weighted->mean(), kept->mean());
    double scale = 60.0 / 61.0;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(weighted->eigenvalues()[k], kept->eigenvalues()[k] * scale, 1e-15);
    }
    EXPECT_NEAR(weighted->total_variance(), kept->total_variance() * scale, 1e-15);
    EXPECT_NEAR(weighted->explained_variance_ratio(), kept->explained_variance_ratio(), 1e-14);
  }
}

TEST(PcaProjection, IdenticalEmbeddingsAreFullyExplained) {
  Rows rows(5, std::vector<double>{1, 2, 3, 4});
  auto pca = PcaProjection::fit(rows, RadialStrategy::magnitude());
  ASSERT_TRUE(pca.has_value());
  EXPECT_EQ(pca->total_variance(), 0.0);
  EXPECT_EQ(pca->explained_variance_ratio(), 1.0);
  EXPECT_EQ(pca->eigenvalues(), (std::array<double, 3>{0, 0, 0}));
  // Each axis is its normalised start vector.
  SplitMix64 rng(0xdeadbeef);
  for (const auto& axis : pca->axes()) EXPECT_EQ(axis, linalg::l2_normalize(gaussian_vector(rng, 4)));

  core::ProjectedPoint same = pca->project_rich(rows[0]);
  EXPECT_EQ(same.certainty, 0.0);
  EXPECT_EQ(same.projection_magnitude, 0.0);
  EXPECT_EQ(same.position.r, linalg::l2_norm(rows[0]));
  EXPECT_EQ(same.position.theta, 0.0);
  EXPECT_EQ(same.position.phi, 0.0);

  pca->set_volumetric(true);
  core::SphericalPoint origin = pca->project(rows[0]);
  EXPECT_EQ(origin.r, 0.0);
  EXPECT_EQ(origin.theta, 0.0);
  EXPECT_EQ(origin.phi, 0.0);
}

TEST(PcaProjection, LowRankDataFitsWithoutFaults) {
  // Two distinct directions: the centred rows span one line, and the later axes are leftovers
  // of the orthogonalisation with tiny eigenvalues.
  Rows rows;
  for (int i = 0; i < 20; ++i) rows.push_back(i % 2 ? std::vector<double>{1.0 + i, 0, 0, 0, 0} : std::vector<double>{0, 2.0 + i, 0, 0, 0});
  auto pca = PcaProjection::fit(rows, RadialStrategy::magnitude());
  ASSERT_TRUE(pca.has_value());
  EXPECT_NEAR(pca->explained_variance_ratio(), 1.0, 1e-12);
  EXPECT_NEAR(pca->eigenvalues()[0], 0.5, 1e-12);
  EXPECT_LT(pca->eigenvalues()[1], 1e-15);
  EXPECT_LT(pca->eigenvalues()[2], 1e-15);
  for (const auto& axis : pca->axes()) {
    for (double x : axis) EXPECT_TRUE(std::isfinite(x));
  }
  EXPECT_NEAR(std::abs(pca->axes()[0][0]), std::sqrt(0.5), 1e-9);
}

class PcaProjectTest : public ::testing::Test {
 protected:
  // Rows in the span of the first three coordinates, so three axes capture all spread.
  void SetUp() override {
    SplitMix64 rng(21);
    for (int i = 0; i < 80; ++i) {
      std::vector<double> g = gaussian_vector(rng, 3);
      rows_.push_back({1.5 + g[0], 0.5 * g[1], 0.2 * g[2] - 1, 0, 0, 0});
    }
    pca_ = *PcaProjection::fit(rows_, RadialStrategy::magnitude());
  }

  Rows rows_;
  PcaProjection pca_ = *PcaProjection::fit(Rows{{1, 0, 0}}, RadialStrategy::magnitude());
};

TEST_F(PcaProjectTest, RichProjectionAgreesWithPlainProjection) {
  for (const auto& row : rows_) {
    core::SphericalPoint p = pca_.project(row);
    core::ProjectedPoint rich = pca_.project_rich(row);
    EXPECT_EQ(rich.position.r, p.r);
    EXPECT_EQ(rich.position.theta, p.theta);
    EXPECT_EQ(rich.position.phi, p.phi);
    EXPECT_EQ(rich.intensity, linalg::l2_norm(row));
    EXPECT_NEAR(rich.certainty, 1.0, 1e-9);  // all spread lies in the three axes
  }
}

TEST_F(PcaProjectTest, CertaintyIsTheCapturedShare) {
  // e₅ is orthogonal to the axes and to the mean: only -mean is captured.
  std::vector<double> e5{0, 0, 0, 0, 0, 1};
  double mean_sq = 0;
  for (double m : pca_.mean()) mean_sq += m * m;
  EXPECT_NEAR(pca_.project_rich(e5).certainty, mean_sq / (1 + mean_sq), 1e-12);
}

// A factor of 1e200 takes the squares out of range; the row is then measured at its own scale.
// Rows stay rows down to a length of 2^-52.
TEST_F(PcaProjectTest, ScalingMovesOnlyTheRadius) {
  std::vector<double> x{0.3, -1, 2, 0.5, 0, 1};
  for (const double factor : {7.5, 1e200, 1e-14}) {
    SCOPED_TRACE(factor);
    std::vector<double> scaled = x;
    for (double& v : scaled) v *= factor;
    core::ProjectedPoint a = pca_.project_rich(x);
    core::ProjectedPoint b = pca_.project_rich(scaled);
    EXPECT_NEAR(b.position.theta, a.position.theta, 1e-12);
    EXPECT_NEAR(b.position.phi, a.position.phi, 1e-12);
    EXPECT_NEAR(b.certainty, a.certainty, 1e-12);
    EXPECT_DOUBLE_EQ(b.position.r, factor * a.position.r);
    EXPECT_DOUBLE_EQ(b.intensity, factor * a.intensity);
    const core::SphericalPoint plain = pca_.project(scaled);
    EXPECT_EQ(plain.r, b.position.r);
    EXPECT_EQ(plain.theta, b.position.theta);
    EXPECT_EQ(plain.phi, b.position.phi);

    PcaProjection fixed = *PcaProjection::fit(rows_, RadialStrategy::fixed(2.5));
    EXPECT_EQ(fixed.project(scaled).r, 2.5);
    EXPECT_EQ(fixed.project(x).r, 2.5);
  }
}

// Both fits take unit rows measured at each row's own scale: rows scaled past the top of the range
// of their squares give the axes, eigenvalues, variance and mean of the rows themselves.
TEST_F(PcaProjectTest, FitsOfRowsScaledPastTheirSquaresMatchTheUnscaledFits) {
  std::vector<double> weights;
  for (std::size_t i = 0; i < rows_.size(); ++i) weights.push_back(1.0 + static_cast<double>(i % 3));
  const PcaProjection plain = *PcaProjection::fit(rows_, RadialStrategy::magnitude());
  const PcaProjection weighted = *PcaProjection::fit_weighted(rows_, weights, RadialStrategy::magnitude());
  for (const double factor : {1e200, 1e-14}) {
    SCOPED_TRACE(factor);
    Rows scaled = rows_;
    for (std::size_t i = 0; i < scaled.size(); ++i) {
      for (double& v : scaled[i]) v *= i % 2 == 0 ? factor : 1.0;  // mixed with ordinary rows
    }
    const auto fits = std::vector<std::pair<PcaProjection, const PcaProjection*>>{
        {*PcaProjection::fit(scaled, RadialStrategy::magnitude()), &plain},
        {*PcaProjection::fit_weighted(scaled, weights, RadialStrategy::magnitude()), &weighted}};
    for (const auto& [got, expected] : fits) {
      EXPECT_NEAR(got.explained_variance_ratio(), expected->explained_variance_ratio(), 1e-12);
      EXPECT_NEAR(got.total_variance(), expected->total_variance(), 1e-12);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(got.eigenvalues()[k], expected->eigenvalues()[k], 1e-12) << k;
        for (std::size_t j = 0; j < got.dimensionality(); ++j) EXPECT_NEAR(got.axes()[k][j], expected->axes()[k][j], 1e-9);
      }
      for (std::size_t j = 0; j < got.dimensionality(); ++j) EXPECT_NEAR(got.mean()[j], expected->mean()[j], 1e-12);
    }
  }
}

// A row shorter than 2^-52 is near zero whether or not its squares underflow: projected, it lands
// where the zero vector does, and in a fit it is the unit vector on the first axis. So rows at
// 1e-200 give, to the bit, what rows at 1e-20 give; only the radius follows the true length.
TEST_F(PcaProjectTest, RowsShorterThanTheBoundAreNearZeroAtEveryScale) {
  const std::vector<double> x{0.3, -1, 2, 0.5, 0, 1};
  const auto times = [](std::vector<double> v, double factor) {
    for (double& e : v) e *= factor;
    return v;
  };
  const core::ProjectedPoint at_1e20 = pca_.project_rich(times(x, 1e-20));
  const core::ProjectedPoint zero = pca_.project_rich(std::vector<double>(x.size(), 0.0));
  for (const double factor : {1e-20, 1e-100, 1e-200, 1e-300}) {
    SCOPED_TRACE(factor);
    const core::ProjectedPoint p = pca_.project_rich(times(x, factor));
    EXPECT_EQ(p.position.theta, zero.position.theta);
    EXPECT_EQ(p.position.phi, zero.position.phi);
    EXPECT_EQ(p.certainty, at_1e20.certainty);
    EXPECT_EQ(p.projection_magnitude, zero.projection_magnitude);
    EXPECT_NEAR(p.intensity / (factor * (at_1e20.intensity / 1e-20)), 1.0, 1e-15);
  }

  const auto fit_with_even_rows_times = [&](double factor) {
    Rows rows = rows_;
    for (std::size_t i = 0; i < rows.size(); i += 2) rows[i] = times(rows[i], factor);
    return *PcaProjection::fit(rows, RadialStrategy::magnitude());
  };
  const PcaProjection expected = fit_with_even_rows_times(1e-20);
  for (const double factor : {1e-200, 1e-300}) {
    SCOPED_TRACE(factor);
    const PcaProjection got = fit_with_even_rows_times(factor);
    EXPECT_EQ(got.total_variance(), expected.total_variance());
    EXPECT_EQ(got.explained_variance_ratio(), expected.explained_variance_ratio());
    EXPECT_EQ(got.mean(), expected.mean());
    EXPECT_EQ(got.axes(), expected.axes());
  }
}

TEST(PcaProjection, ZeroEmbeddingPointsAwayFromTheMean) {
  PcaProjection pca = *PcaProjection::fit(flat_rows(100, 8, 4), RadialStrategy::magnitude());
  const std::vector<double>& mean = pca.mean();
  std::array<double, 3> c{};
  double e = 0;
  for (std::size_t i = 0; i < 8; ++i) e += mean[i] * mean[i];
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < 8; ++i) c[k] -= pca.axes()[k][i] * mean[i];
  }
  core::SphericalPoint expected = coords::cartesian_to_spherical({c[0], c[1], c[2]});
  core::ProjectedPoint p = pca.project_rich(std::vector<double>(8, 0.0));
  EXPECT_EQ(p.position.r, 0.0);
  EXPECT_NEAR(p.position.theta, expected.theta, 1e-12);
  EXPECT_NEAR(p.position.phi, expected.phi, 1e-12);
  EXPECT_EQ(p.intensity, 0.0);
  // The residual is that of -mean, but the certainty's denominator measures the first axis'
  // unit vector against the mean, not the zero vector.
  double residual = std::max(e - (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), 0.0);
  double o = (1 - mean[0]) * (1 - mean[0]) + (e - mean[0] * mean[0]);
  EXPECT_NEAR(p.certainty, std::clamp(1 - residual / o, 0.0, 1.0), 1e-12);
  EXPECT_GT(o, 2 * e);  // a zero-vector denominator, |mean|², would give another value
}

TEST_F(PcaProjectTest, VolumetricPlacementIgnoresTheStrategy) {
  PcaProjection fixed = *PcaProjection::fit(rows_, RadialStrategy::fixed(5));
  pca_.set_volumetric(true);
  fixed.set_volumetric(true);
  for (const auto& row : rows_) {
    core::ProjectedPoint rich = pca_.project_rich(row);
    EXPECT_EQ(rich.position.r, rich.projection_magnitude);
    EXPECT_LE(rich.position.r, 2.0);
    core::SphericalPoint other = fixed.project(row);
    EXPECT_EQ(other.r, rich.position.r);
    EXPECT_EQ(other.theta, rich.position.theta);
  }
}

TEST_F(PcaProjectTest, WrongLengthIsAContractFailure) {
  std::vector<double> short_row{1, 2, 3};
  for (bool rich : {false, true}) {
    try {
      if (rich) {
        pca_.project_rich(short_row);
      } else {
        pca_.project(short_row);
      }
      FAIL() << "no contract failure";
    } catch (const ContractFailure& f) {
      EXPECT_EQ(f.message(), "expected dimension 6, got 3");
    }
  }
}

// Centred unit rows, flat, as the fits hand them to the power iteration.
std::vector<double> centred(const Rows& rows) {
  std::size_t d = rows[0].size();
  std::vector<double> flat(rows.size() * d);
  std::vector<double> mean(d, 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<double> unit = linalg::l2_normalize(rows[i]);
    for (std::size_t j = 0; j < d; ++j) {
      flat[i * d + j] = unit[j];
      mean[j] += unit[j];
    }
  }
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] -= mean[i % d] / static_cast<double>(rows.size());
  return flat;
}

TEST(PowerIteration, BothRoutesAgree) {
  // Nearly equal eigenvalues run every axis to the iteration limit, where rounding has the most room.
  for (auto [n, d] : {std::pair<std::size_t, std::size_t>{400, 24}, {30, 50}, {300, 9}}) {
    std::vector<double> y = centred(flat_rows(n, d, 77 + n));
    TopAxes rows = projection::detail::power_iteration_top3(y, d, Route::Rows);
    TopAxes gram = projection::detail::power_iteration_top3(y, d, Route::Gram);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(rows.eigenvalues[k], gram.eigenvalues[k], 1e-12 * rows.eigenvalues[k]);
      for (std::size_t j = 0; j < d; ++j) EXPECT_NEAR(rows.axes[k][j], gram.axes[k][j], 1e-9);
    }
  }
}

TEST(PowerIteration, RoutesAgreeOnNearTiedEigenvalues) {
  // Three orthonormal directions with variances 1, 1 − g, 1 − 2g (and a weaker fourth), each
  // row jittered in length so that no sum is exact. With g = 1e-4 the axes cannot separate in
  // the iteration limit and stop as mixtures shaped by every rounding step; with g = 0.02 they
  // converge. Measured over 200 seeds, the two routes' axes differ by at most 1.0e-12; the
  // bound leaves room for other data, far below any difference a layout could show.
  for (double g : {0.02, 1e-4}) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      const std::size_t d = 16;
      SplitMix64 rng(seed);
      std::vector<std::vector<double>> u;
      for (int k = 0; k < 4; ++k) {
        std::vector<double> v = gaussian_vector(rng, d);
        for (const auto& p : u) {
          double t = 0;
          for (std::size_t e = 0; e < d; ++e) t += v[e] * p[e];
          for (std::size_t e = 0; e < d; ++e) v[e] -= t * p[e];
        }
        const double len = linalg::l2_norm(v);
        for (double& x : v) x /= len;
        u.push_back(v);
      }
      const double scale[4] = {1.0, std::sqrt(1 - g), std::sqrt(1 - 2 * g), 0.5};
      std::vector<double> y;
      for (int rep = 0; rep < 100; ++rep) {
        for (int k = 0; k < 4; ++k) {
          for (double sign : {-1.0, 1.0}) {
            const double jitter = 1 + 1e-3 * (rng.next_f64() - 0.5);
            for (std::size_t e = 0; e < d; ++e) y.push_back(sign * jitter * scale[k] * u[k][e]);
          }
        }
      }
      const TopAxes rows = projection::detail::power_iteration_top3(y, d, Route::Rows);
      const TopAxes gram = projection::detail::power_iteration_top3(y, d, Route::Gram);
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t j = 0; j < d; ++j) EXPECT_NEAR(rows.axes[k][j], gram.axes[k][j], 1e-10) << g << " " << seed;
      }
    }
  }
}

// Corpora whose centred rows have fewer than three directions of spread: three distinct
// embeddings repeated, and embeddings confined to a plane through the origin.
std::vector<Rows> low_rank_corpora() {
  Rows three_values;
  for (int i = 0; i < 200; ++i) {
    three_values.push_back(i % 3 == 0   ? std::vector<double>{1, 2, 3, 4, 5, 6}
                           : i % 3 == 1 ? std::vector<double>{3, 1, 4, 1, 5, 9}
                                        : std::vector<double>{2, 7, 1, 8, 2, 8});
  }
  Rows plane;
  SplitMix64 rng(30);
  for (int i = 0; i < 30; ++i) {
    std::vector<double> g = gaussian_vector(rng, 2);
    plane.push_back({g[0] + 3 * g[1], 2 * g[0] - g[1], g[1], g[0], -g[0], 0.5 * g[1], g[0] + g[1], 0});
  }
  return {three_values, plane};
}

TEST(PowerIteration, AxesLeftToRoundingFollowTheRowByRowOrder) {
  // The later axes of such data are shaped by rounding alone, so only the row-by-row sums
  // reproduce them; the Gram matrix would give unrelated directions.
  for (const Rows& rows : low_rank_corpora()) {
    std::size_t d = rows[0].size();
    SCOPED_TRACE(::testing::Message() << rows.size() << " x " << d);
    ASSERT_EQ(projection::detail::choose_route(rows.size(), d), Route::Gram);
    std::vector<double> y = centred(rows);
    TopAxes expected = projection::detail::power_iteration_top3(y, d, Route::Rows);
    TopAxes top = projection::power_iteration_top3(y, d);
    EXPECT_EQ(top.axes, expected.axes);
    EXPECT_EQ(top.eigenvalues, expected.eigenvalues);

    auto pca = PcaProjection::fit(rows, RadialStrategy::magnitude());
    ASSERT_TRUE(pca.has_value());
    EXPECT_EQ(pca->axes(), expected.axes);
    EXPECT_EQ(pca->eigenvalues(), expected.eigenvalues);
    auto weighted = PcaProjection::fit_weighted(rows, std::vector<double>(rows.size(), 1.0), RadialStrategy::magnitude());
    ASSERT_TRUE(weighted.has_value());
    EXPECT_EQ(weighted->axes(), expected.axes);
  }
}

TEST(PowerIteration, SpreadInThreeDirectionsKeepsTheGramRoute) {
  std::vector<double> y = centred(flat_rows(400, 24, 477));
  ASSERT_EQ(projection::detail::choose_route(400, 24), Route::Gram);
  TopAxes gram = projection::detail::power_iteration_top3(y, 24, Route::Gram);
  TopAxes top = projection::power_iteration_top3(y, 24);
  EXPECT_EQ(top.axes, gram.axes);
  EXPECT_EQ(top.eigenvalues, gram.eigenvalues);
}

TEST(PowerIteration, AxesAreOrthonormal) {
  std::vector<double> y = centred(flat_rows(300, 20, 8));
  TopAxes top = projection::power_iteration_top3(y, 20);
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      double dot = 0;
      for (std::size_t j = 0; j < 20; ++j) dot += top.axes[a][j] * top.axes[b][j];
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
    }
  }
}

TEST(PowerIteration, RouteFollowsTheCost) {
  EXPECT_EQ(projection::detail::choose_route(20000, 384), Route::Gram);
  EXPECT_EQ(projection::detail::choose_route(10, 384), Route::Rows);
  EXPECT_EQ(projection::detail::choose_route(5000, 4096), Route::Rows);
}

TEST(PowerIteration, RejectsPartialRows) {
  std::vector<double> y(7, 0.0);
  EXPECT_THROW(projection::power_iteration_top3(y, 3), ContractFailure);
  EXPECT_THROW(projection::power_iteration_top3(y, 0), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::embed
