#pragma once
// Seeded points for the geometry tests.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/coords.hpp"

namespace zelvorin::core::testing {

// Directions uniform on the sphere (normalised Gaussian triples), radius 1.
inline std::vector<SphericalPoint> random_points(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<SphericalPoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(coords::cartesian_to_spherical({normal(gen), normal(gen), normal(gen)}));
  }
  return out;
}

}  // namespace zelvorin::core::testing
