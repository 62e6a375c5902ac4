#pragma once
// Seeded corpora and a fit that must succeed, for the kernel PCA tests with and without the
// dense-solver oracle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "embed/kernel_pca.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed::testing {

using Embeddings = std::vector<std::vector<double>>;

// Points scattered around a few centres, so the centred kernel has a clear leading spectrum.
inline Embeddings clustered(std::size_t n, std::size_t d, std::size_t clusters, double spread, std::uint64_t seed) {
  SplitMix64 rng(seed);
  Embeddings centres;
  for (std::size_t c = 0; c < clusters; ++c) centres.push_back(gaussian_vector(rng, d));
  Embeddings out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> x = centres[i % clusters];
    std::vector<double> noise = gaussian_vector(rng, d);
    for (std::size_t e = 0; e < d; ++e) x[e] += spread * noise[e];
    out.push_back(x);
  }
  return out;
}

inline KernelPcaProjection fit_ok(const Embeddings& x, std::optional<double> sigma = std::nullopt,
                                  RadialStrategy radial = RadialStrategy::magnitude()) {
  auto fitted = KernelPcaProjection::fit(x, sigma, radial);
  if (!fitted) throw std::runtime_error("fit failed: " + fitted.error().message());
  return *fitted;
}

}  // namespace zelvorin::embed::testing
