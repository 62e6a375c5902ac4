/*
 * Draws standard-normal values from SplitMix64 and builds a projection from three vectors of them.
 * create lays the three axes end to end in one buffer, axis 0 first, each filled in turn from the
 * same generator, so the seed alone fixes every axis. project normalises the embedding, dots the
 * result with each axis and passes the three values to place with the strategy's radius, so
 * scaling an embedding changes only the radius.
 */
#include "embed/random_projection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "core/constants.hpp"
#include "embed/linalg/dot.hpp"
#include "support/contract.hpp"

namespace zelvorin::embed {

using linalg::dot;

namespace {

// Smallest positive normal double: keeps the logarithm finite when a uniform draw is 0.
constexpr double kMinNormal = 2.2250738585072014e-308;

}  // namespace

std::vector<double> gaussian_vector(SplitMix64& rng, std::size_t n) {
  std::vector<double> out(n);
  fill_gaussian(rng, out);
  return out;
}

void fill_gaussian(SplitMix64& rng, std::span<double> out) {
  for (double& value : out) {
    double u1 = rng.next_f64();
    double u2 = rng.next_f64();
    // Each value takes two draws, u1 then u2, and only the cosine branch is kept, so one pair of
    // draws yields one normal value.
    value = std::sqrt(-2.0 * std::log(std::max(u1, kMinNormal))) * std::cos(core::kTwoPi * u2);
  }
}

RandomProjection RandomProjection::create(std::size_t dim, RadialStrategy radial, std::uint64_t seed) {
  // Fails with ContractFailure before anything is allocated or drawn.
  require(dim >= 3, "embedding dimension must be >= 3");
  // 3 × dim must not wrap into a small request that the draws below would overrun.
  std::vector<double> axes;
  if (dim > axes.max_size() / 3) throw std::length_error("RandomProjection: 3 × dim axis values cannot be addressed");
  axes.resize(3 * dim);
  SplitMix64 rng(seed);
  // Axis k is the kth batch of dim values from one generator, the same values that k + 1
  // successive gaussian_vector(rng, dim) calls on a fresh generator would give.
  for (std::size_t k = 0; k < 3; ++k) fill_gaussian(rng, std::span(axes).subspan(k * dim, dim));
  return RandomProjection(radial, std::move(axes), dim);
}

std::span<const double> RandomProjection::axis(std::size_t k) const {
  require(k < 3, "a random projection has three axes");
  // The offset k × dimensionality stays in range because create already bounded 3 × dim.
  return std::span(axes_).subspan(k * dimensionality_, dimensionality_);
}

core::SphericalPoint RandomProjection::project(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  // The radius comes from the raw norm m, while the angles come only from the unit vector.
  double m = linalg::l2_norm(embedding);
  std::vector<double> unit = linalg::l2_normalize(embedding);
  std::array<double, 3> c{};
  for (std::size_t k = 0; k < 3; ++k) c[k] = dot(axis(k), unit);
  return place(c, radius_from(radial_, m));
}

}  // namespace zelvorin::embed
