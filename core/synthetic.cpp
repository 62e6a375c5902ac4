/*
 * Builds a 128-value vector: feature weights overwrite their axes in list order, and out-of-range
 * axes are dropped. Each element then gets Lcg64 noise in [-0.02, 0.02).
 */
#include "core/synthetic.hpp"

namespace zelvorin::core {

std::vector<double> synthetic_embedding(std::span<const SyntheticFeature> features, std::uint64_t seed) {
  std::vector<double> out(kSyntheticDimension, 0.0);
  for (const auto& [axis, weight] : features) {
    if (axis < kSyntheticDimension) out[axis] = weight;
  }
  Lcg64 rng(seed);
  for (double& value : out) {
    double noise = (rng.next_f64() + (-0.5)) * 0.04;
    value += noise;
  }
  return out;
}

}  // namespace zelvorin::core
