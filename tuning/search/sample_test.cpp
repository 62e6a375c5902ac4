/*
 * Pins the sampler to fixed seeds: exact field values for two seeds, the number of generator
 * outputs each kind consumes, indifference to axes the drawn kind never reads, single-candidate
 * axes, the contract failure for an empty axis of the drawn kind, and uniform_pick's scaling
 * against a twin generator.
 */
#include "tuning/search/sample.hpp"

#include <gtest/gtest.h>

#include "support/contract.hpp"

namespace zelvorin::tuner {
namespace {

using K = ProjectionKind;

constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ULL;  // the generator's state advance per output

TEST(SampleConfig, FixedSeedDrawsInTheSpecifiedOrder) {
  // Written out from an independent model of the draw order: kind, groups, low_evr,
  // threshold_base, evr_penalty, overlap, min_evr, then k_neighbors, active_threshold.
  struct Row {
    K kind;
    std::size_t groups;
    double low_evr, threshold_base, evr_penalty, overlap, min_evr;
    std::size_t k_neighbors;
    double active_threshold;
  };
  // A default base, so the UMAP settings, which neither Pca nor LaplacianEigenmap draws, must come
  // back unchanged.
  const PipelineConfig base{};
  struct Case {
    std::uint64_t seed;
    Row rows[4];
  };
  const Case cases[] = {
      {0,
       {{K::LaplacianEigenmap, 5, 0.25, 0.6, 0.2, 0.2, 0.05, 25, 0.03},
        {K::LaplacianEigenmap, 5, 0.45, 0.5, 0.4, 0.4, 0.1, 15, 0.1},
        {K::Pca, 7, 0.45, 0.5, 0.6, 0.2, 0.15, 15, 0.05},
        {K::LaplacianEigenmap, 5, 0.25, 0.5, 0.6, 0.4, 0.05, 10, 0.03}}},
      {42,
       {{K::LaplacianEigenmap, 3, 0.25, 0.5, 0.2, 0.4, 0.05, 25, 0.05},
        {K::LaplacianEigenmap, 3, 0.35, 0.5, 0.4, 0.3, 0.05, 10, 0.05},
        {K::Pca, 7, 0.45, 0.4, 0.4, 0.3, 0.05, 15, 0.05},
        {K::Pca, 7, 0.45, 0.6, 0.6, 0.4, 0.15, 15, 0.05}}},
  };
  const SearchSpace space = SearchSpace::defaults();
  for (const auto& c : cases) {
    // One generator per seed is shared by all four rows, so each row starts where the previous one
    // stopped.
    SplitMix64 rng(c.seed);
    std::uint64_t outputs = 0;
    for (const Row& row : c.rows) {
      const PipelineConfig got = sample_config(space, rng, base);
      EXPECT_EQ(got.projection_kind, row.kind);
      EXPECT_EQ(got.routing.num_domain_groups, row.groups);
      EXPECT_EQ(got.routing.low_evr_threshold, row.low_evr);
      EXPECT_EQ(got.bridges.threshold_base, row.threshold_base);
      EXPECT_EQ(got.bridges.threshold_evr_penalty, row.evr_penalty);
      EXPECT_EQ(got.bridges.overlap_artifact_territorial, row.overlap);
      EXPECT_EQ(got.inner_sphere.min_evr_improvement, row.min_evr);
      EXPECT_EQ(got.laplacian.k_neighbors, row.k_neighbors);
      EXPECT_EQ(got.laplacian.active_threshold, row.active_threshold);
      EXPECT_EQ(got.umap, base.umap);
      // The default space lists only Pca and LaplacianEigenmap, hence 7 or 9; for seed 0 the rows
      // add 9, 9, 7 and 9, so the state ends 34 steps past the seed.
      outputs += row.kind == K::Pca ? 7 : 9;
      // The expected state wraps modulo 2^64 like any std::uint64_t sum.
      EXPECT_EQ(rng.state, c.seed + outputs * kStep) << "seed " << c.seed;
    }
  }
}

TEST(SampleConfig, OutputsPerKindAndUnusedAxesDoNotMatter) {
  struct Case {
    K kind;
    std::uint64_t outputs;
  };
  for (const Case c : {Case{K::Pca, 7}, Case{K::KernelPca, 7}, Case{K::LaplacianEigenmap, 9}, Case{K::UmapSphere, 11}}) {
    SearchSpace space = SearchSpace::defaults();
    // With one kind listed the kind pick is always position 0, yet it still takes an output.
    space.projection_kinds = {c.kind};
    SplitMix64 rng(5);
    EXPECT_EQ(sample_config(space, rng, PipelineConfig{}).projection_kind, c.kind);
    EXPECT_EQ(rng.state, 5 + c.outputs * kStep) << pipeline::variant_name(c.kind);
  }
  // Two Pca spaces that differ only in kind axes give identical draws.
  SearchSpace a = SearchSpace::defaults();
  a.projection_kinds = {K::Pca};
  SearchSpace b = a;
  // b differs only in the UMAP and Laplacian axes, which a Pca configuration never reads or
  // validates, so both generators advance in lockstep.
  b.umap_n_neighbors = {1, 2, 3, 4, 5};
  b.umap_min_dist.clear();
  b.laplacian_k_neighbors.clear();
  SplitMix64 ra(9), rb(9);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sample_config(a, ra, PipelineConfig{}), sample_config(b, rb, PipelineConfig{}));
}

TEST(SampleConfig, SingleCandidatesAndUmapDraws) {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = {K::UmapSphere};
  // Single-candidate axes always yield position 0, so these values must hold on each of the fifty
  // draws.
  space.umap_n_neighbors = {12};
  space.umap_n_epochs = {80};
  space.umap_category_weight = {2.0};
  space.umap_min_dist = {0.3};
  space.num_domain_groups = {4};
  SplitMix64 rng(1);
  for (int i = 0; i < 50; ++i) {
    const PipelineConfig c = sample_config(space, rng, PipelineConfig{});
    EXPECT_EQ(c.umap.n_neighbors, 12u);
    EXPECT_EQ(c.umap.n_epochs, 80u);
    EXPECT_EQ(c.umap.category_weight, 2.0);
    EXPECT_EQ(c.umap.min_dist, 0.3);
    EXPECT_EQ(c.routing.num_domain_groups, 4u);
    // UmapSphere never applies the Laplacian axes, so the base's Laplacian settings survive.
    EXPECT_EQ(c.laplacian, PipelineConfig{}.laplacian);
  }
}

TEST(SampleConfig, DrawnKindWithAnEmptyAxisIsAContractFailure) {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = {K::UmapSphere};
  // Clearing an axis of the only listed kind makes the check after the kind draw fail.
  space.umap_n_epochs.clear();
  SplitMix64 rng(0);
  EXPECT_THROW(sample_config(space, rng, PipelineConfig{}), ContractFailure);
}

TEST(UniformPick, ScalesTheTop53BitsAndCapsAtTheEnd) {
  SplitMix64 rng(0), twin(0);
  for (std::size_t length : {1u, 2u, 3u, 7u, 1000u}) {
    const double u = twin.next_f64();
    // The twin draws the same u, so this compares against plain truncation of length · u.
    EXPECT_EQ(uniform_pick(rng, length), static_cast<std::size_t>(static_cast<double>(length) * u));
  }
  // An empty list still takes its output.
  EXPECT_EQ(uniform_pick(rng, 0), 0u);
  // The empty pick took one output; the test relies on next_u64 advancing the state by the same
  // single step as next_f64.
  twin.next_u64();
  EXPECT_EQ(rng.state, twin.state);
}

}  // namespace
}  // namespace zelvorin::tuner
