/*
 * Checks the search space's JSON form and axis helpers. The default space writes in declaration
 * order and reads back equal. The reader refuses missing, duplicate and mistyped fields, yet
 * tolerates unknown keys, integers on float axes, and empty or repeated candidates. Each axis
 * name, length and candidate maps to the right field.
 */
#include "tuning/search/search_space.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json/record_json.hpp"

namespace zelvorin::tuner {
namespace {

// The default space in its JSON form, keys in declaration order.
constexpr std::string_view kDefaultJson =
    R"({"projection_kinds":["Pca","LaplacianEigenmap"],"laplacian_k_neighbors":[10,15,25],)"
    R"("laplacian_active_threshold":[0.03,0.05,0.1],"umap_n_neighbors":[10,15,30],"umap_n_epochs":[150,250],)"
    R"("umap_category_weight":[0.0,1.5,3.0],"umap_min_dist":[0.0,0.1,0.25],"num_domain_groups":[3,5,7],)"
    R"("low_evr_threshold":[0.25,0.35,0.45],"overlap_artifact_territorial":[0.2,0.3,0.4],)"
    R"("threshold_base":[0.4,0.5,0.6],"threshold_evr_penalty":[0.2,0.4,0.6],"min_evr_improvement":[0.05,0.1,0.15]})";

// kDefaultJson with the member `key` (and its value) cut out.
std::string without(std::string_view key) {
  std::string text(kDefaultJson);
  // Quoting the key keeps the search to a whole key name.
  const auto start = text.find("\"" + std::string(key) + "\"");
  // Every list in kDefaultJson is flat, so the first ']' after the key closes its value.
  const auto end = text.find(']', start) + 1;
  // Only the last member is followed by '}' rather than a comma.
  const bool last = text[end] == '}';
  // A last member loses the comma before it, any other the comma after it: for umap_min_dist the
  // erase runs from its opening quote through the ',' after ']', leaving its neighbours joined by
  // one comma.
  text.erase(last ? start - 1 : start, last ? end - start + 1 : end - start + 1);
  return text;
}

TEST(SearchSpace, DefaultsWriteAndReadBackInDeclarationOrder) {
  const SearchSpace space = SearchSpace::defaults();
  // Exact text equality pins both the key order and the number formatting, such as 0.0 written as
  // 0.0.
  EXPECT_EQ(json::to_json(space), kDefaultJson);
  auto read = json::from_json<SearchSpace>(kDefaultJson);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, space);
}

TEST(SearchSpace, ReaderRequiresEveryAxis) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // The first absent axis in declaration order is named, whatever the text's order.
      {without("min_evr_improvement"), "missing field `min_evr_improvement`"},
      {without("umap_min_dist"), "missing field `umap_min_dist`"},
      {R"({"projection_kinds":["Pca"]})", "missing field `laplacian_k_neighbors`"},
      {"{}", "missing field `projection_kinds`"},
      {R"({"projection_kinds":["Pca"],"projection_kinds":["Pca"]})", "duplicate field `projection_kinds`"},
      // Integer axes refuse fractions and negatives.
      {std::string(kDefaultJson).replace(std::string(kDefaultJson).find("[3,5,7]"), 7, "[2.5]"),
       "invalid type: floating point `2.5`, expected an unsigned 64-bit integer"},
      {std::string(kDefaultJson).replace(std::string(kDefaultJson).find("[3,5,7]"), 7, "[-1]"),
       "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {std::string(kDefaultJson).replace(std::string(kDefaultJson).find("\"Pca\""), 5, "\"Umap\""),
       "unknown variant `Umap`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`"},
  };
  // Each case must fail, and the bare message is compared without any display prefix.
  for (const auto& c : cases) {
    auto read = json::from_json<SearchSpace>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

TEST(SearchSpace, ReaderIgnoresUnknownKeysAndReadsIntegersOnFloatAxes) {
  std::string text(kDefaultJson);
  // Inserted right after the opening brace, with a nested value the reader must skip.
  text.insert(1, R"("budget":{"nested":[1,2]},)");
  // [0.4,0.5,0.6] occurs only as threshold_base, which becomes the integer list [1].
  text.replace(text.find("[0.4,0.5,0.6]"), 13, "[1]");
  auto read = json::from_json<SearchSpace>(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->threshold_base, std::vector<double>{1.0});
  // Empty axes and repeated candidates read as written; validation judges them.
  text.replace(text.find("[10,15,30]"), 10, "[]");
  text.replace(text.find("[150,250]"), 9, "[150,150]");
  read = json::from_json<SearchSpace>(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->umap_n_neighbors.empty());
  EXPECT_EQ(read->umap_n_epochs, (std::vector<std::uint64_t>{150, 150}));
}

TEST(SearchSpace, AxisNamesAndLengthsFollowTheFieldList) {
  const SearchSpace space = SearchSpace::defaults();
  EXPECT_EQ(axis_name(Axis::ProjectionKinds), "projection_kinds");
  EXPECT_EQ(axis_name(Axis::UmapMinDist), "umap_min_dist");
  EXPECT_EQ(axis_name(Axis::MinEvrImprovement), "min_evr_improvement");
  EXPECT_EQ(axis_length(space, Axis::ProjectionKinds), 2u);
  EXPECT_EQ(axis_length(space, Axis::UmapNEpochs), 2u);
  EXPECT_EQ(axis_length(space, Axis::OverlapArtifactTerritorial), 3u);
}

// Every axis is covered once, each from a fresh copy of the default base.
TEST(SearchSpace, ApplyCandidateSetsOnlyTheGovernedField) {
  const SearchSpace space = SearchSpace::defaults();
  const PipelineConfig base{};
  struct Case {
    Axis axis;
    std::size_t position;
    PipelineConfig expected;
  };
  // Builds the expected configuration as the base with one field edited.
  auto with = [&](auto edit) {
    PipelineConfig c = base;
    edit(c);
    return c;
  };
  // Positions are zero-based, so position 2 on laplacian_k_neighbors {10, 15, 25} expects 25.
  const Case cases[] = {
      {Axis::ProjectionKinds, 1, with([](auto& c) { c.projection_kind = ProjectionKind::LaplacianEigenmap; })},
      {Axis::LaplacianKNeighbors, 2, with([](auto& c) { c.laplacian.k_neighbors = 25; })},
      {Axis::LaplacianActiveThreshold, 0, with([](auto& c) { c.laplacian.active_threshold = 0.03; })},
      {Axis::UmapNNeighbors, 2, with([](auto& c) { c.umap.n_neighbors = 30; })},
      {Axis::UmapNEpochs, 1, with([](auto& c) { c.umap.n_epochs = 250; })},
      {Axis::UmapCategoryWeight, 2, with([](auto& c) { c.umap.category_weight = 3.0; })},
      {Axis::UmapMinDist, 2, with([](auto& c) { c.umap.min_dist = 0.25; })},
      {Axis::NumDomainGroups, 2, with([](auto& c) { c.routing.num_domain_groups = 7; })},
      {Axis::LowEvrThreshold, 2, with([](auto& c) { c.routing.low_evr_threshold = 0.45; })},
      {Axis::OverlapArtifactTerritorial, 0, with([](auto& c) { c.bridges.overlap_artifact_territorial = 0.2; })},
      {Axis::ThresholdBase, 2, with([](auto& c) { c.bridges.threshold_base = 0.6; })},
      {Axis::ThresholdEvrPenalty, 0, with([](auto& c) { c.bridges.threshold_evr_penalty = 0.2; })},
      {Axis::MinEvrImprovement, 2, with([](auto& c) { c.inner_sphere.min_evr_improvement = 0.15; })},
  };
  for (const auto& c : cases) {
    PipelineConfig config = base;
    apply_candidate(space, c.axis, c.position, config);
    // Whole-config equality shows no other field changed.
    EXPECT_EQ(config, c.expected) << axis_name(c.axis);
    // axis_length is one past the last position, the smallest index that must be refused.
    EXPECT_THROW(apply_candidate(space, c.axis, axis_length(space, c.axis), config), ContractFailure);
  }
}

}  // namespace
}  // namespace zelvorin::tuner
