#include "embed/random_projection.hpp"

#include <algorithm>
#include <cmath>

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
  for (std::size_t i = 0; i < n; ++i) {
    double u1 = rng.next_f64();
    double u2 = rng.next_f64();
    out[i] = std::sqrt(-2.0 * std::log(std::max(u1, kMinNormal))) * std::cos(core::kTwoPi * u2);
  }
  return out;
}

RandomProjection RandomProjection::create(std::size_t dim, RadialStrategy radial, std::uint64_t seed) {
  require(dim >= 3, "embedding dimension must be >= 3");
  SplitMix64 rng(seed);
  std::array<std::vector<double>, 3> axes;
  for (auto& axis : axes) axis = gaussian_vector(rng, dim);
  return RandomProjection(radial, std::move(axes), dim);
}

core::SphericalPoint RandomProjection::project(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  double m = l2_norm(embedding);
  std::vector<double> unit = l2_normalize(embedding);
  std::array<double, 3> c{};
  for (std::size_t k = 0; k < 3; ++k) c[k] = dot(axes_[k], unit);
  return place(c, radius_from(radial_, m));
}

}  // namespace zelvorin::embed
