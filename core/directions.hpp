#pragma once
// Unit directions of many points at once, and the angles between every pair of them: the values
// `coords::angular_distance` gives pair by pair (the angle between the two directions), with each
// point's direction worked out once rather than once per pair.

#include <cstddef>
#include <span>
#include <vector>

#include "core/point.hpp"
#include "core/vec3.hpp"

namespace zelvorin::core {

// Vec3(coords::unit_direction(p)) of every point, in order.
std::vector<Vec3> unit_directions(std::span<const SphericalPoint> points);

// angle_between(directions[i], directions[j]) of every pair i < j, packed row by row.
class PairAngles {
 public:
  explicit PairAngles(std::span<const Vec3> directions);

  // The angle from i's direction to j's; i < j.
  double operator()(std::size_t i, std::size_t j) const { return angles_[start_[i] + (j - i - 1)]; }
  // Row i: the angles to j = i + 1, ..., n − 1.
  std::span<const double> row(std::size_t i) const {
    return std::span<const double>(angles_).subspan(start_[i], start_.size() - 1 - i);
  }

 private:
  std::vector<std::size_t> start_;
  std::vector<double> angles_;
};

}  // namespace zelvorin::core
