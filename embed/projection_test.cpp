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

using core::kNearZero;
using core::kPi;

TEST(VectorHelpers, NormAndNormalize) {
  EXPECT_EQ(l2_norm(std::vector<double>{3, 4}), 5.0);
  EXPECT_EQ(l2_norm(std::vector<double>{}), 0.0);
  EXPECT_FALSE(std::signbit(l2_norm(std::vector<double>{-0.0})));

  struct Case {
    std::vector<double> in;
    std::vector<double> out;
  };
  for (const Case& c : std::vector<Case>{
           {{3, 4}, {0.6, 0.8}},
           {{0, 0, 0}, {1, 0, 0}},
           {{1e-17, -1e-17, 0}, {1, 0, 0}},  // below 2^-52 counts as zero
           {{0, -2, 0}, {0, -1, 0}},
           {{}, {}},
       }) {
    std::vector<double> in = c.in;
    EXPECT_EQ(l2_normalize(in), c.out);
    EXPECT_EQ(in, c.in);  // only read
  }
  std::vector<double> too_short(1);
  EXPECT_THROW(l2_normalize_into(std::vector<double>{1, 2}, too_short), ContractFailure);
}

// A slice whose squares overflow or underflow is measured at its own scale: its norm is the true
// one, and a long slice's unit copy is that of the unscaled slice (scaling by a power of two, to
// the bit). A slice shorter than 2^-52 is near zero, whether or not its squares underflow, and
// becomes the first axis.
TEST(VectorHelpers, SlicesScaledPastTheirSquaresKeepNormAndDirection) {
  for (const int e : {600, -50, -60, -600, -1065}) {
    SCOPED_TRACE(e);
    const std::vector<double> v{std::ldexp(3.0, e), std::ldexp(-4.0, e)};
    EXPECT_EQ(l2_norm(v), std::ldexp(5.0, e));
    const bool near_zero = std::ldexp(5.0, e) < core::kNearZero;
    EXPECT_EQ(l2_normalize(v), near_zero ? (std::vector<double>{1, 0}) : (std::vector<double>{0.6, -0.8}));
  }
  for (const double factor : {1e200, 1e-14}) {
    SCOPED_TRACE(factor);
    const std::vector<double> v{0.3 * factor, -1.2 * factor, 2.5 * factor};
    const double norm = std::sqrt(0.09 + 1.44 + 6.25);
    EXPECT_NEAR(l2_norm(v) / (norm * factor), 1.0, 1e-15);
    const std::vector<double> unit = l2_normalize(v);
    EXPECT_NEAR(unit[0], 0.3 / norm, 1e-15);
    EXPECT_NEAR(unit[1], -1.2 / norm, 1e-15);
    EXPECT_NEAR(unit[2], 2.5 / norm, 1e-15);
  }
  EXPECT_EQ(l2_normalize(std::vector<double>{0.0, 0.0}), (std::vector<double>{1, 0}));
}

// Lengths taken four rows at a time and normalisation with a length taken beforehand give what
// the one-row forms give, to the bit: over ranges that start and end anywhere, rows of unequal
// length among equal ones, a zero row and rows whose squares overflow or underflow.
TEST(VectorHelpers, RowsAtATimeMatchOneRowAtATime) {
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < 11; ++i) {
    std::vector<double> row(i == 6 ? 5 : 13);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = std::sin(1.7 * static_cast<double>(i * 31 + j)) * 1e3;
    rows.push_back(std::move(row));
  }
  rows[2].assign(13, 0.0);
  for (double& x : rows[4]) x *= 1e200;
  for (double& x : rows[9]) x *= 1e-200;
  struct Range {
    std::size_t first, last;
  };
  for (const Range r : {Range{0, 11}, Range{1, 9}, Range{3, 4}, Range{7, 11}, Range{5, 5}}) {
    SCOPED_TRACE(testing::Message() << "rows " << r.first << " to " << r.last);
    std::vector<core::RowLength> lengths(r.last - r.first, core::RowLength{-1.0, 0});
    l2_norms(rows, r.first, r.last, lengths.data());
    for (std::size_t i = r.first; i < r.last; ++i) {
      EXPECT_EQ(lengths[i - r.first].value(), l2_norm(rows[i])) << i;
      EXPECT_EQ(lengths[i - r.first].exponent, core::row_length(rows[i]).exponent) << i;
      std::vector<double> with(rows[i].size()), into(rows[i].size());
      l2_normalize_with(rows[i], lengths[i - r.first], with);
      l2_normalize_into(rows[i], into);
      EXPECT_EQ(with, into) << i;
    }
  }
}

TEST(ProjectionError, MessagesPutFieldsInTheirPlaces) {
  struct Case {
    ProjectionError error;
    std::string message;
  };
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
  EXPECT_TRUE(ProjectionError::too_few_embeddings(3, 4).is<ProjectionError::TooFewEmbeddings>());
  EXPECT_NE(ProjectionError::too_few_embeddings(3, 4), ProjectionError::too_few_embeddings(4, 3));
}

TEST(Placement, DegenerateCoordinatesKeepTheStrategyRadius) {
  std::vector<double> embedding{3, 4};
  double m = l2_norm(embedding);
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
  core::SphericalPoint p = place({0, 2, 0}, 7);
  EXPECT_EQ(p.r, 7.0);
  EXPECT_DOUBLE_EQ(p.theta, kPi / 2);
  EXPECT_DOUBLE_EQ(p.phi, kPi / 2);
  // Tiny but not degenerate coordinates still give their direction.
  core::SphericalPoint q = place({0, 0, -1e-10}, 1);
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
  core::SphericalPoint q = place_volumetric({3, 0, 4});
  EXPECT_EQ(q.r, 5.0);
  EXPECT_DOUBLE_EQ(q.phi, std::acos(0.8));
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
    FAIL() << "no contract failure";
  } catch (const ContractFailure& f) {
    EXPECT_EQ(f.message(), "expected dimension 4, got 3");
  }
}

}  // namespace
}  // namespace zelvorin::embed
