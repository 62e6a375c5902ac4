/*
 * Tests the category stages on small hand-built inputs: grouping order, dropping and renumbering;
 * the mean embedding, centroid, spread and cohesion against direct reckoning; contract failures on
 * short or mismatched lists; and the copying of spatial figures with its density floor. Centroids
 * come from a projection fitted on a fixed six-row corpus.
 */
#include "pipeline/layer/category.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/coords.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline::category {
namespace {

using Labels = std::vector<std::string>;
using Rows = std::vector<std::vector<double>>;

// A small volumetric PCA over a four-dimensional corpus: enough to place centroids by the
// global projection's own rule.
AnyProjection fitted_projection() {
  const Rows rows = {{1, 0, 0, 0.5}, {0, 2, 0, 0}, {0, 0, 3, 1}, {1, 1, 0, 2}, {2, 0, 1, 0}, {0, 1, 2, 1}};
  // One label for every row, since the tests use only the fitted projection.
  auto projection = AnyProjection::fit(rows, Labels(rows.size(), "x"), PipelineConfig{});
  EXPECT_TRUE(projection.has_value());
  return std::move(*projection);
}

std::vector<std::string> names(const Grouping& g) {
  std::vector<std::string> out;
  for (const CategorySummary& c : g.categories) out.push_back(c.name);
  return out;
}

TEST(GroupItems, CategoriesFollowFirstAppearanceWithAscendingMembers) {
  // b appears first, so it takes index 0 although a sorts before it.
  const Labels labels = {"b", "a", "b"};
  const Grouping g = group_items(labels, 1);
  ASSERT_EQ(names(g), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(g.categories[0].member_indices, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(g.categories[1].member_indices, (std::vector<std::size_t>{1}));
  EXPECT_EQ(g.categories[0].member_count, 2u);
  EXPECT_EQ(g.name_index.size(), 2u);
  EXPECT_EQ(g.name_index.at("b"), 0u);
  EXPECT_EQ(g.name_index.at("a"), 1u);
}

TEST(GroupItems, SmallCategoriesAreDroppedAndTheRestRenumbered) {
  struct Case {
    std::size_t min_size;
    std::vector<std::string> kept;
  };
  // x has 2 items, y 3, z 4; x appears first, so dropping it shifts the later indices down.
  const Labels labels = {"x", "y", "z", "y", "x", "z", "z", "y", "z"};
  // Minimum sizes 0 through 2 keep all three labels, 3 drops x, 4 keeps only z, and 5 drops
  // everything.
  for (const Case& c : {Case{0, {"x", "y", "z"}}, Case{1, {"x", "y", "z"}}, Case{2, {"x", "y", "z"}},
                        Case{3, {"y", "z"}}, Case{4, {"z"}}, Case{5, {}}}) {
    SCOPED_TRACE(c.min_size);
    const Grouping g = group_items(labels, c.min_size);
    EXPECT_EQ(names(g), c.kept);
    ASSERT_EQ(g.name_index.size(), c.kept.size());
    // Each kept name must map to its position in the kept list, which checks the renumbering.
    for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(g.name_index.at(c.kept[i]), i);
  }
  const Grouping g = group_items(labels, 3);
  EXPECT_EQ(g.name_index.count("x"), 0u);
  // Member indices stay input positions and are not renumbered: y sits at 1, 3 and 7.
  EXPECT_EQ(g.categories[0].member_indices, (std::vector<std::size_t>{1, 3, 7}));
  EXPECT_EQ(g.categories[1].member_indices, (std::vector<std::size_t>{2, 5, 6, 8}));
}

TEST(GroupItems, NoLabelsGiveNoCategories) {
  // An empty label span gives an empty grouping even with a nonzero minimum.
  const Grouping g = group_items({}, 1);
  EXPECT_TRUE(g.categories.empty());
  EXPECT_TRUE(g.name_index.empty());
}

TEST(Summarize, MeanEmbeddingIsTheElementWiseMeanAndTheCentroidItsProjection) {
  const AnyProjection projection = fitted_projection();
  const Labels labels = {"a", "b", "a", "a"};
  // Item 1 alone is b; a's members 0, 2 and 3 average to (6/3, 9/3, 3/3, 6/3) = (2, 3, 1, 2),
  // which the test compares exactly.
  const Rows embeddings = {{1, 2, 3, 4}, {9, 9, 9, 9}, {3, 2, 1, 0}, {2, 5, -1, 2}};
  std::vector<SphericalPoint> positions;
  for (const auto& e : embeddings) positions.push_back(projection.project(e));

  Grouping g = group_items(labels, 1);
  summarize(g.categories, embeddings, positions, projection);

  const CategorySummary& a = g.categories[0];
  EXPECT_EQ(a.mean_embedding, (std::vector<double>{2, 3, 1, 2}));
  EXPECT_EQ(a.centroid, projection.project(std::vector<double>{2, 3, 1, 2}));
  EXPECT_EQ(a.member_count, 3u);
  // A single-member category's mean is that member's embedding.
  EXPECT_EQ(g.categories[1].mean_embedding, embeddings[1]);

  // Brute-force reference of the spread: the plain mean of the members' angles.
  double sum = 0;
  // These are a's members in input order.
  for (std::size_t m : {0u, 2u, 3u}) sum += coords::angular_distance(positions[m], a.centroid);
  EXPECT_DOUBLE_EQ(a.angular_spread, sum / 3);
  EXPECT_GT(a.angular_spread, 0.0);
  EXPECT_EQ(a.cohesion, 1.0 / (1.0 + a.angular_spread));
  for (const CategorySummary& c : g.categories) {
    // summarize leaves every spatial field at zero until copy_spatial_fields runs.
    EXPECT_EQ(c.cap_area, 0.0);
    EXPECT_EQ(c.density, 0.0);
    EXPECT_EQ(c.bridge_quality, 0.0);
  }
}

TEST(Summarize, LoneMemberHasNoSpreadEvenWhenItsPositionIsElsewhere) {
  const AnyProjection projection = fitted_projection();
  const Rows embeddings = {{1, 2, 3, 4}};
  // A position far from the centroid: a lone member's spread is 0 by rule, not by geometry.
  const std::vector<SphericalPoint> positions = {{1.0, 3.0, 2.5}};
  Grouping g = group_items(Labels{"solo"}, 1);
  summarize(g.categories, embeddings, positions, projection);
  EXPECT_EQ(g.categories[0].angular_spread, 0.0);
  EXPECT_EQ(g.categories[0].cohesion, 1.0);
}

TEST(Summarize, RadiusOfPositionsIsIgnoredInTheSpread) {
  const AnyProjection projection = fitted_projection();
  const Rows embeddings = {{1, 2, 3, 4}, {1, 2, 3, 4}};
  const SphericalPoint c = projection.project(embeddings[0]);
  // Both members point along the centroid, at other radii.
  const std::vector<SphericalPoint> positions = {{c.r * 5, c.theta, c.phi}, {c.r * 0.25, c.theta, c.phi}};
  Grouping g = group_items(Labels{"a", "a"}, 1);
  summarize(g.categories, embeddings, positions, projection);
  EXPECT_NEAR(g.categories[0].angular_spread, 0.0, 1e-12);
}

TEST(Summarize, BrokenListsAreContractFailures) {
  const AnyProjection projection = fitted_projection();
  const Rows four = {{1, 2, 3, 4}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  const std::vector<SphericalPoint> positions(3, SphericalPoint{1, 0, 0});
  struct Case {
    const char* what;
    Rows embeddings;
    std::size_t positions;
    const char* message;
  };
  // Item 0 of "x" is dropped under min size 2, yet its embedding still fixes the dimension.
  const Case cases[] = {
      {"too few embeddings", Rows(four.begin(), four.begin() + 2), 3,
       "category member index beyond the embeddings"},
      {"too few positions", four, 2, "category member index beyond the positions"},
      {"member longer than the first", Rows{{1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4}}, 3,
       "category member embedding differs in length from the first embedding"},
      {"member shorter than the first", Rows{{1, 2, 3}, {1, 2}, {1, 2}}, 3,
       "category member embedding differs in length from the first embedding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Minimum size 2 keeps only y, with members 1 and 2, so a list of two entries is one short for
    // member 2.
    Grouping g = group_items(Labels{"x", "y", "y"}, 2);
    ASSERT_EQ(g.categories.size(), 1u);
    try {
      // first(c.positions) trims the position span to the case's length.
      summarize(g.categories, c.embeddings, std::span(positions).first(c.positions), projection);
      ADD_FAILURE() << "no contract failure";
    } catch (const ContractFailure& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A default summary has no members and trips the first check.
  std::vector<CategorySummary> empty(1);
  EXPECT_THROW(summarize(empty, four, positions, projection), ContractFailure);
}

SpatialQuality quality_of(std::vector<double> caps, std::vector<double> exclusivity, std::vector<double> cells) {
  SpatialQuality q;
  q.cap_areas = std::move(caps);
  q.exclusivity = std::move(exclusivity);
  // The third field is the area that copy_spatial_fields reads, taken by list position.
  for (std::size_t i = 0; i < cells.size(); ++i) q.voronoi_cells.push_back({{}, i, cells[i]});
  return q;
}

TEST(CopySpatialFields, EntriesLandOnTheirCategoryAndDensityNeedsAnArea) {
  // Sizes are a 3, b 1, c 2 and d 1, so four categories meet four cap entries but only three
  // cells.
  Grouping g = group_items(Labels{"a", "a", "a", "b", "c", "c", "d"}, 1);
  // d has no cell at all, c a cell at the floor, b a cell just above it.
  copy_spatial_fields(g.categories, quality_of({1, 2, 3, 4}, {0.9, 0.8, 0.7, 0.6}, {0.5, 2e-15, 1e-15}));
  const auto& c = g.categories;
  EXPECT_EQ(c[0].cap_area, 1);
  EXPECT_EQ(c[3].cap_area, 4);
  EXPECT_EQ(c[1].exclusivity, 0.8);
  EXPECT_EQ(c[0].voronoi_area, 0.5);
  // a has 3 members over 0.5, giving 6; b has 1 over 2e-15; c sits exactly on the strict floor, so
  // its density is 0.
  EXPECT_EQ(c[0].density, 6.0);
  EXPECT_EQ(c[1].density, 1 / 2e-15);
  EXPECT_EQ(c[2].voronoi_area, 1e-15);
  EXPECT_EQ(c[2].density, 0.0);
  EXPECT_EQ(c[3].voronoi_area, 0.0);
  EXPECT_EQ(c[3].density, 0.0);
}

TEST(CopySpatialFields, ShortCapListsAreContractFailures) {
  Grouping g = group_items(Labels{"a", "b"}, 1);
  // Either list one entry short fails, with the other list of full length and no cells at all.
  EXPECT_THROW(copy_spatial_fields(g.categories, quality_of({1}, {1, 1}, {})), ContractFailure);
  EXPECT_THROW(copy_spatial_fields(g.categories, quality_of({1, 1}, {1}, {})), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::pipeline::category
