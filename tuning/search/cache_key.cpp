/*
 * Builds a projection cache key from the configuration fields that the fit of its kind reads, and
 * hashes a key by passing the kind and then each of the four parts through SplitMix64. Fields that
 * a kind does not read stay zero.
 */
#include "tuning/search/cache_key.hpp"

#include <bit>

#include "support/rng.hpp"

namespace zelvorin::tuner {

// Pca and KernelPca keys carry only the kind, so all trials of either kind share one fit.
ProjectionCacheKey ProjectionCacheKey::of(const pipeline::PipelineConfig& config) {
  ProjectionCacheKey key;
  key.kind = config.projection_kind;
  switch (config.projection_kind) {
    case pipeline::ProjectionKind::LaplacianEigenmap:
      key.counts[0] = config.laplacian.k_neighbors;
      key.float_bits[0] = std::bit_cast<std::uint64_t>(config.laplacian.active_threshold);
      break;
    case pipeline::ProjectionKind::UmapSphere:
      key.counts[0] = config.umap.n_neighbors;
      key.counts[1] = config.umap.n_epochs;
      key.float_bits[0] = std::bit_cast<std::uint64_t>(config.umap.category_weight);
      key.float_bits[1] = std::bit_cast<std::uint64_t>(config.umap.min_dist);
      break;
    case pipeline::ProjectionKind::Pca:
    case pipeline::ProjectionKind::KernelPca:
      break;
  }
  return key;
}

std::size_t ProjectionCacheKeyHash::operator()(const ProjectionCacheKey& key) const {
  // Each part is folded into the mixer's state in turn, so a change in any bit of any part
  // spreads over the whole hash.
  SplitMix64 mix(static_cast<std::uint64_t>(key.kind));
  std::uint64_t hash = mix.next_u64();
  for (std::uint64_t part : {key.counts[0], key.counts[1], key.float_bits[0], key.float_bits[1]}) {
    // Each part is mixed with the hash so far and becomes the generator's new state, so the parts
    // are folded in one after another.
    mix.state = hash ^ part;
    hash = mix.next_u64();
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace zelvorin::tuner
