/*
 * Builds the text of geometry errors and the validating constructors of spherical and geographic
 * points. Each constructor tests its arguments in a fixed order and returns the first failure as a
 * CoreError carrying the offending value. message() and debug() format that value per kind, or the
 * expected and actual lengths of a dimension mismatch.
 */
#include "core/point.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "support/format.hpp"

namespace zelvorin::core {

// Every kind formats value_ except DimensionMismatch, which reads expected_ and actual_; the
// bounds in each message match the checks in the create functions below.
std::string CoreError::message() const {
  switch (kind_) {
    case Kind::InvalidRadius:
      return text::format("invalid radius {}: must be >= 0", value_);
    case Kind::InvalidTheta:
      return text::format("invalid theta {}: must be in [0, 2\u03c0)", value_);
    case Kind::InvalidPhi:
      return text::format("invalid phi {}: must be in [0, \u03c0]", value_);
    case Kind::InvalidLatitude:
      return text::format("invalid latitude {}: must be in [-90, 90]", value_);
    case Kind::InvalidLongitude:
      return text::format("invalid longitude {}: must be in [-180, 180]", value_);
    case Kind::InvalidAltitude:
      return text::format("invalid altitude {}: must be >= 0", value_);
    case Kind::DimensionMismatch:
      return text::format("vector length mismatch: expected {}, got {}", expected_, actual_);
  }
  // Reached only for a kind outside the enumerators, and then gives an empty string.
  return {};
}

std::string CoreError::debug() const {
  switch (kind_) {
    case Kind::InvalidRadius:
      return text::format("InvalidRadius({})", value_);
    case Kind::InvalidTheta:
      return text::format("InvalidTheta({})", value_);
    case Kind::InvalidPhi:
      return text::format("InvalidPhi({})", value_);
    case Kind::InvalidLatitude:
      return text::format("InvalidLatitude({})", value_);
    case Kind::InvalidLongitude:
      return text::format("InvalidLongitude({})", value_);
    case Kind::InvalidAltitude:
      return text::format("InvalidAltitude({})", value_);
    case Kind::DimensionMismatch:
      return text::format("DimensionMismatch {{ expected: {}, actual: {} }}", expected_, actual_);
  }
  return {};
}

std::expected<SphericalPoint, CoreError> SphericalPoint::create(double r, double theta, double phi) {
  // r < 0 is false for NaN, so a NaN or infinite radius passes; the theta and phi tests are
  // written as negated ranges so that a NaN there fails.
  if (r < 0) return std::unexpected(CoreError::invalid_value(CoreError::Kind::InvalidRadius, r));
  // kTwoPi itself fails, while -0.0 passes because it compares equal to 0.
  if (!(theta >= 0 && theta < kTwoPi)) {
    return std::unexpected(CoreError::invalid_value(CoreError::Kind::InvalidTheta, theta));
  }
  if (!(phi >= 0 && phi <= kPi)) {
    return std::unexpected(CoreError::invalid_value(CoreError::Kind::InvalidPhi, phi));
  }
  return SphericalPoint{r, theta, phi};
}

std::expected<GeoPoint, CoreError> GeoPoint::create(double lat, double lon, double alt) {
  // The negated form makes a NaN latitude or longitude fail; altitude uses alt < 0, which lets a
  // NaN through.
  if (!(std::abs(lat) <= 90)) {
    return std::unexpected(CoreError::invalid_value(CoreError::Kind::InvalidLatitude, lat));
  }
  if (!(std::abs(lon) <= 180)) {
    return std::unexpected(CoreError::invalid_value(CoreError::Kind::InvalidLongitude, lon));
  }
  if (alt < 0) return std::unexpected(CoreError::invalid_value(CoreError::Kind::InvalidAltitude, alt));
  return GeoPoint{lat, lon, alt};
}

}  // namespace zelvorin::core
