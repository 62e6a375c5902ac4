/*
 * Tests the self-tune loop end to end and its individual steps. The end-to-end tests build
 * interleaved synthetic corpora, run them with a default-weight scorer and the synthetic embedder,
 * and check the stop reason, the iteration records, the final composite and the returned corpus.
 * The step tests call each step directly on small hand-made concepts and compare exact numbers,
 * choosing values whose products are exact or whose multiplication order matches the code.
 */
#include "tuning/self_tune/self_tune.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zelvorin::self_tune {
namespace {

using corpus_quality::CorpusQualityWeights;

// Default seed for every run; RunsRepeatExactly shows that another seed changes the scores.
constexpr std::uint64_t kSeed = 0xDEADBEEF;

EmbedFn synthetic(std::uint64_t seed = kSeed) {
  // Adapts embed_concepts to the EmbedFn the loop takes, with the seed fixed.
  return [seed](std::span<const ConceptRecord> concepts) { return embed_concepts(concepts, seed); };
}

ConceptRecord concept_of(std::string category, std::vector<core::SyntheticFeature> features, double quality) {
  ConceptRecord c;
  // Labels combine category, feature count and quality, so two concepts can share a label.
  c.label = category + "-" + std::to_string(features.size()) + "-" + std::to_string(quality);
  c.category = std::move(category);
  c.features = std::move(features);
  c.quality = quality;
  // Source confidence and home affinity of 1 smooth to exactly 1 (1 * (1 - s) + s), leaving only
  // the bridge and curvature factors acting on the snapshot.
  c.source_confidence = 1.0;
  c.home_affinity = 1.0;
  return c;
}

// `per_category` concepts in each of `categories` groups, each group around its own axes with
// some spread, and qualities from 0.1 upward in corpus order.
std::vector<ConceptRecord> corpus(std::size_t categories, std::size_t per_category) {
  std::vector<ConceptRecord> out;
  // Concepts are interleaved by category (c0, c1, c2, c0, ...), not grouped.
  for (std::size_t j = 0; j < per_category; ++j) {
    for (std::size_t k = 0; k < categories; ++k) {
      // Axes 4k and 4k+1 are the category's own, 40+j is shared by the j-th member of every
      // category, and 60+(j+k)%5 cycles through five shared axes. Qualities run 0.1, 0.15, ... up
      // to 0.9 by overall position modulo 17.
      const double spread = 0.2 + 0.1 * static_cast<double>(j);
      out.push_back(concept_of("c" + std::to_string(k),
                               {{4 * k, 1.0}, {4 * k + 1, spread}, {40 + j, 0.3}, {60 + (j + k) % 5, 0.2}},
                               0.1 + 0.05 * static_cast<double>(out.size() % 17)));
    }
  }
  return out;
}

struct Outcome {
  std::vector<ConceptRecord> corpus;
  SelfTuneReport report;
};

Outcome run(std::vector<ConceptRecord> concepts, const SelfTuneConfig& cfg, PipelineConfig base = {},
        std::uint64_t seed = kSeed) {
  // A fresh scorer with default weights for each run; every config passed here is expected to
  // validate.
  const CorpusQuality scorer{CorpusQualityWeights{}};
  auto result = run_self_tune(std::move(concepts), synthetic(seed), base, scorer, cfg);
  EXPECT_TRUE(result.has_value()) << result.error();
  return {std::move(result->corpus), std::move(result->report)};
}

// Each record's own numbers agree with one another.
void expect_consistent(const SelfTuneReport& report) {
  // Iterations count up from 0 with no gaps, and each record starts with the previous record's
  // concepts minus those it pruned.
  for (std::size_t i = 0; i < report.iterations.size(); ++i) {
    const SelfTuneIteration& it = report.iterations[i];
    EXPECT_EQ(it.iteration, i);
    EXPECT_EQ(it.composite_score, it.breakdown.composite);
    if (i > 0) {
      const SelfTuneIteration& before = report.iterations[i - 1];
      EXPECT_EQ(it.n_concepts, before.n_concepts - before.n_pruned);
    }
  }
}

// Categories of 6 sit under the default floor of 50, so the loop only rewrites qualities, and the
// composite settles until a change falls below the default epsilon.
TEST(SelfTune, DefaultSettingsOnASmallCorpusStopOnAPlateau) {
  const std::vector<ConceptRecord> start = corpus(3, 6);
  const Outcome r = run(start, SelfTuneConfig{});
  expect_consistent(r.report);
  EXPECT_EQ(r.report.stopped_reason, StopReason::Plateau);
  ASSERT_GE(r.report.iterations.size(), 2u);
  // Categories of 6 sit far below the floor of 50: nothing is pruned.
  EXPECT_EQ(r.corpus.size(), start.size());
  const SelfTuneIteration& last = r.report.iterations.back();
  EXPECT_EQ(last.n_pruned, 0u);
  // The plateau record skips the update and pruning, so its delta is exactly 0.
  EXPECT_EQ(last.mean_quality_delta, 0.0);
  EXPECT_LT(std::abs(last.composite_score - r.report.iterations[r.report.iterations.size() - 2].composite_score),
            SelfTuneConfig{}.plateau_epsilon);
  // The final build sees the corpus the last record saw.
  ASSERT_TRUE(r.report.final_composite.has_value());
  // Exact equality: rebuilding the same corpus with the same seed reproduces the score.
  EXPECT_EQ(*r.report.final_composite, last.composite_score);
  // Order survives too: no concept was removed or moved.
  for (std::size_t i = 0; i < start.size(); ++i) EXPECT_EQ(r.corpus[i].label, start[i].label);
}

TEST(SelfTune, AHugeEpsilonStopsOnTheSecondIterationWithItsStartingMean) {
  SelfTuneConfig cfg;
  // No composite change reaches 1e9, so iteration 1 always plateaus. Its mean is taken before any
  // update, so it equals iteration 0's mean after update.
  cfg.plateau_epsilon = 1e9;
  const Outcome r = run(corpus(3, 5), cfg);
  ASSERT_EQ(r.report.iterations.size(), 2u);
  EXPECT_EQ(r.report.stopped_reason, StopReason::Plateau);
  EXPECT_EQ(r.report.iterations[1].n_pruned, 0u);
  EXPECT_EQ(r.report.iterations[1].mean_quality_delta, 0.0);
  EXPECT_EQ(r.report.iterations[1].mean_quality, r.report.iterations[0].mean_quality);
}

TEST(SelfTune, ZeroEpsilonRunsToTheIterationLimit) {
  SelfTuneConfig cfg;
  // With epsilon 0, the strict < can never hold, so only the limit stops the run.
  cfg.plateau_epsilon = 0.0;
  cfg.max_iterations = 4;
  const Outcome r = run(corpus(3, 6), cfg);
  expect_consistent(r.report);
  EXPECT_EQ(r.report.stopped_reason, StopReason::MaxIterations);
  EXPECT_EQ(r.report.iterations.size(), 4u);
  EXPECT_TRUE(r.report.final_composite.has_value());
}

// The limit stops the loop before another build, so the final composite scores the updated and
// pruned corpus, not iteration 0's.
TEST(SelfTune, OneIterationStopsOnTheLimitAndScoresTheUpdatedCorpus) {
  SelfTuneConfig cfg;
  cfg.max_iterations = 1;
  cfg.min_concepts_per_category = 4;  // categories of 6 may lose 2 each
  const std::vector<ConceptRecord> start = corpus(3, 6);
  const Outcome r = run(start, cfg);
  ASSERT_EQ(r.report.iterations.size(), 1u);
  EXPECT_EQ(r.report.stopped_reason, StopReason::MaxIterations);
  const SelfTuneIteration& it = r.report.iterations[0];
  EXPECT_EQ(it.n_concepts, start.size());
  EXPECT_EQ(r.corpus.size(), start.size() - it.n_pruned);
  // Snapshot qualities 0.1 to 0.25 stay below 0.3 even after a 1.05 boost (0.25 * 1.05 = 0.2625),
  // so some concept is pruned.
  EXPECT_GT(it.n_pruned, 0u);
  ASSERT_TRUE(r.report.final_composite.has_value());
}

TEST(SelfTune, PruningEverythingHitsTheFloorAndEmptiesTheCorpus) {
  SelfTuneConfig cfg;
  cfg.min_concepts_per_category = 0;
  cfg.min_quality_to_keep = 2.0;  // above every clamped quality
  // Twelve concepts, all marked in iteration 0; iteration 1 finds an empty corpus and stops on the
  // prune floor.
  const std::vector<ConceptRecord> start = corpus(3, 4);
  double start_mean = 0;
  for (const ConceptRecord& c : start) start_mean += c.quality;
  start_mean /= static_cast<double>(start.size());
  const Outcome r = run(start, cfg);
  EXPECT_EQ(r.report.stopped_reason, StopReason::PruneFloorHit);
  ASSERT_EQ(r.report.iterations.size(), 1u);
  const SelfTuneIteration& it = r.report.iterations[0];
  EXPECT_EQ(it.n_pruned, start.size());
  EXPECT_EQ(it.mean_quality, 0.0);
  // The emptied corpus has mean 0, and iteration 0 measured its starting mean before updating,
  // summing in the same order as here, so the delta is exactly -start_mean.
  EXPECT_EQ(it.mean_quality_delta, -start_mean);
  EXPECT_TRUE(r.corpus.empty());
  EXPECT_FALSE(r.report.final_composite.has_value());
}

TEST(SelfTune, PruningBelowThreeConceptsHitsTheFloorOnTheFailedBuild) {
  SelfTuneConfig cfg;
  cfg.min_concepts_per_category = 1;
  cfg.min_quality_to_keep = 2.0;
  cfg.plateau_epsilon = 0.0;
  // Epsilon 0 rules out a plateau stop. Six concepts, 3 per category, each losing 2 under a floor
  // of 1; iteration 1 then fails to build.
  const Outcome r = run(corpus(2, 3), cfg);
  // Each category keeps one concept: two are left, too few to build.
  EXPECT_EQ(r.report.stopped_reason, StopReason::PruneFloorHit);
  ASSERT_EQ(r.report.iterations.size(), 1u);
  EXPECT_EQ(r.report.iterations[0].n_pruned, 4u);
  ASSERT_EQ(r.corpus.size(), 2u);
  EXPECT_NE(r.corpus[0].category, r.corpus[1].category);
  EXPECT_FALSE(r.report.final_composite.has_value());
}

TEST(SelfTune, CorporaTooSmallToBuildComeBackUntouched) {
  // corpus(1, n) gives n concepts in one category. 0 stops on the empty check, 1 and 2 on the
  // failed build; all report PruneFloorHit and return the corpus as given.
  for (std::size_t n : {0u, 1u, 2u}) {
    std::vector<ConceptRecord> start = corpus(1, n);
    const Outcome r = run(start, SelfTuneConfig{});
    EXPECT_TRUE(r.report.iterations.empty());
    EXPECT_EQ(r.report.stopped_reason, StopReason::PruneFloorHit);
    EXPECT_FALSE(r.report.final_composite.has_value());
    EXPECT_EQ(r.corpus, start);
  }
}

TEST(SelfTune, AnInvalidConfigurationIsTheOnlyError) {
  SelfTuneConfig cfg;
  // NaN is validate's last check, so this message also shows every earlier check passed and that
  // run_self_tune returns validate's text unchanged.
  cfg.min_quality_to_keep = std::numeric_limits<double>::quiet_NaN();
  const CorpusQuality scorer{CorpusQualityWeights{}};
  auto result = run_self_tune(corpus(3, 6), synthetic(), PipelineConfig{}, scorer, cfg);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "min_quality_to_keep must be a number, got NaN");
}

TEST(SelfTune, RunsRepeatExactly) {
  SelfTuneConfig cfg;
  cfg.plateau_epsilon = 0.0;
  cfg.max_iterations = 3;
  cfg.min_concepts_per_category = 3;
  // PCA goes through the quality-weighted fit and KernelPca through the plain configured build;
  // both must be reproducible.
  for (auto kind : {pipeline::ProjectionKind::Pca, pipeline::ProjectionKind::KernelPca}) {
    PipelineConfig base;
    base.projection_kind = kind;
    const Outcome a = run(corpus(4, 6), cfg, base);
    const Outcome b = run(corpus(4, 6), cfg, base);
    EXPECT_EQ(a.report, b.report);
    EXPECT_EQ(a.corpus, b.corpus);
  }
  // The seed is the only source of noise: another one moves the numbers.
  const Outcome other = run(corpus(4, 6), cfg, PipelineConfig{}, 7);
  const Outcome first = run(corpus(4, 6), cfg);
  // Only the seed differs from `first`, so the first breakdowns must differ.
  EXPECT_NE(other.report.iterations[0].breakdown, first.report.iterations[0].breakdown);
}

// ---- the steps ----------------------------------------------------------------------------

TEST(SelfTuneSteps, EmbeddingsShareOneNoiseVector) {
  // e[0] and e[1] share features but differ in category and quality. e[2] sets axis 2 twice and
  // adds {500, 9.0}.
  const std::vector<ConceptRecord> cs = {concept_of("a", {{1, 0.5}}, 0.5), concept_of("b", {{1, 0.5}}, 0.1),
                                         concept_of("a", {{2, 0.5}, {2, -1.0}, {500, 9.0}}, 0.5)};
  const auto e = embed_concepts(cs, kSeed);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], e[1]);  // equal features, equal embeddings, whatever else differs
  // Every coordinate other than 1 and 2 matches e[0], so neither the extra axis-2 pair nor the 500
  // feature changes any of them.
  for (std::size_t i = 0; i < core::kSyntheticDimension; ++i) {
    if (i == 1 || i == 2) continue;
    EXPECT_EQ(e[0][i], e[2][i]);
  }
  EXPECT_LT(e[2][2], -0.9);  // the later pair for an axis wins
}

TEST(SelfTuneSteps, ConceptWeightsFloorTheQualityAndDivideByTheCategorySize) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Category a has 4 concepts (divide by 2) and b has 1. 0.64 gives 0.32, while 0.01, NaN, -3.0
  // and 0.05 (not above the floor) all take 0.05.
  const std::vector<ConceptRecord> cs = {concept_of("a", {}, 0.64), concept_of("b", {}, 0.01),
                                         concept_of("a", {}, nan), concept_of("a", {}, -3.0),
                                         concept_of("a", {}, 0.05)};
  const auto w = concept_weights(cs);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0], 0.64 / 2.0);
  EXPECT_EQ(w[1], 0.05);
  EXPECT_EQ(w[2], 0.05 / 2.0);
  EXPECT_EQ(w[3], 0.05 / 2.0);
  EXPECT_EQ(w[4], 0.05 / 2.0);
}

TEST(SelfTuneSteps, PruneSelectionWalksUpFromTheWeakestAndRespectsTheFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> concepts;  // (category, quality)
    double keep;
    std::uint64_t floor;
    std::vector<bool> marks;
  };
  // Skipped-concept case: sorted a0, a0, b0.1, b0.2, b0.3. a is at its floor of 2, so both a
  // concepts are skipped; b has 3 and loses 0.1, then sits at its floor. NaN-behind-kept case: 0.1
  // is marked, then 0.9 stops the walk before NaN.
  const Case cases[] = {
      {"ties go in corpus order", {{"a", 0.1}, {"a", 0.1}, {"a", 0.1}}, 0.5, 2, {true, false, false}},
      {"a category at its floor loses none", {{"a", 0.0}, {"a", 0.0}, {"b", 0.2}, {"b", 0.9}}, 0.5, 2,
       {false, false, false, false}},
      {"a skipped concept does not stop the walk", {{"a", 0.0}, {"a", 0.0}, {"b", 0.2}, {"b", 0.1}, {"b", 0.3}},
       0.5, 2, {false, false, false, true, false}},
      {"the walk stops at a quality equal to the threshold", {{"a", 0.3}, {"a", 0.2}, {"a", 0.5}, {"a", 0.1}},
       0.3, 0, {false, true, false, true}},
      {"a NaN quality sorts last and is pruned once all else is", {{"a", nan}, {"a", 0.1}}, 2.0, 0, {true, true}},
      {"a NaN quality waits behind a kept concept", {{"a", nan}, {"a", 0.9}, {"a", 0.1}}, 0.5, 0,
       {false, false, true}},
      {"below -0 comes first", {{"a", 0.0}, {"a", -0.0}}, 0.5, 1, {false, true}},
  };
  for (const Case& k : cases) {
    std::vector<ConceptRecord> cs;
    for (const auto& [category, quality] : k.concepts) cs.push_back(concept_of(category, {}, quality));
    const auto [marks, count] = select_prunable(cs, k.keep, k.floor);
    EXPECT_EQ(marks, k.marks) << k.what;
    EXPECT_EQ(count, static_cast<std::size_t>(std::count(k.marks.begin(), k.marks.end(), true))) << k.what;
  }
}

TEST(SelfTuneSteps, PruningKeepsTheSnapshotAligned) {
  // Default keep 0.3 marks the 0.1 and 0.2 concepts, so the snapshot must lose its second and
  // fourth entries with them.
  std::vector<ConceptRecord> cs = {concept_of("a", {}, 0.9), concept_of("a", {}, 0.1), concept_of("a", {}, 0.8),
                                   concept_of("a", {}, 0.2)};
  std::vector<double> snapshot = {1, 2, 3, 4};
  SelfTuneConfig cfg;
  cfg.min_concepts_per_category = 0;
  EXPECT_EQ(prune_concepts(cs, snapshot, cfg), 2u);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].quality, 0.9);
  EXPECT_EQ(cs[1].quality, 0.8);
  EXPECT_EQ(snapshot, (std::vector<double>{1, 3}));
}

TEST(SelfTuneSteps, QualityUpdateStartsFromTheSnapshotAndSmoothsTheFactors) {
  // With the bridge and curvature factors at 1 only the smoothed affinity and confidence act.
  SelfTuneConfig cfg;
  cfg.bridge_genuine_boost = 1.0;
  cfg.bridge_artifact_penalty = 1.0;
  cfg.curvature_outlier_penalty = 1.0;
  std::vector<ConceptRecord> cs = corpus(3, 4);
  const auto built = rebuild_concept_pipeline(cs, synthetic(), PipelineConfig{});
  ASSERT_TRUE(built.has_value());
  struct Case {
    double home, source, snapshot, expected;
  };
  // Default smoothing turns home 0 into 0.5 (0.4 becomes 0.2), source 0 into 0.8, home 0.5 into
  // 0.75 and source 0.5 into 0.9. 1.7 and -0.3 are clamped, and products are written in the code's
  // order so exact comparison holds.
  const Case cases[] = {
      {1.0, 1.0, 0.4, 0.4},   {0.0, 1.0, 0.4, 0.2},        {1.0, 0.0, 0.5, 0.8 * 0.5},
      {1.0, 1.0, 1.7, 1.0},   {1.0, 1.0, -0.3, 0.0},       {0.5, 0.5, 0.8, 0.9 * (0.8 * 0.75)},
  };
  std::vector<double> snapshot;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    // corpus(3, 4) has 12 concepts, so each of the six cases applies to two concepts.
    const Case& k = cases[i % std::size(cases)];
    cs[i].home_affinity = k.home;
    cs[i].source_confidence = k.source;
    snapshot.push_back(k.snapshot);
  }
  for (int round = 0; round < 2; ++round) {  // a second update gives the same, not a compounded, value
    update_qualities(cs, snapshot, *built, cfg);
    for (std::size_t i = 0; i < cs.size(); ++i) EXPECT_EQ(cs[i].quality, cases[i % std::size(cases)].expected) << i;
  }
  // Full smoothing: affinity and confidence have no effect.
  cfg.home_affinity_smoothing = 1.0;
  cfg.source_confidence_smoothing = 1.0;
  update_qualities(cs, snapshot, *built, cfg);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    // Both smoothings at 1 make both factors exactly 1, so the result is the clamped snapshot.
    EXPECT_EQ(cs[i].quality, std::clamp(snapshot[i], 0.0, 1.0)) << i;
  }
}

TEST(SelfTuneSteps, QualityUpdateAppliesBridgeAndCurvatureFactorsOnce) {
  // Factors that tell the cases apart: every concept gets snapshot x boost^b x penalty^a x outlier^o.
  SelfTuneConfig cfg;
  cfg.bridge_genuine_boost = 2.0;
  cfg.bridge_artifact_penalty = 0.5;
  cfg.curvature_outlier_penalty = 0.25;
  cfg.curvature_z_threshold = -1.0;  // every category is an outlier
  std::vector<ConceptRecord> cs = corpus(4, 6);
  // A few concepts lean toward the next category.
  for (std::size_t i = 0; i < cs.size(); i += 5) {
    // Category names are c0 to c3, so substr(1) is the index; the added feature is weight 1.3 on
    // the next category's first axis.
    const std::size_t next = (std::stoul(cs[i].category.substr(1)) + 1) % 4;
    cs[i].features.push_back({4 * next, 1.3});
  }
  const auto built = rebuild_concept_pipeline(cs, synthetic(), PipelineConfig{});
  ASSERT_TRUE(built.has_value());
  // Mirrors bridge_table: a later pair overwrites, so each item keeps its last classification.
  std::map<std::size_t, pipeline::BridgeClassification> last;
  for (const auto& [pair, items] : built->layer().bridges) {
    for (const auto& item : items) last[item.item_index] = item.classification;
  }
  ASSERT_FALSE(last.empty()) << "the fixture must have bridge items";
  // 0.125 times 2, 0.5 and 0.25 stays exact in binary, so EXPECT_EQ can compare the products.
  const std::vector<double> snapshot(cs.size(), 0.125);
  update_qualities(cs, snapshot, *built, cfg);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    double expected = 0.125;
    if (auto found = last.find(i); found != last.end()) {
      expected *= found->second == pipeline::BridgeClassification::Genuine ? 2.0 : 0.5;
    }
    // With 4 categories every category has a z-score, and |z| > -1 always holds, so the 0.25
    // penalty applies to every concept.
    EXPECT_EQ(cs[i].quality, expected * 0.25) << i;
  }
}

}  // namespace
}  // namespace zelvorin::self_tune
