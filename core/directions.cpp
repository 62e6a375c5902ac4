/*
 * Works out each point's unit direction once, then stores the angle of every pair i < j in one
 * flat array. Row i starts at start_[i], so lookups need no per-pair search.
 */
#include "core/directions.hpp"

#include "core/coords.hpp"

namespace zelvorin::core {

std::vector<Vec3> unit_directions(std::span<const SphericalPoint> points) {
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const SphericalPoint& p : points) out.emplace_back(coords::unit_direction(p));
  return out;
}

PairAngles::PairAngles(std::span<const Vec3> directions) : start_(directions.size()) {
  const std::size_t n = directions.size();
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    start_[i] = total;
    // Row i holds n - 1 - i angles: for n = 4 the starts are 0, 3, 5 and 6, and the total is 6.
    total += n - 1 - i;
  }
  angles_.resize(total);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) angles_[start_[i] + (j - i - 1)] = angle_between(directions[i], directions[j]);
  }
}

}  // namespace zelvorin::core
