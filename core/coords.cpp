#include "core/coords.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/row_length.hpp"
#include "core/vec3.hpp"

namespace zelvorin::coords {

using core::kDegToRad;
using core::kNearZero;
using core::kRadToDeg;
using core::kTwoPi;

namespace {

using core::Vec3;

Vec3 direction(const SphericalPoint& p) { return Vec3(unit_direction(p)); }

double reduce_azimuth(double angle) {
  double t = std::fmod(angle, kTwoPi);
  if (t < 0) t += kTwoPi;
  return t;
}

}  // namespace

CartesianPoint unit_direction(const SphericalPoint& p) {
  double s = std::sin(p.phi);
  return {s * std::cos(p.theta), s * std::sin(p.theta), std::cos(p.phi)};
}

CartesianPoint spherical_to_cartesian(const SphericalPoint& p) {
  double rs = p.r * std::sin(p.phi);
  return {rs * std::cos(p.theta), rs * std::sin(p.theta), p.r * std::cos(p.phi)};
}

SphericalPoint cartesian_to_spherical(const CartesianPoint& p) {
  const core::RowLength r = core::length(Vec3(p));
  if (r.near_zero()) return {0, 0, 0};
  double theta = reduce_azimuth(std::atan2(p.y, p.x));
  double phi = std::acos(std::clamp(core::at_scale(p.z, r) / r.scaled, -1.0, 1.0));
  return {r.value(), theta, phi};
}

double angular_distance(const SphericalPoint& a, const SphericalPoint& b) {
  return core::angle_between(direction(a), direction(b));
}

double great_circle_distance(const SphericalPoint& a, const SphericalPoint& b, double radius) {
  return angular_distance(a, b) * radius;
}

double chord_distance(const SphericalPoint& a, const SphericalPoint& b) {
  return core::norm(Vec3(spherical_to_cartesian(a)) - Vec3(spherical_to_cartesian(b)));
}

SphericalPoint slerp(const SphericalPoint& a, const SphericalPoint& b, double t) {
  if (!std::isnan(t)) t = std::clamp(t, 0.0, 1.0);
  Vec3 u = direction(a);
  Vec3 v = direction(b);
  double omega = core::angle_between(u, v);
  if (std::abs(omega) < 1e-10) return {1, a.theta, a.phi};

  Vec3 out;
  double sin_omega = std::sin(omega);
  if (std::abs(sin_omega) < 1e-10) {
    // Antipodal: the endpoints fix no plane, so turn towards an auxiliary axis.
    Vec3 axis = std::abs(u.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    Vec3 p = axis - core::dot(axis, u) * u;
    p = p / core::norm(p);
    out = u * std::cos(t * omega) + p * std::sin(t * omega);
  } else {
    double wa = std::sin((1 - t) * omega) / sin_omega;
    double wb = std::sin(t * omega) / sin_omega;
    out = u * wa + v * wb;
  }
  return cartesian_to_spherical(out.point());
}

namespace {

// a · b / d clamped to [-1, 1]; NaN passes through.
double clamped_quotient(double dot_ab, double d) {
  double c = dot_ab / d;
  if (std::isnan(c)) return c;
  return std::clamp(c, -1.0, 1.0);
}

// The guarded, clamped quotient a · b / (|a| |b|) from the two lengths.
double cosine_from_lengths(double dot_ab, double length_a, double length_b) {
  double d = length_b * length_a;
  if (d < kNearZero) return 0.0;
  return clamped_quotient(dot_ab, d);
}

}  // namespace

std::expected<double, CoreError> cosine_similarity(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return std::unexpected(CoreError::dimension_mismatch(a.size(), b.size()));
  if (a.empty()) return 0.0;
  double dot_ab = 0, norm_a = 0, norm_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot_ab += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  if (core::plain_sum_holds(norm_a) && core::plain_sum_holds(norm_b)) [[likely]] {
    return cosine_from_sums(dot_ab, norm_a, norm_b);
  }
  // A row whose squares overflow or underflow is measured at its own scale; zero, NaN and
  // infinite rows keep the plain sums. (A non-empty sum from +0 equals one from -0.)
  const core::RowLength length_a = core::row_length_from_sum(a, norm_a);
  const core::RowLength length_b = core::row_length_from_sum(b, norm_b);
  if (!length_a.rescaled() && !length_b.rescaled()) return cosine_from_sums(dot_ab, norm_a, norm_b);
  // The guard weighs the true product of the lengths, so a pair whose squares underflow is as
  // near zero as any other short pair, and a long row beside a short one is not.
  if (core::product_near_zero(length_a, length_b)) return 0.0;
  return clamped_quotient(core::dot_at_scale(a, length_a, b, length_b), length_b.scaled * length_a.scaled);
}

double cosine_from_sums(double dot_ab, double norm_a, double norm_b) {
  return cosine_from_lengths(dot_ab, std::sqrt(norm_a), std::sqrt(norm_b));
}

GeoPoint spherical_to_geo(const SphericalPoint& p) {
  double lat = 90 - p.phi * kRadToDeg;
  double lon = p.theta * kRadToDeg;
  if (lon > 180) lon -= 360;
  double alt = p.r - 1 > 0 ? p.r - 1 : 0;
  return {lat, lon, alt};
}

SphericalPoint geo_to_spherical(const GeoPoint& p) {
  return {p.alt + 1, reduce_azimuth(p.lon * kDegToRad), (90 - p.lat) * kDegToRad};
}

double magnitude(const CartesianPoint& p) { return core::norm(Vec3(p)); }

CartesianPoint normalize(const CartesianPoint& p) {
  const core::RowLength m = core::length(Vec3(p));
  if (m.near_zero()) return {0, 0, 0};
  return (core::at_scale(Vec3(p), m) / m.scaled).point();
}

}  // namespace zelvorin::coords
