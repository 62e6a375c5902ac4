/*
 * Tests the proposal's pieces against values from an independent model: the ratio draw's picks and
 * its single generator output, the good-set size bounds and the gamma clamp, ranking with ties and
 * NaN, kind filtering, and whole proposals for fixed seeds over a five-trial fixture. Generator
 * state is compared as the seed plus a multiple of the per-output step, which counts the outputs a
 * call consumed.
 */
#include "tuning/search/proposal.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/contract.hpp"
#include "tuning/search/sample.hpp"

namespace zelvorin::tuner {
namespace {

using K = ProjectionKind;

// Each output advances the state by this step, so seed + n · kStep means exactly n outputs were
// taken.
constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ULL;  // the generator's state advance per output

// In the first cases the weights are 6, 0.375 and 0.375, so position 0 wins unless the draw lands
// in the last ninth.
TEST(PickByRatio, DrawsByTheSmoothedRatioWithOneOutput) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> good, bad;
    std::uint64_t seed;
    std::size_t expected;
  };
  // Expected positions from an independent model of the weights and the walk.
  const Case cases[] = {
      {{3, 0, 0}, {0, 3, 3}, 0, 0},
      {{3, 0, 0}, {0, 3, 3}, 1, 0},
      {{0, 0, 2}, {2, 1, 0}, 0, 2},
      {{0, 0, 2}, {2, 1, 0}, 3, 1},
      {{1}, {5}, 0, 0},
      // No positions, and weights with no finite positive sum, fall back to a uniform pick.
      {{}, {}, 0, 0},
      {{inf, 0}, {0, 0}, 0, 1},
      {{1e308, 1e308}, {0, 0}, 2, 1},
  };
  for (const auto& c : cases) {
    SplitMix64 rng(c.seed);
    EXPECT_EQ(pick_by_ratio(rng, c.good, c.bad), c.expected) << c.good.size() << " positions, seed " << c.seed;
    // One output whether the ratio walk or the uniform fallback chose the position.
    EXPECT_EQ(rng.state, c.seed + kStep);
  }
  SplitMix64 rng(0);
  // Unequal lengths break the precondition.
  EXPECT_THROW(pick_by_ratio(rng, std::vector<double>{1, 2}, std::vector<double>{1}), ContractFailure);
}

TEST(PickByRatio, FavoursPositionsCommonAmongTheGood) {
  SplitMix64 rng(11);
  std::size_t hits[3] = {0, 0, 0};
  const std::vector<double> good = {8, 1, 1};
  const std::vector<double> bad = {1, 8, 1};
  // Here A = B = 13, giving weights 4.5, 2/9 and 1, so position 0 should win most and position 1
  // least.
  for (int i = 0; i < 3000; ++i) ++hits[pick_by_ratio(rng, good, bad)];
  // Weights 9/13 : 2/13·... : the first position dominates, the second is rarest.
  EXPECT_GT(hits[0], hits[2]);
  EXPECT_GT(hits[2], hits[1]);
}

TEST(GoodCount, CeilingThenBounds) {
  struct Case {
    std::size_t n;
    double gamma;
    std::size_t expected;
  };
  const Case cases[] = {
      {0, 0.25, 1},  {1, 0.25, 1},  {2, 0.95, 1},  {4, 0.25, 1},  {5, 0.5, 3},
      {10, 0.05, 1}, {10, 0.95, 9}, {24, 0.25, 6}, {21, 0.25, 6},
  };
  // E.g. {24, 0.25}: ⌈6⌉ = 6; {10, 0.05}: ⌈0.5⌉ = 1; {0, 0.25}: 0 is raised to the floor of 1.
  for (const auto& c : cases) EXPECT_EQ(good_count(c.n, c.gamma), c.expected) << c.n << " " << c.gamma;
  EXPECT_EQ(proposal_gamma(0.01), 0.05);
  EXPECT_EQ(proposal_gamma(0.99), 0.95);
  EXPECT_EQ(proposal_gamma(0.25), 0.25);
}

TEST(RankTrials, HighestFirstStableWithNaNLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PipelineConfig configs[6];
  const double scores[6] = {0.5, nan, 0.9, 0.5, -0.0, 0.0};
  std::vector<ScoredTrial> trials;
  for (std::size_t i = 0; i < 6; ++i) trials.push_back({&configs[i], scores[i]});
  // Expected: 0.9 first, then both 0.5 scores in input order, then both zeros, and NaN last.
  const auto ranked = rank_trials(trials);
  const std::size_t order[6] = {2, 0, 3, 4, 5, 1};  // -0.0 and 0.0 are equal scores
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(ranked[i].config, &configs[order[i]]) << i;

  EXPECT_EQ(take_good_trials(ranked, 2).size(), 2u);
  EXPECT_EQ(take_good_trials(ranked, 2)[1].config, &configs[0]);
  // Six ranked trials cannot supply seven.
  EXPECT_THROW(take_good_trials(ranked, 7), ContractFailure);
}

TEST(KindTrials, KeepOrder) {
  PipelineConfig configs[4];
  configs[0].projection_kind = K::UmapSphere;
  configs[1].projection_kind = K::LaplacianEigenmap;
  configs[2].projection_kind = K::UmapSphere;
  configs[3].projection_kind = K::KernelPca;
  std::vector<ScoredTrial> trials;
  for (auto& c : configs) trials.push_back({&c, 0.0});
  const auto umap = umap_trials(trials);
  ASSERT_EQ(umap.size(), 2u);
  EXPECT_EQ(umap[0].config, &configs[0]);
  EXPECT_EQ(umap[1].config, &configs[2]);
  const auto laplacian = laplacian_trials(trials);
  ASSERT_EQ(laplacian.size(), 1u);
  EXPECT_EQ(laplacian[0].config, &configs[1]);
}

// Sets the kind and every field the default axes govern on a default configuration.
PipelineConfig trial_config(K kind, std::size_t groups, double low_evr, double overlap, double threshold_base,
                            double evr_penalty, double min_evr, std::size_t k_neighbors, double active) {
  PipelineConfig c{};
  c.projection_kind = kind;
  c.routing.num_domain_groups = groups;
  c.routing.low_evr_threshold = low_evr;
  c.bridges.overlap_artifact_territorial = overlap;
  c.bridges.threshold_base = threshold_base;
  c.bridges.threshold_evr_penalty = evr_penalty;
  c.inner_sphere.min_evr_improvement = min_evr;
  c.laplacian.k_neighbors = k_neighbors;
  c.laplacian.active_threshold = active;
  return c;
}

// Five completed trials over the default space: two Laplacian ones at opposite corners, a Pca
// trial off the float candidates (counted at the nearest) and one whose group count is no
// candidate (counted nowhere on that axis).
struct Fixture {
  // Trial 3's 0.26 and 0.33 count at 0.25 and 0.3; trial 4's four groups count at no position, and
  // its 0.5 low_evr counts at 0.45. Pca trials carry the default Laplacian values 15 and 0.05.
  PipelineConfig configs[5] = {
      trial_config(K::Pca, 5, 0.35, 0.3, 0.5, 0.4, 0.1, 15, 0.05),
      trial_config(K::LaplacianEigenmap, 3, 0.25, 0.2, 0.4, 0.2, 0.05, 10, 0.03),
      trial_config(K::LaplacianEigenmap, 7, 0.45, 0.4, 0.6, 0.6, 0.15, 25, 0.1),
      trial_config(K::Pca, 3, 0.26, 0.33, 0.45, 0.2, 0.05, 15, 0.05),
      trial_config(K::Pca, 4, 0.5, 0.3, 0.5, 0.4, 0.1, 15, 0.05),
  };
  // Pairs the i-th score with configs[i]; the pointers stay valid while the fixture lives.
  std::vector<ScoredTrial> trials(std::initializer_list<double> scores) {
    std::vector<ScoredTrial> out;
    std::size_t i = 0;
    for (double s : scores) out.push_back({&configs[i++], s});
    return out;
  }
};

TEST(ProposeBayesian, FixedSeedProposalsWrittenOut) {
  struct Row {
    K kind;
    std::size_t groups;
    // The order here differs from Governed: threshold_base comes before overlap.
    double low_evr, threshold_base, evr_penalty, overlap, min_evr;
    std::size_t k_neighbors;  // base values (15, 0.05) for Pca
    double active;
  };
  struct Case {
    const char* name;
    std::initializer_list<double> scores;
    double gamma;
    std::uint64_t seed;
    Row expected;
  };
  const K L = K::LaplacianEigenmap;
  // Written out from an independent model. Scores 0.9 tie between trials 2 and 4; with gamma
  // 0.25 both are good and the Laplacian axes compare trial 2 (good) with trial 3 (bad); with
  // trial 2 scored 0.2 no good trial is Laplacian, so those axes take uniform picks.
  const Case cases[] = {
      {"two good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.25, 0, {L, 3, 0.25, 0.6, 0.2, 0.2, 0.05, 15, 0.03}},
      {"two good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.25, 1, {L, 3, 0.45, 0.4, 0.2, 0.3, 0.15, 10, 0.03}},
      {"two good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.25, 3, {K::Pca, 3, 0.25, 0.4, 0.2, 0.3, 0.05, 15, 0.05}},
      {"two good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.25, 4, {L, 7, 0.35, 0.4, 0.2, 0.2, 0.15, 10, 0.03}},
      {"one good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.05, 1, {L, 5, 0.45, 0.4, 0.2, 0.3, 0.15, 10, 0.03}},
      {"one good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.05, 2, {L, 5, 0.35, 0.6, 0.2, 0.2, 0.1, 15, 0.03}},
      {"one good", {0.5, 0.9, 0.1, 0.9, 0.3}, 0.05, 3, {K::Pca, 5, 0.35, 0.4, 0.2, 0.2, 0.05, 15, 0.05}},
      {"no good laplacian", {0.5, 0.2, 0.1, 0.9, 0.3}, 0.25, 0, {L, 5, 0.25, 0.6, 0.2, 0.3, 0.05, 25, 0.03}},
      {"no good laplacian", {0.5, 0.2, 0.1, 0.9, 0.3}, 0.25, 1, {K::Pca, 5, 0.45, 0.5, 0.4, 0.3, 0.15, 15, 0.05}},
  };
  // Five trials with gamma 0.25 give ⌈1.25⌉ = 2 good trials and gamma 0.05 gives 1: the earlier of
  // the tied 0.9 scores, the Laplacian trial, whose own axes are then compared with the other
  // Laplacian trial, now bad.
  const SearchSpace space = SearchSpace::defaults();
  const PipelineConfig base{};
  for (const auto& c : cases) {
    // A fresh fixture per case keeps the borrowed pointers valid for the call.
    Fixture fixture;
    SplitMix64 rng(c.seed);
    const PipelineConfig got = propose_bayesian(space, base, fixture.trials(c.scores), c.gamma, rng);
    const Row& e = c.expected;
    const std::string label = std::string(c.name) + ", seed " + std::to_string(c.seed);
    EXPECT_EQ(got.projection_kind, e.kind) << label;
    EXPECT_EQ(got.routing.num_domain_groups, e.groups) << label;
    EXPECT_EQ(got.routing.low_evr_threshold, e.low_evr) << label;
    EXPECT_EQ(got.bridges.threshold_base, e.threshold_base) << label;
    EXPECT_EQ(got.bridges.threshold_evr_penalty, e.evr_penalty) << label;
    EXPECT_EQ(got.bridges.overlap_artifact_territorial, e.overlap) << label;
    EXPECT_EQ(got.inner_sphere.min_evr_improvement, e.min_evr) << label;
    EXPECT_EQ(got.laplacian.k_neighbors, e.k_neighbors) << label;
    EXPECT_EQ(got.laplacian.active_threshold, e.active) << label;
    EXPECT_EQ(got.umap, base.umap) << label;
    // As many outputs as a random configuration of the same kind.
    EXPECT_EQ(rng.state, c.seed + (e.kind == K::Pca ? 7 : 9) * kStep) << label;
  }
}

// Zero and one trial both return before ranking, so the result and the generator state must equal
// a plain random configuration drawn from a twin generator.
TEST(ProposeBayesian, FewerThanTwoTrialsIsARandomConfiguration) {
  const SearchSpace space = SearchSpace::defaults();
  PipelineConfig base{};
  base.min_category_size = 4;
  PipelineConfig only = base;
  for (std::uint64_t seed : {0u, 1u, 2u, 3u}) {
    for (std::size_t n : {0u, 1u}) {
      std::vector<ScoredTrial> trials(n, ScoredTrial{&only, 0.5});
      SplitMix64 rng(seed), twin(seed);
      EXPECT_EQ(propose_bayesian(space, base, trials, 0.25, rng), sample_config(space, twin, base))
          << n << " trials, seed " << seed;
      EXPECT_EQ(rng.state, twin.state);
    }
  }
}

// Ranked 1.0, 0.5, 0.0, three trials give one good trial, a, and a bad set of a and b; the
// single-candidate kind axis still takes a draw, then six common and four UMAP axes make 11.
TEST(ProposeBayesian, UmapOutputsMatchARandomConfiguration) {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = {K::UmapSphere};
  PipelineConfig a{}, b{};
  a.projection_kind = b.projection_kind = K::UmapSphere;
  b.umap.n_neighbors = 30;
  const std::vector<ScoredTrial> trials = {{&a, 1.0}, {&b, 0.0}, {&a, 0.5}};
  SplitMix64 rng(8);
  const PipelineConfig got = propose_bayesian(space, PipelineConfig{}, trials, 0.25, rng);
  EXPECT_EQ(got.projection_kind, K::UmapSphere);
  EXPECT_EQ(rng.state, 8 + 11 * kStep);
}

}  // namespace
}  // namespace zelvorin::tuner
