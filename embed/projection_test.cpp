/*
 * Checks the shared projection pieces. It checks that each ProjectionError message and debug
 * string puts its fields in the right places, and that place keeps the strategy radius, falling
 * back to zero angles only below the near-zero cutoff. It also checks that place_volumetric keeps
 * the coordinates' own length and that require_dimension names the fitted length first.
 */
#include "embed/projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "support/contract.hpp"

namespace zelvorin::embed {
namespace {

using core::kPi;

TEST(ProjectionError, MessagesPutFieldsInTheirPlaces) {
  struct Case {
    ProjectionError error;
    std::string message;
  };
  // Each case covers one alternative; the two bandwidth cases fix that -1 prints as "-1" and 1e-7
  // prints in plain decimals as "0.0000001", not in exponent form.
  for (const Case& c : std::vector<Case>{
           {ProjectionError::empty_input(), "need at least one embedding to fit a projection"},
           {ProjectionError::dimension_too_low(2, 3), "embedding dimension 2 is below the minimum 3 for this projection"},
           {ProjectionError::inconsistent_dimension(2, 5, 4), "embedding 2 has dimension 4, expected 5"},
           {ProjectionError::too_few_embeddings(3, 4), "need at least 4 embeddings, got 3"},
           {ProjectionError::invalid_bandwidth(-1.0), "kernel bandwidth \u03c3 must be positive, got -1"},
           {ProjectionError::invalid_bandwidth(1e-7), "kernel bandwidth \u03c3 must be positive, got 0.0000001"},
           {ProjectionError::auxiliary_length_mismatch(10, 9), "auxiliary slice has length 9, expected 10"},
       }) {
    EXPECT_EQ(c.error.message(), c.message);
  }
  EXPECT_EQ(ProjectionError::inconsistent_dimension(2, 5, 4).debug(),
            "InconsistentDimension { index: 2, expected: 5, actual: 4 }");
  // is<> reports which alternative the error holds.
  EXPECT_TRUE(ProjectionError::too_few_embeddings(3, 4).is<ProjectionError::TooFewEmbeddings>());
  // Equality compares payloads, so swapping got and needed gives a different error.
  EXPECT_NE(ProjectionError::too_few_embeddings(3, 4), ProjectionError::too_few_embeddings(4, 3));
}

TEST(Placement, DegenerateCoordinatesKeepTheStrategyRadius) {
  std::vector<double> embedding{3, 4};
  // The norm of (3, 4) is 5, so the magnitude strategy must give radius 5 even though the
  // coordinates below carry no direction.
  double m = linalg::l2_norm(embedding);
  // Both the exact zero and (1e-17, 0, -1e-17), whose length is about 1.4e-17, fall below the
  // cutoff and take the degenerate branch.
  for (const std::array<double, 3>& c : {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{1e-17, 0, -1e-17}}) {
    core::SphericalPoint by_magnitude = place(c, radius_from(RadialStrategy::magnitude(), m));
    EXPECT_EQ(by_magnitude.r, 5.0);
    EXPECT_EQ(by_magnitude.theta, 0.0);
    EXPECT_EQ(by_magnitude.phi, 0.0);
    core::SphericalPoint fixed = place(c, radius_from(RadialStrategy::fixed(2.5), m));
    EXPECT_EQ(fixed.r, 2.5);
    EXPECT_EQ(fixed.theta, 0.0);
    EXPECT_EQ(fixed.phi, 0.0);
  }
}

TEST(Placement, UsesTheDirectionAndTheGivenRadius) {
  // (0, 2, 0) points along y, which this conversion reports as theta = phi = pi/2; the length 2 is
  // dropped in favour of r = 7.
  core::SphericalPoint p = place({0, 2, 0}, 7);
  EXPECT_EQ(p.r, 7.0);
  EXPECT_DOUBLE_EQ(p.theta, kPi / 2);
  EXPECT_DOUBLE_EQ(p.phi, kPi / 2);
  // Tiny but not degenerate coordinates still give their direction.
  core::SphericalPoint q = place({0, 0, -1e-10}, 1);
  // 1e-10 is far above the cutoff, so normalising recovers (0, 0, -1), and phi, the angle from the
  // z axis, is exactly pi.
  EXPECT_EQ(q.phi, kPi);
  // The strategy's radius is used as given, even when negative or NaN.
  EXPECT_EQ(place({1, 0, 0}, radius_from(RadialStrategy::fixed(-3), 1)).r, -3.0);
  // NaN coordinates pass through to NaN angles instead of the degenerate branch.
  double nan = std::numeric_limits<double>::quiet_NaN();
  core::SphericalPoint n = place({nan, 0, 0}, 1);
  EXPECT_EQ(n.r, 1.0);
  EXPECT_TRUE(std::isnan(n.theta));
}

TEST(Placement, VolumetricUsesTheCoordinatesThemselves) {
  core::SphericalPoint p = place_volumetric({0, 0, 0.5});
  EXPECT_EQ(p.r, 0.5);
  EXPECT_EQ(p.phi, 0.0);
  // (3, 0, 4) has length 5, and phi = acos(4/5) = acos(0.8).
  core::SphericalPoint q = place_volumetric({3, 0, 4});
  EXPECT_EQ(q.r, 5.0);
  EXPECT_DOUBLE_EQ(q.phi, std::acos(0.8));
  // (1e-17, 1e-17, 0) has a length of about 1.4e-17, so like the zero vector it returns the
  // origin.
  for (const std::array<double, 3>& c : {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{1e-17, 1e-17, 0}}) {
    core::SphericalPoint o = place_volumetric(c);
    EXPECT_EQ(o.r, 0.0);
    EXPECT_EQ(o.theta, 0.0);
    EXPECT_EQ(o.phi, 0.0);
  }
}

TEST(LengthContract, FailsWithFittedLengthFirst) {
  EXPECT_NO_THROW(require_dimension(4, 4));
  try {
    require_dimension(4, 3);
    // Reached only if require_dimension returned instead of throwing.
    FAIL() << "no contract failure";
  } catch (const ContractFailure& f) {
    EXPECT_EQ(f.message(), "expected dimension 4, got 3");
  }
}

}  // namespace
}  // namespace zelvorin::embed
