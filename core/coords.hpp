#pragma once
// Conversions and distances on the sphere. Angles are radians: theta is the azimuth from +x
// towards +y in [0, 2π), phi the polar angle from +z in [0, π]. All functions are pure and
// accept NaN and infinities, passing them through the arithmetic.

#include <expected>
#include <span>

#include "core/point.hpp"

namespace zelvorin::coords {

using core::CartesianPoint;
using core::CoreError;
using core::GeoPoint;
using core::SphericalPoint;

// Unit direction (sin φ cos θ, sin φ sin θ, cos φ); the radius is ignored.
CartesianPoint unit_direction(const SphericalPoint& p);

// x = (r sin φ) cos θ, y = (r sin φ) sin θ, z = r cos φ.
CartesianPoint spherical_to_cartesian(const SphericalPoint& p);

// Vectors shorter than 2^-52 map to (0, 0, 0); never fails and does not validate.
SphericalPoint cartesian_to_spherical(const CartesianPoint& p);

// Angle between the directions of a and b in [0, π], accurate near 0 and π.
double angular_distance(const SphericalPoint& a, const SphericalPoint& b);

double great_circle_distance(const SphericalPoint& a, const SphericalPoint& b, double radius);

// Euclidean distance of the Cartesian forms (radii included).
double chord_distance(const SphericalPoint& a, const SphericalPoint& b);

// Spherical linear interpolation of the directions of a and b; t is clamped to [0, 1].
SphericalPoint slerp(const SphericalPoint& a, const SphericalPoint& b, double t);

// Cosine of the angle between two vectors of equal length; 0 for empty or zero vectors, and when
// the product of the lengths is below 2^-52. A vector whose squares overflow or underflow is
// measured at its own scale, where its length is at least 1: it keeps its direction.
std::expected<double, CoreError> cosine_similarity(std::span<const double> a, std::span<const double> b);

// The cosine from the sums cosine_similarity forms: a · b and the squared lengths |a|², |b|².
double cosine_from_sums(double dot_ab, double norm_a, double norm_b);

// Geographic form: lat = 90 - φ°, lon = θ° folded into (-180, 180], alt = max(r - 1, 0).
GeoPoint spherical_to_geo(const SphericalPoint& p);

// Spherical form: r = alt + 1, θ = lon in radians reduced into [0, 2π), φ = (90 - lat) in radians.
SphericalPoint geo_to_spherical(const GeoPoint& p);

double magnitude(const CartesianPoint& p);

// Unit-length copy, or (0, 0, 0) for vectors shorter than 2^-52.
CartesianPoint normalize(const CartesianPoint& p);

}  // namespace zelvorin::coords
