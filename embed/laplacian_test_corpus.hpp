#pragma once
// Corpora of active dimensions and a fit that must succeed, for the Laplacian eigenmap tests
// with and without the dense-solver oracle.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "embed/laplacian.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed::testing {

using Embeddings = std::vector<std::vector<double>>;
using Sets = std::vector<std::vector<std::size_t>>;

inline LaplacianEigenmap fit_ok(const Embeddings& x, std::size_t k = 15, double threshold = 0.05,
                                RadialStrategy radial = RadialStrategy::magnitude()) {
  auto fitted = LaplacianEigenmap::fit(x, k, threshold, radial);
  if (!fitted) throw std::runtime_error("fit failed: " + fitted.error().message());
  return *fitted;
}

// An embedding of length d with 1.0 on the given dimensions and 0 elsewhere.
inline std::vector<double> with_active(std::size_t d, const std::vector<std::size_t>& dims) {
  std::vector<double> x(d, 0.0);
  for (std::size_t i : dims) x[i] = 1.0;
  return x;
}

// Items drawn from topic pools of dimensions: each item activates several dimensions of its
// own topic and, now and then, one of another, so the graph has a few loosely linked groups.
inline Embeddings topical(std::size_t n, std::size_t topics, std::size_t pool, std::size_t per_item,
                          std::uint64_t seed, double cross = 0.3) {
  SplitMix64 rng(seed);
  const std::size_t d = topics * pool;
  Embeddings out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> x(d, 0.0);
    const std::size_t topic = i % topics;
    for (std::size_t c = 0; c < per_item; ++c) x[topic * pool + rng.next_index(pool)] = 0.5 + rng.next_f64();
    if (rng.next_f64() < cross) x[rng.next_index(d)] = -0.7;
    out.push_back(x);
  }
  return out;
}

}  // namespace zelvorin::embed::testing
