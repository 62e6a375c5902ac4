#pragma once
// The Bayesian proposal: after the warm-up, each axis's next value is drawn with weights that
// favour candidates seen often among the best-scoring trials and rarely among the rest. A
// kind's own axes are compared only among trials of that kind.
//
// The proposal needs nothing of a completed trial but its configuration and score, so it works
// on views of them and knows nothing of how trials are scored.

#include <cstddef>
#include <span>
#include <vector>

#include "support/rng.hpp"
#include "tuning/search/search_space.hpp"

namespace zelvorin::tuner {

// A completed trial as the proposal sees it; the configuration is borrowed from the trial list.
struct ScoredTrial {
  const PipelineConfig* config = nullptr;
  double score = 0;
};

// The gamma the proposal is given: the validated gamma held inside [0.05, 0.95], so both the
// good and the bad set keep a useful share of the trials.
double proposal_gamma(double gamma);

// Highest score first; a stable sort, so equal scores keep evaluation order. A NaN score ranks
// below every number.
std::vector<ScoredTrial> rank_trials(std::span<const ScoredTrial> trials);

// The size of the good set among n ranked trials: ⌈n · gamma⌉ (saturating), at least 1 and at
// most max(n − 1, 1).
std::size_t good_count(std::size_t n, double gamma);

// The first n_good ranked trials; asking for more than there are is a contract failure.
std::vector<ScoredTrial> take_good_trials(std::span<const ScoredTrial> ranked, std::size_t n_good);

// The trials whose configuration kind is UmapSphere, resp. LaplacianEigenmap, in order.
std::vector<ScoredTrial> umap_trials(std::span<const ScoredTrial> trials);
std::vector<ScoredTrial> laplacian_trials(std::span<const ScoredTrial> trials);

// A candidate position in [0, K) drawn with weight ((g_k + 1) / A) / ((b_k + 1) / B), where
// A = Σg + K and B = Σb + K; a uniform pick when the weights sum to no finite positive value.
// Consumes exactly one generator output. `good` and `bad` must have equal lengths.
std::size_t pick_by_ratio(SplitMix64& rng, std::span<const double> good, std::span<const double> bad);

// The next configuration to try, from a copy of `base`. With fewer than two completed trials
// there is no bad set to compare against, and the proposal is a plain random configuration
// from the same generator. A proposal consumes as many generator outputs as a random
// configuration of the same kind (7, 9 or 11). The space must be validated.
PipelineConfig propose_bayesian(const SearchSpace& space, const PipelineConfig& base,
                                std::span<const ScoredTrial> trials, double gamma, SplitMix64& rng);

}  // namespace zelvorin::tuner
