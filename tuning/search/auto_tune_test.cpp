/*
 * Runs auto_tune over small clustered corpora and checks its reports: repeatability under one
 * seed, the Bayesian warm-up and proposals, budget and time-limit edges, validation errors,
 * failure accounting, the best-keeping rule, the mean score, cache fit counts, phase times and
 * kernel PCA fits. ScriptedMetric fixes the score of each call in order and records the kind of
 * each projection it scores. SlowMetric puts a known floor under scoring time. tune builds the
 * corpus and calls auto_tune, and most tests loop over a table of cases.
 */
#include "tuning/search/auto_tune.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/test_corpus.hpp"
#include "tuning/search/grid.hpp"
#include "tuning/search/proposal.hpp"
#include "tuning/search/sample.hpp"
#include "tuning/search/test_spaces.hpp"

namespace zelvorin::tuner {
namespace {

using K = ProjectionKind;
using pipeline::testing::clustered;
using pipeline::testing::quick_config;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Scores the n-th pipeline it sees with the n-th scripted score (the last one repeats) and notes
// the projection kind of each, so a test sees what every trial built and fixes what it scored.
class ScriptedMetric final : public QualityMetric {
 public:
  // With the default single score, every pipeline scores 0.5, so ties decide which one is best.
  explicit ScriptedMetric(std::vector<double> scores = {0.5}) : scores_(std::move(scores)) {}
  std::string_view name() const override { return "scripted"; }
  // Calls are counted across every run that shares the metric: with scores {0.3, 0.9}, the first
  // call gets 0.3 and the second and every later call 0.9.
  double score(const Pipeline& pipeline) const override {
    std::lock_guard lock(mutex_);
    kinds.push_back(pipeline.projection().kind());
    const std::size_t n = kinds.size() - 1;
    return scores_[std::min(n, scores_.size() - 1)];
  }
  // Mutable because score is const; tests read it after a run to see what was scored.
  mutable std::vector<K> kinds;

 private:
  std::vector<double> scores_;
  mutable std::mutex mutex_;
};

// One or two candidates per common axis: a Pca grid of 4 configurations.
SearchSpace small_space(std::vector<K> kinds = {K::Pca}) {
  SearchSpace space = testing::pca_only();
  space.projection_kinds = std::move(kinds);
  space.num_domain_groups = {3, 5};
  space.low_evr_threshold = {0.25};
  space.overlap_artifact_territorial = {0.3};
  space.threshold_base = {0.4, 0.6};
  space.threshold_evr_penalty = {0.4};
  space.min_evr_improvement = {0.1};
  space.laplacian_k_neighbors = {4, 6};
  space.laplacian_active_threshold = {0.05};
  space.umap_n_neighbors = {4, 5};
  space.umap_n_epochs = {5, 10};
  space.umap_category_weight = {1.5};
  space.umap_min_dist = {0.1};
  return space;
}

std::expected<TuneReport, PipelineError> tune(const SearchSpace& space, const SearchStrategy& strategy,
                                              const QualityMetric& metric, std::size_t items = 18,
                                              const PipelineConfig& base = quick_config()) {
  // Each cluster gets items / 3 points but at least one, and the result is then cut to exactly
  // `items`: with 2 items, clustered(3, 1) is cut to 2, below what a fit accepts.
  const auto corpus = clustered(3, items / 3 == 0 ? 1 : items / 3);
  auto embeddings = corpus.embeddings;
  auto labels = corpus.labels;
  embeddings.resize(items);
  labels.resize(items);
  return auto_tune(labels, embeddings, space, metric, strategy, base);
}

std::vector<PipelineConfig> configs_of(const TuneReport& report) {
  std::vector<PipelineConfig> out;
  for (const auto& t : report.trials) out.push_back(t.config);
  return out;
}

// Two runs per strategy with the same seed must agree on every configuration, score and breakdown.
TEST(AutoTune, EachStrategyIsReproducibleUnderItsSeed) {
  const auto quality = quality_metric::default_composite();
  const SearchSpace space = small_space({K::Pca, K::LaplacianEigenmap});
  struct Case {
    const char* name;
    SearchStrategy strategy;
    std::size_t trials;
    bool opens_with_base;
  };
  // Random fields are time limit, budget and seed; Bayesian fields are time limit, budget, warmup,
  // gamma and seed.
  const Case cases[] = {
      {"grid", GridSearch{}, *grid_size(space), false},
      {"random", RandomSearch{std::nullopt, 7, 3}, 7, true},
      {"bayesian", BayesianSearch{std::nullopt, 8, 3, 0.25, 3}, 8, true},
  };
  for (const auto& c : cases) {
    auto first = tune(space, c.strategy, quality);
    auto second = tune(space, c.strategy, quality);
    ASSERT_TRUE(first && second) << c.name;
    EXPECT_EQ(first->trials.size(), c.trials) << c.name;
    EXPECT_TRUE(first->failures.empty()) << c.name;
    EXPECT_EQ(configs_of(*first), configs_of(*second)) << c.name;
    for (std::size_t i = 0; i < first->trials.size(); ++i) {
      EXPECT_EQ(first->trials[i].score, second->trials[i].score) << c.name << " trial " << i;
      EXPECT_EQ(first->trials[i].components, second->trials[i].components) << c.name << " trial " << i;
      // The default composite reports four components for every trial.
      EXPECT_EQ(first->trials[i].components.size(), 4u) << c.name;
    }
    EXPECT_EQ(first->best_score, second->best_score) << c.name;
    EXPECT_EQ(first->best_config, first->best_pipeline.config()) << c.name;
    EXPECT_EQ(first->metric_name, "default_composite");
    // The best is a kept trial with the highest score (ties to the later one).
    double top = -1;
    for (const auto& t : first->trials) top = std::max(top, t.score);
    EXPECT_EQ(first->best_score, top) << c.name;
    // Random and Bayesian open with the base configuration; the grid never tries it.
    if (c.opens_with_base) {
      EXPECT_EQ(first->trials[0].config, quick_config()) << c.name;
    }
  }
}

// Only the seed differs, so the different draws come from the generator alone.
TEST(AutoTune, DifferentSeedsDrawDifferentConfigurations) {
  ScriptedMetric metric;
  auto a = tune(small_space({K::Pca, K::LaplacianEigenmap}), RandomSearch{std::nullopt, 8, 1}, metric);
  auto b = tune(small_space({K::Pca, K::LaplacianEigenmap}), RandomSearch{std::nullopt, 8, 2}, metric);
  ASSERT_TRUE(a && b);
  EXPECT_NE(configs_of(*a), configs_of(*b));
}

TEST(AutoTune, BayesianWarmsUpLikeRandomThenProposesFromTheSameGenerator) {
  ScriptedMetric metric({0.3, 0.9, 0.1, 0.5, 0.4, 0.8, 0.2});
  const SearchSpace space = small_space({K::Pca, K::LaplacianEigenmap});
  // Both runs share the metric, so the Bayesian run's scores follow the four calls the random run
  // used; the replay below reads scores from the report for that reason.
  auto random = tune(space, RandomSearch{std::nullopt, 4, 21}, metric);
  auto bayesian = tune(space, BayesianSearch{std::nullopt, 7, 4, 0.01, 21}, metric);
  ASSERT_TRUE(random && bayesian);
  ASSERT_EQ(bayesian->trials.size(), 7u);
  // A warmup of 4 means the base plus three draws, the same sequence a random run with budget 4
  // and seed 21 draws.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bayesian->trials[i].config, random->trials[i].config) << i;

  // Replays the run: three warm-up draws, then each proposal over the trials before it, with
  // gamma held at its lower bound.
  SplitMix64 rng(21);
  // These three draws move the generator past the warm-up, to where the first proposal starts.
  for (int i = 0; i < 3; ++i) sample_config(space, rng, quick_config());
  for (std::size_t n = 4; n < 7; ++n) {
    std::vector<ScoredTrial> seen;
    for (std::size_t i = 0; i < n; ++i) seen.push_back({&bayesian->trials[i].config, bayesian->trials[i].score});
    // 0.05 stands in the replay for what proposal_gamma makes of the 0.01 given.
    EXPECT_EQ(propose_bayesian(space, quick_config(), seen, 0.05, rng), bayesian->trials[n].config) << n;
  }
}

TEST(AutoTune, BudgetEdges) {
  ScriptedMetric metric;
  PipelineConfig kernel_base = quick_config();
  kernel_base.projection_kind = K::KernelPca;  // not in the space: the base trial still runs
  struct Case {
    const char* name;
    SearchStrategy strategy;
    PipelineConfig base;
    std::size_t trials;
  };
  // Budget 1 runs only the base, even one outside the space; warmup 10 is cut to the budget of 5;
  // a zero time limit is reached after the base trial; an hour never cuts a budget of 4.
  const Case cases[] = {
      {"random budget 1", RandomSearch{std::nullopt, 1, 0}, kernel_base, 1},
      {"bayesian warmup past budget", BayesianSearch{std::nullopt, 5, 10, 0.25, 0}, quick_config(), 5},
      {"random time limit 0", RandomSearch{0, 24, 0}, quick_config(), 1},
      {"bayesian time limit 0", BayesianSearch{0, 24, 4, 0.25, 0}, quick_config(), 1},
      {"random generous limit", RandomSearch{3600, 4, 0}, quick_config(), 4},
  };
  for (const auto& c : cases) {
    auto report = tune(small_space(), c.strategy, metric, 18, c.base);
    ASSERT_TRUE(report) << c.name << ": " << report.error().message();
    EXPECT_EQ(report->trials.size(), c.trials) << c.name;
    EXPECT_EQ(report->trials[0].config, c.base) << c.name;
  }
}

TEST(AutoTune, InvalidSearchFailsBeforeAnyTrial) {
  ScriptedMetric metric;
  SearchSpace empty_kinds = small_space();
  empty_kinds.projection_kinds.clear();
  struct Case {
    SearchSpace space;
    SearchStrategy strategy;
    std::string message;
  };
  const Case cases[] = {
      {small_space(), RandomSearch{std::nullopt, 0, 0}, "invalid search space: Random search requires budget >= 1"},
      {small_space(), BayesianSearch{std::nullopt, 1, 4, 0.25, 0},
       "invalid search space: Bayesian search requires budget >= 2 (got 1)"},
      {empty_kinds, GridSearch{}, "invalid search space: axis `projection_kinds` is empty"},
  };
  for (const auto& c : cases) {
    auto report = tune(c.space, c.strategy, metric);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<PipelineError::InvalidSearchSpace>());
    EXPECT_EQ(report.error().message(), c.message);
  }
  // An empty list of kinds shows that no pipeline was scored before validation failed.
  EXPECT_TRUE(metric.kinds.empty());
}

TEST(AutoTune, FailedTrialsAreRecordedAndUseUpBudget) {
  ScriptedMetric metric;
  struct Case {
    const char* name;
    SearchStrategy strategy;
    std::size_t failures;
  };
  // Random and Bayesian failures reach their full budgets, 24 and 6, because failures count as
  // attempts; the grid fails each of its 4 positions once.
  const Case cases[] = {
      {"random", RandomSearch{std::nullopt, 24, 0}, 24},
      {"bayesian", BayesianSearch{std::nullopt, 6, 4, 0.25, 0}, 6},
      {"grid", GridSearch{}, 4},
  };
  for (const auto& c : cases) {
    // Two items: every fit or assembly fails, and nothing is scored.
    auto report = tune(small_space(), c.strategy, metric, 2);
    ASSERT_FALSE(report) << c.name;
    ASSERT_TRUE(report.error().is<PipelineError::NoSuccessfulTrials>()) << c.name;
    const auto& failures = report.error().as<PipelineError::NoSuccessfulTrials>().failures;
    ASSERT_EQ(failures.size(), c.failures) << c.name;
    EXPECT_EQ(report.error().message(),
              "auto_tune produced no successful trials (" + std::to_string(c.failures) + " failures)");
    EXPECT_EQ(failures[0].error, "need at least 3 embeddings, got 2") << c.name;
  }
  EXPECT_TRUE(metric.kinds.empty());
}

// For example, in {NaN, 0.1, NaN, 0.05} the first NaN is kept only because nothing is kept yet,
// 0.1 replaces it, the second NaN cannot, and 0.05 is lower, so trial 1 stays best.
TEST(AutoTune, BestKeepingRule) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    std::size_t best;
  };
  // Four grid trials, scored in order.
  const Case cases[] = {
      {"highest wins", {0.2, 0.7, 0.4, 0.1}, 1},
      {"ties go to the later trial", {0.2, 0.7, 0.7, 0.1}, 2},
      {"a NaN never replaces a number", {0.5, kNaN, kNaN, 0.1}, 0},
      {"a number replaces a kept NaN", {kNaN, 0.1, kNaN, 0.05}, 1},
      {"all NaN keeps the last", {kNaN, kNaN, kNaN, kNaN}, 3},
  };
  for (const auto& c : cases) {
    ScriptedMetric metric(c.scores);
    auto report = tune(small_space(), GridSearch{}, metric);
    ASSERT_TRUE(report) << c.name;
    ASSERT_EQ(report->trials.size(), 4u);
    EXPECT_EQ(report->best_config, report->trials[c.best].config) << c.name;
    EXPECT_EQ(report->best_pipeline.config(), report->trials[c.best].config) << c.name;
    const double expected = c.scores[c.best];
    // NaN never equals itself, so a NaN best is checked with isnan.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(report->best_score)) << c.name;
    } else {
      EXPECT_EQ(report->best_score, expected) << c.name;
    }
  }
}

TEST(AutoTune, MeanScoreSumsTrialsInOrder) {
  ScriptedMetric metric({0.1, 0.2, 0.3, 0.7});
  auto report = tune(small_space(), GridSearch{}, metric);
  ASSERT_TRUE(report);
  // The parentheses repeat the report's left-to-right sum, so exact equality holds in floating
  // point.
  EXPECT_EQ(report->mean_score(), (((0.1 + 0.2) + 0.3) + 0.7) / 4.0);
  report->trials.clear();
  EXPECT_EQ(report->mean_score(), 0.0);
}

TEST(AutoTune, FitsEachCacheKeyOnce) {
  struct Case {
    const char* name;
    SearchSpace space;
    std::size_t fits;
    std::size_t graphs;
  };
  SearchSpace umap = small_space({K::UmapSphere});
  // 0.0 and -0.0 compare equal as doubles but not as bit patterns.
  umap.umap_category_weight = {0.0, -0.0};  // distinct bit patterns: distinct fits, one graph each
  // Pca keys carry only the kind, so one fit serves all its trials, even with the kind listed
  // twice; Laplacian adds one fit per k_neighbors value, 2; UMAP fits 2 neighbour counts × 2 epoch
  // counts × 2 weights = 8 but builds only one graph per neighbour count.
  const Case cases[] = {
      {"pca", small_space({K::Pca}), 1, 0},
      {"pca twice listed", small_space({K::Pca, K::Pca}), 1, 0},
      {"laplacian", small_space({K::Pca, K::LaplacianEigenmap}), 1 + 2, 0},
      {"umap", umap, 2 * 2 * 2, 2},
  };
  for (const auto& c : cases) {
    ScriptedMetric metric;
    auto report = tune(c.space, GridSearch{}, metric);
    ASSERT_TRUE(report) << c.name << ": " << report.error().message();
    EXPECT_EQ(report->trials.size(), *grid_size(c.space)) << c.name;
    EXPECT_EQ(report->projections_fitted, c.fits) << c.name;
    EXPECT_EQ(report->umap_graphs_built, c.graphs) << c.name;
  }
}

// Sleeps through each score, so the scoring phase has a floor the clock must show there.
class SlowMetric final : public QualityMetric {
 public:
  static constexpr std::chrono::milliseconds kPause{5};
  std::string_view name() const override { return "slow"; }
  double score(const Pipeline&) const override {
    std::this_thread::sleep_for(kPause);
    return 0.5;
  }
};

TEST(AutoTune, PhaseTimesAreFilledAndFitInsideTheRun) {
  struct Case {
    const char* name;
    SearchSpace space;
    SearchStrategy strategy;
  };
  const Case cases[] = {
      {"pca grid", small_space({K::Pca}), GridSearch{}},
      {"laplacian random", small_space({K::Pca, K::LaplacianEigenmap}), RandomSearch{std::nullopt, 6, 3}},
  };
  for (const auto& c : cases) {
    SlowMetric metric;
    const auto outside_start = std::chrono::steady_clock::now();
    auto report = tune(c.space, c.strategy, metric);
    const auto outside = std::chrono::steady_clock::now() - outside_start;
    ASSERT_TRUE(report) << c.name << ": " << report.error().message();
    const TunePhaseTimes& t = report->phase_times;
    EXPECT_GT(t.fitting.count(), 0) << c.name;
    EXPECT_GT(t.assembly.count(), 0) << c.name;
    // The sleeps belong to scoring alone: scoring holds them all, and as the phases together fit
    // inside the run, neither neighbour can have taken them in as well. (Comparing the phases'
    // own lengths would depend on how busy the machine is.)
    EXPECT_GE(t.scoring, static_cast<std::int64_t>(report->trials.size()) * SlowMetric::kPause) << c.name;
    EXPECT_LE(t.fitting + t.assembly + t.scoring, t.total) << c.name;
    // The report's total lies inside the time measured around the tune call.
    EXPECT_LE(t.total, outside) << c.name;
  }
}

TEST(AutoTune, KernelPcaIsFittedAsKernelPcaUnderItsOwnKey) {
  ScriptedMetric metric;
  auto report = tune(small_space({K::Pca, K::KernelPca}), GridSearch{}, metric);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->trials.size(), 8u);
  // Pca and KernelPca keys differ only by kind, so each kind fits once over its four positions.
  EXPECT_EQ(report->projections_fitted, 2u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(report->trials[i].config.projection_kind, i < 4 ? K::Pca : K::KernelPca) << i;
    // A fresh metric and no failures make the n-th scored pipeline the n-th trial.
    EXPECT_EQ(metric.kinds[i], report->trials[i].config.projection_kind) << i;
  }
  // The kernel settings come from the base configuration.
  EXPECT_EQ(report->best_pipeline.projection().kind(), K::KernelPca);
}

}  // namespace
}  // namespace zelvorin::tuner
