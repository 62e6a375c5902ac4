#pragma once
// Scans of many unit directions by their angle to a query direction that measure the angle
// (angle_between) only where the dot product cannot decide. Each answer equals the one that
// measures every direction, to the bit and in the same order.
//
// Why the dot product can decide: directions made by coords::unit_direction from finite angles
// have length 1 within 1e-15 (sine and cosine are each within an ulp). For two of them at an
// exact angle φ, the computed dot product is within 2e-15 of cos φ, and the computed
// angle_between within 2e-15 of φ: the cross product's length and the dot product are each off
// by about 1e-15 on a point at distance 1 from the origin, and atan2 adds under an ulp of π.
// The cosine's slope is at most 1 in size, so dot products more than kDotMargin apart put the
// exact angles more than kDotMargin - 4e-15 apart, and the computed ones more than
// kDotMargin - 8e-15 > 0 apart, the larger dot product having the strictly smaller angle. A
// NaN (a non-finite position) fails every comparison with the dot product and is measured.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/directions.hpp"  // unit_directions, as the scans take them
#include "core/point.hpp"
#include "core/vec3.hpp"

namespace zelvorin::core {

// Far above the 1e-14 the argument needs, far below any gap between distinct neighbours that
// would matter: it only lets a few more directions be measured.
inline constexpr double kDotMargin = 1e-9;

// A direction by its place in the scanned list and its angle_between the query and it.
struct AngleHit {
  std::size_t index = 0;
  double angle = 0;
};

// Which argument of angle_between the query is. Finite directions give the same bits either
// way (the products commute and the cross product only changes sign), but a NaN keeps the sign
// of the operand it came from, and the total order sorts -NaN first.
enum class QueryArgument { First, Second };

// The k directions nearest `query`, nearest first and equal angles in list order: the first k
// of a stable sort of every angle_between(query, direction) (or (direction, query)) under the
// IEEE total order. `query` and `directions` are unit directions as coords::unit_direction
// makes them. Only the directions whose dot product comes within kDotMargin of the k-th
// largest (and, in one pass, of the k-th largest met before them) are measured; with a NaN
// dot product, or k at least the count, every one is.
std::vector<AngleHit> nearest_by_angle(const Vec3& query, std::span<const Vec3> directions, std::size_t k,
                                       QueryArgument query_is = QueryArgument::First);

// Whether directions lie within `angle` of a query direction (angle_between at most `angle`),
// each with its angle. A direction whose dot product falls more than kDotMargin below
// cos(angle) (itself within an ulp) is surely beyond, by the argument above, and is not
// measured; that needs the cosine to fall over [0, angle], so it holds for an angle in [0, π],
// and any other angle (NaN included) measures every direction.
class WithinAngle {
 public:
  WithinAngle(const Vec3& query, double angle);

  // angle_between(query, direction) when it is at most the angle, else nothing.
  std::optional<double> operator()(const Vec3& direction) const {
    if (dot(query_, direction) < floor_) return std::nullopt;
    const double measured = angle_between(query_, direction);
    if (measured <= angle_) return measured;
    return std::nullopt;
  }

 private:
  Vec3 query_;
  double angle_;
  double floor_;  // dot products below it are surely beyond the angle
};

}  // namespace zelvorin::core
