#pragma once
// The standard-normal sampler built on the seeded generator, and the projection onto three
// fixed Gaussian directions, which needs no fit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/point.hpp"
#include "embed/projection.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {

// n standard-normal values by the cosine branch of Box–Muller; advances the generator by 2n draws.
std::vector<double> gaussian_vector(SplitMix64& rng, std::size_t n);

// gaussian_vector's values written into `out`, one for each of its places.
void fill_gaussian(SplitMix64& rng, std::span<double> out);

// Projects onto three unnormalised Gaussian directions drawn from the seed.
class RandomProjection {
 public:
  // dim must be at least 3 ("embedding dimension must be >= 3"). The axes are one request for
  // 3 × dim values, made before any draw: a dimension they do not fit throws std::length_error
  // (beyond what can be addressed) or std::bad_alloc (refused), and never wraps.
  static RandomProjection create(std::size_t dim, RadialStrategy radial, std::uint64_t seed);

  // The embedding must have length `dimensionality()`.
  core::SphericalPoint project(std::span<const double> embedding) const;

  const RadialStrategy& radial() const { return radial_; }
  // Axis k (0, 1 or 2), `dimensionality()` values.
  std::span<const double> axis(std::size_t k) const;
  std::size_t dimensionality() const { return dimensionality_; }

 private:
  RandomProjection(RadialStrategy radial, std::vector<double> axes, std::size_t dimensionality)
      : radial_(radial), axes_(std::move(axes)), dimensionality_(dimensionality) {}

  RadialStrategy radial_;
  std::vector<double> axes_;  // axis k at [k × dimensionality, (k + 1) × dimensionality)
  std::size_t dimensionality_;
};

}  // namespace zelvorin::embed
