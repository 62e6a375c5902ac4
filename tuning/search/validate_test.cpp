/*
 * Pins validate_search's messages and their order: a table of edits to the Pca-only space paired
 * with strategies, the error's display prefix, that kind axes of unlisted kinds may stay empty,
 * and that an oversized grid is refused only for Grid search.
 */
#include "tuning/search/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tuning/search/test_spaces.hpp"

namespace zelvorin::tuner {
namespace {

// The validation message, or "" when the check passes.
std::string message_of(const SearchSpace& space, const SearchStrategy& strategy) {
  // Empty string on success; a failure must also be the InvalidSearchSpace alternative, checked
  // before its message is read.
  auto result = validate_search(space, strategy);
  if (result) return "";
  EXPECT_TRUE(result.error().is<PipelineError::InvalidSearchSpace>());
  return result.error().as<PipelineError::InvalidSearchSpace>().message;
}

TEST(ValidateSearch, FirstFailureWinsInTheFixedOrder) {
  // No time limit, budget 10, seed 0: a strategy that passes, so failures in the cases using it
  // come from the space.
  const RandomSearch random{std::nullopt, 10, 0};
  struct Case {
    const char* name;
    std::function<void(SearchSpace&)> edit;
    SearchStrategy strategy;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"pca space passes", [](SearchSpace&) {}, random, ""},
      {"no kinds", [](SearchSpace& s) { s.projection_kinds.clear(); }, random, "axis `projection_kinds` is empty"},
      // Kinds empty is reported before a bad strategy and before any empty axis.
      {"no kinds, no groups, budget 0",
       [](SearchSpace& s) {
         s.projection_kinds.clear();
         s.num_domain_groups.clear();
       },
       RandomSearch{std::nullopt, 0, 0}, "axis `projection_kinds` is empty"},
      {"common axes in table order",
       [](SearchSpace& s) {
         // min_evr_improvement is last in table order and overlap_artifact_territorial third, so
         // overlap is named.
         s.min_evr_improvement.clear();
         s.overlap_artifact_territorial.clear();
       },
       random, "axis `overlap_artifact_territorial` is empty"},
      {"umap min dist alone",
       [](SearchSpace& s) {
         // Starts from the defaults, refilling the UMAP axes pca_only cleared, so umap_min_dist is
         // the only empty one.
         s = SearchSpace::defaults();
         s.projection_kinds = {ProjectionKind::UmapSphere};
         s.umap_min_dist.clear();
       },
       random, "axis `umap_min_dist` is empty"},
      {"common axes before kind axes",
       [](SearchSpace& s) {
         // The UMAP axes stay empty from pca_only, but num_domain_groups is reported first because
         // common axes come before kind axes.
         s.projection_kinds = {ProjectionKind::UmapSphere};
         s.num_domain_groups.clear();
       },
       random, "axis `num_domain_groups` is empty"},
      {"kinds in list order",
       [](SearchSpace& s) { s.projection_kinds = {ProjectionKind::KernelPca, ProjectionKind::UmapSphere,
                                                  ProjectionKind::LaplacianEigenmap}; },
       random, "axis `umap_n_neighbors` is empty"},
      {"laplacian axes in order",
       [](SearchSpace& s) {
         s.projection_kinds = {ProjectionKind::LaplacianEigenmap};
         // Filling only the second Laplacian axis shows that the first, still empty from pca_only,
         // is checked and named.
         s.laplacian_active_threshold = {0.1};
       },
       random, "axis `laplacian_k_neighbors` is empty"},
      {"empty axes before the strategy",
       [](SearchSpace& s) { s.threshold_base.clear(); }, BayesianSearch{std::nullopt, 1, 1, nan, 0},
       "axis `threshold_base` is empty"},
      {"grid", [](SearchSpace&) {}, GridSearch{}, ""},
      {"random budget 0", [](SearchSpace&) {}, RandomSearch{std::nullopt, 0, 0}, "Random search requires budget >= 1"},
      {"random budget 1", [](SearchSpace&) {}, RandomSearch{std::nullopt, 1, 0}, ""},
      {"bayesian budget first", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 1, 1, nan, 0},
       "Bayesian search requires budget >= 2 (got 1)"},
      {"bayesian warmup", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 10, 1, 0.25, 0},
       "Bayesian search requires warmup >= 2 (got 1)"},
      {"bayesian gamma 1", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 10, 4, 1.0, 0},
       "Bayesian gamma must be in (0, 1), got 1"},
      {"bayesian gamma 0", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 10, 4, 0.0, 0},
       "Bayesian gamma must be in (0, 1), got 0"},
      {"bayesian gamma negative", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 10, 4, -0.5, 0},
       "Bayesian gamma must be in (0, 1), got -0.5"},
      {"bayesian gamma NaN", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 10, 4, nan, 0},
       "Bayesian gamma must be in (0, 1), got NaN"},
      {"bayesian gamma inf", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 10, 4, inf, 0},
       "Bayesian gamma must be in (0, 1), got inf"},
      {"bayesian passes", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 2, 2, 0.25, 0}, ""},
      {"bayesian tiny gamma passes", [](SearchSpace&) {}, BayesianSearch{std::nullopt, 24, 4, 1e-300, 0}, ""},
  };
  for (const auto& c : cases) {
    // Every case starts from the Pca-only space, which passes with any valid strategy.
    SearchSpace space = testing::pca_only();
    c.edit(space);
    EXPECT_EQ(message_of(space, c.strategy), c.message) << c.name;
  }
}

TEST(ValidateSearch, ErrorDisplaysWithItsPrefix) {
  // Clearing the kinds list gives the first failure in the fixed order.
  SearchSpace space = testing::pca_only();
  space.projection_kinds.clear();
  auto result = validate_search(space, GridSearch{});
  ASSERT_FALSE(result);
  // message() adds the "invalid search space: " prefix that the message field lacks.
  EXPECT_EQ(result.error().message(), "invalid search space: axis `projection_kinds` is empty");
}

TEST(ValidateSearch, KindAxesOfUnlistedKindsMayBeEmpty) {
  const SearchSpace space = testing::pca_only();
  // Pca and KernelPca read only the common axes, which pca_only keeps filled.
  EXPECT_TRUE(validate_kind_axes(space, ProjectionKind::Pca));
  EXPECT_TRUE(validate_kind_axes(space, ProjectionKind::KernelPca));
  // Called directly for an unlisted kind, the check still fails on that kind's empty axes.
  auto laplacian = validate_kind_axes(space, ProjectionKind::LaplacianEigenmap);
  ASSERT_FALSE(laplacian);
  EXPECT_EQ(laplacian.error().as<PipelineError::InvalidSearchSpace>().message, "axis `laplacian_k_neighbors` is empty");
  for (const SearchStrategy& strategy :
       {SearchStrategy{GridSearch{}}, SearchStrategy{RandomSearch{1, 1, 0}},
        SearchStrategy{BayesianSearch{std::nullopt, 2, 2, 0.5, 0}}}) {
    // validate_search checks only listed kinds, so all three strategies pass; the Random one has a
    // one-second time limit and budget 1.
    EXPECT_TRUE(validate_search(space, strategy));
  }
}

TEST(ValidateSearch, GridBeyondTheIndexRangeIsRefusedOnlyForGridSearch) {
  // Eight axes of 256 candidates give a Laplacian block of 256^8 = 2^64 positions, one more than
  // an unsigned 64-bit index can name.
  const SearchSpace space = testing::huge_space({ProjectionKind::LaplacianEigenmap});
  EXPECT_EQ(message_of(space, GridSearch{}), "grid size exceeds the unsigned 64-bit range");
  // Random and Bayesian never name grid positions.
  EXPECT_EQ(message_of(space, RandomSearch{std::nullopt, 5, 0}), "");
  EXPECT_EQ(message_of(space, BayesianSearch{std::nullopt, 5, 2, 0.25, 0}), "");
}

}  // namespace
}  // namespace zelvorin::tuner
