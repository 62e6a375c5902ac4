/*
 * Proposes the next configuration from scored trials: it ranks them highest first, splits off the
 * top share as the good set and the rest as the bad set, and draws each axis by how often each
 * candidate appears among the good relative to the bad. The kind is drawn first over all trials,
 * then the common draw axes, then the chosen kind's own axes from trials of that kind only, with a
 * uniform pick when either side has none.
 */
#include "tuning/search/proposal.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/cast.hpp"
#include "support/contract.hpp"
#include "tuning/search/sample.hpp"

namespace zelvorin::tuner {

namespace {

// The first position holding exactly `value`.
template <class T>
std::optional<std::size_t> exact_position(const std::vector<T>& candidates, const T& value) {
  const auto found = std::find(candidates.begin(), candidates.end(), value);
  // A value that is no candidate, such as a group count of 4 among 3, 5 and 7, gives none, so that
  // trial counts nowhere on the axis.
  if (found == candidates.end()) return std::nullopt;
  return static_cast<std::size_t>(found - candidates.begin());
}

// The position nearest to `value` by absolute difference, the first on ties.
std::optional<std::size_t> nearest_position(const std::vector<double>& candidates, double value) {
  if (candidates.empty()) return std::nullopt;
  std::size_t best = 0;
  double best_distance = std::abs(candidates[0] - value);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double distance = std::abs(candidates[i] - value);
    // Strict comparison keeps the first of equal distances; a NaN value makes every distance NaN,
    // which never compares less, so it counts at position 0.
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// The candidate position a configuration counts for on `axis`, if any.
std::optional<std::size_t> position_of(const SearchSpace& s, Axis axis, const PipelineConfig& c) {
  // Kind and integer axes need an exact match; floating axes take the nearest candidate, so an
  // off-grid float still counts somewhere, e.g. 0.26 at 0.25.
  switch (axis) {
    case Axis::ProjectionKinds:
      return exact_position(s.projection_kinds, c.projection_kind);
    case Axis::LaplacianKNeighbors:
      // The explicit argument sets T to the candidates' element type, so the configuration field
      // converts to it instead of conflicting in deduction.
      return exact_position<std::uint64_t>(s.laplacian_k_neighbors, c.laplacian.k_neighbors);
    case Axis::LaplacianActiveThreshold:
      return nearest_position(s.laplacian_active_threshold, c.laplacian.active_threshold);
    case Axis::UmapNNeighbors:
      return exact_position<std::uint64_t>(s.umap_n_neighbors, c.umap.n_neighbors);
    case Axis::UmapNEpochs:
      return exact_position<std::uint64_t>(s.umap_n_epochs, c.umap.n_epochs);
    case Axis::UmapCategoryWeight:
      return nearest_position(s.umap_category_weight, c.umap.category_weight);
    case Axis::UmapMinDist:
      return nearest_position(s.umap_min_dist, c.umap.min_dist);
    case Axis::NumDomainGroups:
      return exact_position<std::uint64_t>(s.num_domain_groups, c.routing.num_domain_groups);
    case Axis::LowEvrThreshold:
      return nearest_position(s.low_evr_threshold, c.routing.low_evr_threshold);
    case Axis::OverlapArtifactTerritorial:
      return nearest_position(s.overlap_artifact_territorial, c.bridges.overlap_artifact_territorial);
    case Axis::ThresholdBase:
      return nearest_position(s.threshold_base, c.bridges.threshold_base);
    case Axis::ThresholdEvrPenalty:
      return nearest_position(s.threshold_evr_penalty, c.bridges.threshold_evr_penalty);
    case Axis::MinEvrImprovement:
      return nearest_position(s.min_evr_improvement, c.inner_sphere.min_evr_improvement);
  }
  contract_failure("search axis out of range");
}

// How many of `trials` count for each candidate position of `axis`.
std::vector<double> counts(const SearchSpace& space, Axis axis, std::span<const ScoredTrial> trials) {
  std::vector<double> out(axis_length(space, axis), 0.0);
  for (const ScoredTrial& trial : trials) {
    if (auto position = position_of(space, axis, *trial.config)) out[*position] += 1.0;
  }
  return out;
}

std::vector<ScoredTrial> trials_of_kind(std::span<const ScoredTrial> trials, ProjectionKind kind) {
  std::vector<ScoredTrial> out;
  for (const ScoredTrial& trial : trials) {
    if (trial.config->projection_kind == kind) out.push_back(trial);
  }
  return out;
}

void draw_by_ratio(const SearchSpace& space, Axis axis, std::span<const ScoredTrial> good,
                   std::span<const ScoredTrial> bad, SplitMix64& rng, PipelineConfig& config) {
  apply_candidate(space, axis, pick_by_ratio(rng, counts(space, axis, good), counts(space, axis, bad)), config);
}

}  // namespace

double proposal_gamma(double gamma) { return std::clamp(gamma, 0.05, 0.95); }

std::vector<ScoredTrial> rank_trials(std::span<const ScoredTrial> trials) {
  std::vector<ScoredTrial> ranked(trials.begin(), trials.end());
  // NaN never goes before anything and every number goes before NaN, so NaN scores form one class
  // at the end; -0.0 and 0.0 compare equal and keep their order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const ScoredTrial& a, const ScoredTrial& b) {
    if (std::isnan(a.score)) return false;
    return std::isnan(b.score) || a.score > b.score;
  });
  return ranked;
}

std::size_t good_count(std::size_t n, double gamma) {
  // For n = 5 and gamma 0.5, ⌈2.5⌉ = 3; for n = 21 and gamma 0.25, ⌈5.25⌉ = 6.
  std::size_t n_good = saturating_cast<std::size_t>(std::ceil(static_cast<double>(n) * gamma));
  if (n_good == 0) n_good = 1;
  // Capping at n − 1 leaves at least one bad trial when n ≥ 2: for n = 10 and gamma 0.95, ⌈9.5⌉ =
  // 10 becomes 9, and n = 2 always gives 1.
  const std::size_t most = std::max<std::size_t>(n == 0 ? 0 : n - 1, 1);
  return std::min(n_good, most);
}

std::vector<ScoredTrial> take_good_trials(std::span<const ScoredTrial> ranked, std::size_t n_good) {
  require(n_good <= ranked.size(), "more good trials asked for than were ranked");
  return {ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n_good)};
}

std::vector<ScoredTrial> umap_trials(std::span<const ScoredTrial> trials) {
  return trials_of_kind(trials, ProjectionKind::UmapSphere);
}

std::vector<ScoredTrial> laplacian_trials(std::span<const ScoredTrial> trials) {
  return trials_of_kind(trials, ProjectionKind::LaplacianEigenmap);
}

std::size_t pick_by_ratio(SplitMix64& rng, std::span<const double> good, std::span<const double> bad) {
  require(good.size() == bad.size(), "good and bad counts must have equal lengths");
  const std::size_t k_count = good.size();
  // One pseudo-count per position goes into each total, matching the + 1 in each numerator, so
  // each smoothed share sums to 1.
  const double smoothing = static_cast<double>(k_count);
  double a = 0.0;
  double b = 0.0;
  for (double g : good) a += g;
  for (double x : bad) b += x;
  a += smoothing;
  b += smoothing;
  std::vector<double> ratios(k_count);
  double sum = 0.0;
  for (std::size_t k = 0; k < k_count; ++k) {
    // Example: good {3, 0, 0} and bad {0, 3, 3} give A = 6, B = 9 and weights 6, 0.375, 0.375,
    // summing to 6.75.
    ratios[k] = ((good[k] + 1.0) / a) / ((bad[k] + 1.0) / b);
    sum += ratios[k];
  }
  // Covers no positions (sum 0) and overflow: goods of 1e308 make A infinite and every weight 0,
  // while an infinite count makes the sum NaN.
  if (!(std::isfinite(sum) && sum > 0.0)) return uniform_pick(rng, k_count);
  const double target = sum * rng.next_f64();
  double running = 0.0;
  // Walks the cumulative weights to the first that reaches the target, so each position wins in
  // proportion to its weight.
  for (std::size_t k = 0; k < k_count; ++k) {
    running += ratios[k];
    if (running >= target) return k;
  }
  return k_count - 1;
}

PipelineConfig propose_bayesian(const SearchSpace& space, const PipelineConfig& base,
                                std::span<const ScoredTrial> trials, double gamma, SplitMix64& rng) {
  // Without two completed trials no split leaves both sets filled; decided before the sets are
  // formed, so an empty trial list never reaches them.
  if (trials.size() < 2) return sample_config(space, rng, base);

  const std::vector<ScoredTrial> ranked = rank_trials(trials);
  const std::size_t n_good = good_count(ranked.size(), gamma);
  const std::vector<ScoredTrial> good = take_good_trials(ranked, n_good);
  // The rest form the bad set, never empty here since good_count leaves at least one.
  const std::span<const ScoredTrial> bad = std::span<const ScoredTrial>(ranked).subspan(good.size());

  PipelineConfig config = base;
  // The kind is drawn first because it decides which own axes follow.
  draw_by_ratio(space, Axis::ProjectionKinds, good, bad, rng, config);
  for (Axis axis : kCommonDrawAxes) draw_by_ratio(space, axis, good, bad, rng, config);

  const ProjectionKind kind = config.projection_kind;
  const std::span<const Axis> own = kind_axes(kind);
  if (own.empty()) return config;
  const std::vector<ScoredTrial> good_of_kind = trials_of_kind(good, kind);
  const std::vector<ScoredTrial> bad_of_kind = trials_of_kind(bad, kind);
  for (Axis axis : own) {
    // Both sets need a trial of this kind to compare; otherwise a uniform pick takes the place of
    // the ratio draw.
    if (!good_of_kind.empty() && !bad_of_kind.empty()) {
      draw_by_ratio(space, axis, good_of_kind, bad_of_kind, rng, config);
    } else {
      apply_candidate(space, axis, uniform_pick(rng, axis_length(space, axis)), config);
    }
  }
  return config;
}

}  // namespace zelvorin::tuner
