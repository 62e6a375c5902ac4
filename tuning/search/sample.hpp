#pragma once
// Random configurations from a seeded generator. The caller owns and seeds the generator; the
// same seed, space and base give the same configurations only while the draw order below holds.

#include <cstddef>

#include "support/rng.hpp"
#include "tuning/search/search_space.hpp"

namespace zelvorin::tuner {

// One generator output u in [0, 1) picks ⌊length · u⌋, capped at length − 1; 0 for an empty
// list (the output is still taken).
std::size_t uniform_pick(SplitMix64& rng, std::size_t length);

// A copy of `base` with uniform picks, one generator output each, in this order: the kind, the
// common axes in draw order, then the drawn kind's own axes. Pca and KernelPca configurations
// take 7 outputs, LaplacianEigenmap 9 and UmapSphere 11. The drawn kind's axes must pass
// `validate_kind_axes`; a failure is a contract failure.
PipelineConfig sample_config(const SearchSpace& space, SplitMix64& rng, const PipelineConfig& base);

}  // namespace zelvorin::tuner
