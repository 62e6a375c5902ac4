#pragma once
// The one 3-vector of the geometry: directions on the sphere, layout positions and forces.
// Every operation is written out component by component and sums run x, y, z, so a dot
// product or a length rounds the same wherever it is taken.

#include <array>
#include <cmath>

#include "core/point.hpp"
#include "core/row_length.hpp"

namespace zelvorin::core {

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;

  constexpr Vec3() = default;
  constexpr Vec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  constexpr explicit Vec3(const CartesianPoint& p) : x(p.x), y(p.y), z(p.z) {}
  constexpr explicit Vec3(const std::array<double, 3>& c) : x(c[0]), y(c[1]), z(c[2]) {}

  constexpr CartesianPoint point() const { return {x, y, z}; }
  constexpr std::array<double, 3> array() const { return {x, y, z}; }

  constexpr Vec3& operator+=(const Vec3& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  constexpr Vec3& operator-=(const Vec3& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }

  constexpr bool operator==(const Vec3&) const = default;
};

constexpr Vec3 operator+(Vec3 u, const Vec3& v) { return u += v; }
constexpr Vec3 operator-(Vec3 u, const Vec3& v) { return u -= v; }
constexpr Vec3 operator*(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }
constexpr Vec3 operator*(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
constexpr Vec3 operator/(const Vec3& v, double s) { return {v.x / s, v.y / s, v.z / s}; }

constexpr double dot(const Vec3& u, const Vec3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

constexpr Vec3 cross(const Vec3& u, const Vec3& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

// The length as a row length: the square root of dot(v, v) while that sum holds, else measured
// at the power of two of the largest coordinate, so a vector whose squares overflow or underflow
// keeps its true length.
inline RowLength length(const Vec3& v) {
  const std::array<double, 3> c = v.array();
  return row_length_from_sum(c, dot(v, v));
}

inline double norm(const Vec3& v) { return length(v).value(); }

// v at its length's own scale: v itself unless the length was rescaled. Divided by
// `length.scaled` it gives v's direction at any size.
inline Vec3 at_scale(const Vec3& v, const RowLength& length) {
  return {core::at_scale(v.x, length), core::at_scale(v.y, length), core::at_scale(v.z, length)};
}

// atan2(|u × v|, u · v): stays accurate for nearly parallel and nearly opposite directions,
// where the arccosine of the dot product loses half its digits. Compiled once, out of line:
// which of two NaNs an addition passes on depends on the operand order the compiler picks, so a
// copy inlined at each caller could give a broken direction's angle another sign from caller to
// caller, and NaN angles sort by their sign.
double angle_between(const Vec3& u, const Vec3& v);

}  // namespace zelvorin::core
