/*
 * Checks both ways of building sphere-page points. For raw embeddings it checks the refusal
 * messages and the order of the checks, that each point matches a separate PCA fit and its
 * Cartesian conversion, and that labels are matched by index. For a pipeline it checks that points
 * keep the exported ids, categories and positions, with spherical values derived from those
 * positions.
 */
#include "viz/build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/coords.hpp"
#include "embed/pca.hpp"
#include "pipeline/export.hpp"
#include "pipeline/test_corpus.hpp"

namespace zelvorin::viz {
namespace {

using Rows = std::vector<std::vector<double>>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four 4-dimensional rows clear the three-embedding minimum; the first row's length is sqrt(1 +
// 0.25), about 1.118, which the magnitude radius must reproduce.
const Rows kRows = {{1, 0, 0, 0.5}, {0, 2, 0, 0}, {0, 0, 3, 1}, {1, 1, 1, -1}};

// Each case also breaks a later check, so it passes only if the earlier check fires first. The
// first has mismatched counts plus a NaN, the second two rows plus a NaN, and the fourth a ragged
// row whose extra cell is NaN.
TEST(BuildVisualization, RefusalsInTheirOrder) {
  struct Case {
    std::vector<std::string> categories;
    Rows rows;
    std::string message;
  } cases[] = {
      {{"a", "b", "a"}, {{1, kNaN, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
       "categories length (3) != embeddings length (4)"},
      {{"a", "b"}, {{1, 0, 0}, {kNaN, 1, 0}}, "need at least 3 embeddings"},
      {{"a", "b", "c"}, {{1, 0, 0}, {0, 1, std::numeric_limits<double>::infinity()}, {0, 0, 1}},
       "embeddings[1][2] must be finite (no NaN or Inf)"},
      {{"a", "b", "c"}, {{1, 0, 0}, {0, 1, 0, kNaN}, {0, 0, 1}}, "embeddings[1][3] must be finite (no NaN or Inf)"},
      {{"a", "b", "c"}, {{1, 0}, {0, 1}, {1, 1}}, "PCA fit failed: "},
      {{"a", "b", "c"}, {{1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1}}, "PCA fit failed: "},
  };
  for (const Case& c : cases) {
    auto built = build_visualization(c.categories, c.rows, {});
    ASSERT_FALSE(built.has_value()) << c.message;
    EXPECT_TRUE(built.error().message.starts_with(c.message)) << built.error().message;
    // The fit's own wording is not fixed here, so for the "PCA fit failed: " cases the test only
    // requires some text after the prefix.
    if (c.message.ends_with(": ")) {
      EXPECT_GT(built.error().message.size(), c.message.size());
    }
  }
}

TEST(BuildVisualization, PointsCarryTheirProjectionAndItsCartesianForm) {
  auto built = build_visualization({"a", "b", "a", "c"}, kRows, {"one", "two"});
  ASSERT_TRUE(built.has_value()) << built.error().message;
  auto pca = embed::PcaProjection::fit(kRows, embed::RadialStrategy::magnitude());
  ASSERT_TRUE(pca.has_value());
  EXPECT_EQ(built->evr, pca->explained_variance_ratio());
  ASSERT_EQ(built->points.size(), 4u);
  const char* labels[] = {"one", "two", "", ""};
  const char* cats[] = {"a", "b", "a", "c"};
  for (std::size_t i = 0; i < 4; ++i) {
    const VizPoint& p = built->points[i];
    core::SphericalPoint s = pca->project(kRows[i]);
    EXPECT_EQ(p.cat, cats[i]);
    EXPECT_EQ(p.label, labels[i]);
    EXPECT_EQ(p.r, s.r);
    EXPECT_EQ(p.theta, s.theta);
    EXPECT_EQ(p.phi, s.phi);
    // r is the full embedding length, for example about 1.118 for the first row.
    EXPECT_DOUBLE_EQ(p.r, std::hypot(std::hypot(kRows[i][0], kRows[i][1]), std::hypot(kRows[i][2], kRows[i][3])));
    EXPECT_EQ(p.x, p.r * std::sin(p.phi) * std::cos(p.theta));
    EXPECT_EQ(p.y, p.r * std::sin(p.phi) * std::sin(p.theta));
    EXPECT_EQ(p.z, p.r * std::cos(p.phi));
  }
  // Five labels for four points: the fifth is ignored and the last point takes "4".
  auto extra = build_visualization({"a", "b", "a", "c"}, kRows, {"1", "2", "3", "4", "5"});
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->points.back().label, "4");
}

TEST(PipelineVisualization, ItemIdsAtTheExportedPositions) {
  auto corpus = pipeline::testing::clustered(3, 6);
  auto built = pipeline::Pipeline::with_config(corpus.labels, corpus.embeddings, pipeline::testing::quick_config());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  VizData data = pipeline_visualization(*built);
  std::vector<pipeline::ExportedPoint> exported = pipeline::exported_points(*built);
  EXPECT_EQ(data.evr, built->explained_variance_ratio());
  ASSERT_EQ(data.points.size(), exported.size());
  for (std::size_t i = 0; i < exported.size(); ++i) {
    const VizPoint& p = data.points[i];
    EXPECT_EQ(p.label, exported[i].id);
    EXPECT_EQ(p.cat, exported[i].category);
    EXPECT_EQ(p.x, exported[i].x);
    EXPECT_EQ(p.y, exported[i].y);
    EXPECT_EQ(p.z, exported[i].z);
    core::SphericalPoint s = coords::cartesian_to_spherical({p.x, p.y, p.z});
    EXPECT_EQ(p.r, s.r);
    EXPECT_EQ(p.theta, s.theta);
    EXPECT_EQ(p.phi, s.phi);
  }
}

}  // namespace
}  // namespace zelvorin::viz
