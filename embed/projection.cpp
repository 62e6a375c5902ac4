/*
 * Turns projection errors into text and places three projected coordinates on a sphere. message
 * and debug each run std::visit over the error's detail variant, with one lambda per alternative.
 * place keeps only the direction of the coordinates and takes its radius from the caller;
 * RandomProjection::project gets that radius from radius_from, which picks either the strategy's
 * fixed value or the embedding's own magnitude. place_volumetric keeps the coordinates' own length
 * instead. require_dimension is the length check that runs before projecting.
 */
#include "embed/projection.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/overloaded.hpp"

namespace zelvorin::embed {

using core::kNearZero;

std::string ProjectionError::message() const {
  // std::visit needs a lambda for every alternative of Detail, so adding an alternative without a
  // matching lambda here stops the build.
  return std::visit(
      Overloaded{
          [](const EmptyInput&) { return std::string("need at least one embedding to fit a projection"); },
          [](const DimensionTooLow& e) {
            return text::format("embedding dimension {} is below the minimum {} for this projection", e.dim, e.min);
          },
          [](const InconsistentDimension& e) {
            return text::format("embedding {} has dimension {}, expected {}", e.index, e.actual, e.expected);
          },
          [](const TooFewEmbeddings& e) {
            return text::format("need at least {} embeddings, got {}", e.needed, e.got);
          },
          [](const InvalidBandwidth& e) {
            return text::format("kernel bandwidth \u03c3 must be positive, got {}", e.bandwidth);
          },
          [](const AuxiliaryLengthMismatch& e) {
            return text::format("auxiliary slice has length {}, expected {}", e.len, e.expected);
          },
      },
      detail_);
}

std::string ProjectionError::debug() const {
  return std::visit(
      Overloaded{
          [](const EmptyInput&) { return std::string("EmptyInput"); },
          [](const DimensionTooLow& e) {
            // Doubled braces print as single braces, giving for example "DimensionTooLow { dim: 2,
            // min: 3 }".
            return text::format("DimensionTooLow {{ dim: {}, min: {} }}", e.dim, e.min);
          },
          [](const InconsistentDimension& e) {
            // Fields print in declaration order (index, expected, actual), while message() puts
            // actual before expected.
            return text::format("InconsistentDimension {{ index: {}, expected: {}, actual: {} }}", e.index,
                                e.expected, e.actual);
          },
          [](const TooFewEmbeddings& e) {
            return text::format("TooFewEmbeddings {{ got: {}, needed: {} }}", e.got, e.needed);
          },
          [](const InvalidBandwidth& e) { return text::format("InvalidBandwidth({})", e.bandwidth); },
          [](const AuxiliaryLengthMismatch& e) {
            return text::format("AuxiliaryLengthMismatch {{ expected: {}, len: {} }}", e.expected, e.len);
          },
      },
      detail_);
}

double projection_magnitude(const std::array<double, 3>& c) { return linalg::l2_norm(c); }

double radius_from(const RadialStrategy& radial, double magnitude) {
  // Fixed ignores magnitude and returns value unchecked, so a negative or NaN radius passes
  // straight through; Magnitude returns magnitude unchanged.
  return radial.is_fixed() ? radial.value : magnitude;
}

core::SphericalPoint place(const std::array<double, 3>& c, double r) {
  double len = projection_magnitude(c);
  // NaN is not below the threshold: it goes on to the conversion and comes out as NaN angles.
  if (len < kNearZero) return {r, 0, 0};
  // Dividing by len hands the conversion a unit vector, so the angles depend only on direction;
  // the radius the conversion returns is replaced by r.
  core::SphericalPoint dir = coords::cartesian_to_spherical({c[0] / len, c[1] / len, c[2] / len});
  return {r, dir.theta, dir.phi};
}

core::SphericalPoint place_volumetric(const std::array<double, 3>& c) {
  core::SphericalPoint p = coords::cartesian_to_spherical({c[0], c[1], c[2]});
  // The cutoff tests the converted length, so (1e-17, 1e-17, 0) becomes the origin with zero
  // angles instead of keeping the angles the conversion produced.
  if (p.r < kNearZero) return {0, 0, 0};
  return p;
}

void require_dimension(std::size_t expected, std::size_t actual) {
  // The tests expect a ContractFailure here; equal lengths return without effect.
  if (expected != actual) contract_failure(text::format("expected dimension {}, got {}", expected, actual));
}

}  // namespace zelvorin::embed
