#include "embed/linalg/power_iteration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "embed/linalg/dot.hpp"

namespace zelvorin::embed::linalg {
namespace {

// diag(5, 3, 2, 1): the axes are the unit vectors, each up to sign.
void diagonal(std::span<const double> v, std::span<double> out) {
  const double d[] = {5, 3, 2, 1};
  for (std::size_t i = 0; i < 4; ++i) out[i] = d[i] * v[i];
}

StartVector fixed_start() {
  return [] { return std::vector<double>{0.5, 0.4, 0.3, 0.2}; };
}

TEST(PowerIteration, BothEstimatesFindTheLeadingAxesInOrder) {
  for (EigenvalueEstimate estimate : {EigenvalueEstimate::ImageLength, EigenvalueEstimate::RayleighQuotient}) {
    PowerIterationSettings settings;
    settings.max_iterations = 2000;
    settings.tolerance = 1e-14;
    settings.estimate = estimate;
    const TopEigenpairs pairs = top3_by_power_iteration(diagonal, fixed_start(), settings);
    const double expected[] = {5, 3, 2};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(pairs.values[k], expected[k], 1e-9);
      EXPECT_NEAR(std::abs(pairs.vectors[k][k]), 1.0, 1e-6);
    }
  }
}

TEST(PowerIteration, AnAlwaysRemovedVectorNeverReturns) {
  const std::vector<double> first_axis{1, 0, 0, 0};
  PowerIterationSettings settings;
  settings.max_iterations = 2000;
  settings.tolerance = 1e-14;
  settings.always_removed = first_axis;
  settings.deflate_start = true;
  const TopEigenpairs pairs = top3_by_power_iteration(diagonal, fixed_start(), settings);
  const double expected[] = {3, 2, 1};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(pairs.vectors[k][0], 0.0);
    EXPECT_NEAR(pairs.values[k], expected[k], 1e-9);
  }
}

// A NaN agreement either ends the axis at once or runs it to the cap; the two solvers that
// share this routine differ there, and the number of products is what tells them apart.
TEST(PowerIteration, NanAgreementStopsOnlyWhenAskedTo) {
  for (bool nan_stops : {true, false}) {
    int products = 0;
    const MatVec nan_operator = [&](std::span<const double>, std::span<double> out) {
      ++products;
      for (double& x : out) x = std::numeric_limits<double>::quiet_NaN();
    };
    PowerIterationSettings settings;
    settings.max_iterations = 7;
    settings.tolerance = 1e-10;
    settings.estimate = EigenvalueEstimate::ImageLength;
    settings.nan_stops = nan_stops;
    const TopEigenpairs pairs = top3_by_power_iteration(nan_operator, fixed_start(), settings);
    EXPECT_EQ(products, nan_stops ? 3 : 21) << nan_stops;
    EXPECT_TRUE(std::isnan(pairs.values[0]));
  }
}

}  // namespace
}  // namespace zelvorin::embed::linalg
