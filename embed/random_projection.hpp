#pragma once
// The standard-normal sampler built on the seeded generator, and the projection onto three
// fixed Gaussian directions, which needs no fit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/point.hpp"
#include "embed/projection.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {

// The generator's name as the projections have always spelled it.
using zelvorin::SplitMix64;

// n standard-normal values by the cosine branch of Box–Muller; advances the generator by 2n draws.
std::vector<double> gaussian_vector(SplitMix64& rng, std::size_t n);

// Projects onto three unnormalised Gaussian directions drawn from the seed.
class RandomProjection {
 public:
  // dim must be at least 3 ("embedding dimension must be >= 3").
  static RandomProjection create(std::size_t dim, RadialStrategy radial, std::uint64_t seed);

  // The embedding must have length `dimensionality()`.
  core::SphericalPoint project(std::span<const double> embedding) const;

  const RadialStrategy& radial() const { return radial_; }
  const std::array<std::vector<double>, 3>& axes() const { return axes_; }
  std::size_t dimensionality() const { return dimensionality_; }

 private:
  RandomProjection(RadialStrategy radial, std::array<std::vector<double>, 3> axes, std::size_t dimensionality)
      : radial_(radial), axes_(std::move(axes)), dimensionality_(dimensionality) {}

  RadialStrategy radial_;
  std::array<std::vector<double>, 3> axes_;
  std::size_t dimensionality_;
};

}  // namespace zelvorin::embed
