#pragma once
// Point types of the sphere and the geometry error.

#include <cstddef>
#include <expected>
#include <string>

namespace zelvorin::core {

class CoreError {
 public:
  enum class Kind {
    InvalidRadius,
    InvalidTheta,
    InvalidPhi,
    InvalidLatitude,
    InvalidLongitude,
    InvalidAltitude,
    DimensionMismatch,
  };

  static CoreError invalid_value(Kind kind, double value) { return CoreError(kind, value, 0, 0); }
  static CoreError dimension_mismatch(std::size_t expected, std::size_t actual) {
    return CoreError(Kind::DimensionMismatch, 0, expected, actual);
  }

  Kind kind() const { return kind_; }
  double value() const { return value_; }
  std::size_t expected() const { return expected_; }
  std::size_t actual() const { return actual_; }

  // The fixed user-facing message, e.g. "invalid radius -1: must be >= 0".
  std::string message() const;
  // Variant name with payload, e.g. "DimensionMismatch { expected: 3, actual: 4 }".
  std::string debug() const;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(Kind kind, double value, std::size_t expected, std::size_t actual)
      : kind_(kind), value_(value), expected_(expected), actual_(actual) {}

  Kind kind_;
  double value_;
  std::size_t expected_;
  std::size_t actual_;
};

struct SphericalPoint {
  double r = 0;
  double theta = 0;
  double phi = 0;

  // Validating constructor: r >= 0, theta in [0, 2π), phi in [0, π], checked in that order.
  // Points made by conversions are not validated.
  static std::expected<SphericalPoint, CoreError> create(double r, double theta, double phi);

  // Field by field in IEEE terms: NaN is never equal, 0.0 equals -0.0.
  bool operator==(const SphericalPoint&) const = default;
};

struct CartesianPoint {
  double x = 0;
  double y = 0;
  double z = 0;

  bool operator==(const CartesianPoint&) const = default;
};

struct GeoPoint {
  double lat = 0;  // degrees north of the equator
  double lon = 0;  // degrees, in (-180, 180]
  double alt = 0;  // height above the unit sphere

  // Validating constructor: |lat| <= 90, |lon| <= 180, alt >= 0, checked in that order.
  static std::expected<GeoPoint, CoreError> create(double lat, double lon, double alt);

  bool operator==(const GeoPoint&) const = default;
};

// The result of every rich projection.
struct ProjectedPoint {
  SphericalPoint position;
  double certainty = 0;
  double intensity = 0;
  double projection_magnitude = 0;
};

}  // namespace zelvorin::core
