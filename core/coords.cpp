#include "core/coords.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"

namespace zelvorin::coords {

using core::kDegToRad;
using core::kNearZero;
using core::kRadToDeg;
using core::kTwoPi;

namespace {

struct Vec3 {
  double x, y, z;
};

Vec3 cross(const Vec3& u, const Vec3& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

double dot(const Vec3& u, const Vec3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

double norm(const Vec3& u) { return std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z); }

Vec3 direction(const SphericalPoint& p) {
  CartesianPoint c = unit_direction(p);
  return {c.x, c.y, c.z};
}

// atan2(|u × v|, u · v): stays accurate for nearly parallel and nearly opposite directions.
double angle_between(const Vec3& u, const Vec3& v) { return std::atan2(norm(cross(u, v)), dot(u, v)); }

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
  double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  if (r < kNearZero) return {0, 0, 0};
  double theta = reduce_azimuth(std::atan2(p.y, p.x));
  double phi = std::acos(std::clamp(p.z / r, -1.0, 1.0));
  return {r, theta, phi};
}

double angular_distance(const SphericalPoint& a, const SphericalPoint& b) {
  return angle_between(direction(a), direction(b));
}

double great_circle_distance(const SphericalPoint& a, const SphericalPoint& b, double radius) {
  return angular_distance(a, b) * radius;
}

double chord_distance(const SphericalPoint& a, const SphericalPoint& b) {
  CartesianPoint p = spherical_to_cartesian(a);
  CartesianPoint q = spherical_to_cartesian(b);
  double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

SphericalPoint slerp(const SphericalPoint& a, const SphericalPoint& b, double t) {
  if (!std::isnan(t)) t = std::clamp(t, 0.0, 1.0);
  Vec3 u = direction(a);
  Vec3 v = direction(b);
  double omega = angle_between(u, v);
  if (std::abs(omega) < 1e-10) return {1, a.theta, a.phi};

  Vec3 out;
  double sin_omega = std::sin(omega);
  if (std::abs(sin_omega) < 1e-10) {
    // Antipodal: the endpoints fix no plane, so turn towards an auxiliary axis.
    Vec3 axis = std::abs(u.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    double along = dot(axis, u);
    Vec3 p{axis.x - along * u.x, axis.y - along * u.y, axis.z - along * u.z};
    double pn = norm(p);
    p = {p.x / pn, p.y / pn, p.z / pn};
    double c = std::cos(t * omega), s = std::sin(t * omega);
    out = {u.x * c + p.x * s, u.y * c + p.y * s, u.z * c + p.z * s};
  } else {
    double wa = std::sin((1 - t) * omega) / sin_omega;
    double wb = std::sin(t * omega) / sin_omega;
    out = {u.x * wa + v.x * wb, u.y * wa + v.y * wb, u.z * wa + v.z * wb};
  }
  return cartesian_to_spherical({out.x, out.y, out.z});
}

std::expected<double, CoreError> cosine_similarity(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return std::unexpected(CoreError::dimension_mismatch(a.size(), b.size()));
  if (a.empty()) return 0.0;
  double dot_ab = 0, norm_a = 0, norm_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot_ab += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  double d = std::sqrt(norm_b) * std::sqrt(norm_a);
  if (d < kNearZero) return 0.0;
  double c = dot_ab / d;
  if (std::isnan(c)) return c;
  return std::clamp(c, -1.0, 1.0);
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

double magnitude(const CartesianPoint& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

CartesianPoint normalize(const CartesianPoint& p) {
  double m = magnitude(p);
  if (m < kNearZero) return {0, 0, 0};
  return {p.x / m, p.y / m, p.z / m};
}

}  // namespace zelvorin::coords
