// How much memory the navigator holds: the triangle selection grows with the top count, not
// with the number of triples, and the sample counts cost time, not memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sphere_test_points.hpp"
#include "pipeline/navigator/navigator.hpp"
#include "support/alloc_probe.hpp"

namespace zelvorin::pipeline::navigator {
namespace {

using zelvorin::testing::peak_bytes_while;

CategoryLayer random_layer(std::size_t n) {
  CategoryLayer layer;
  const std::vector<SphericalPoint> centroids = core::testing::random_points(n, 17);
  for (std::size_t i = 0; i < n; ++i) {
    CategorySummary s;
    s.name = "category-with-a-long-name-" + std::to_string(i);
    s.centroid = centroids[i];
    s.angular_spread = 0.2;
    layer.categories.push_back(s);
    std::vector<CategoryEdge> edges;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) edges.push_back({.target = j});
    }
    layer.adjacency.push_back(edges);
  }
  return layer;
}

TEST(NavigatorMemory, TripleSelectionIsBoundedByTheTopCount) {
  constexpr std::size_t n = 160;  // 669,920 triples; the pool runs the selection
  const CategoryLayer layer = random_layer(n);
  (void)curvature_report(layer, 3);  // the pool starts outside the count
  CurvatureAnalysis curvature;
  const std::size_t peak = peak_bytes_while([&] { curvature = curvature_report(layer, 10); });
  ASSERT_EQ(curvature.top_curvature_triples.size(), 10u);
  // One vertex profile (n²/2 excesses) and a selection of a few triples per category; a list of
  // every triple would take tens of megabytes.
  const std::size_t profile = n * n / 2 * sizeof(double);
  EXPECT_LE(peak, 2 * profile + n * 10 * 2 * 64 + n * 512);
}

TEST(NavigatorMemory, SampleCountsCostTimeNotMemory) {
  constexpr std::size_t n = 12;
  const CategoryLayer layer = random_layer(n);
  const std::vector<SphericalPoint> points = core::testing::random_points(50, 5);
  const std::vector<std::string> labels(points.size(), "x");
  NavigatorConfig config;
  config.curvature_top_n = 3;
  std::vector<std::size_t> peaks;
  for (std::size_t samples : {1000u, 100000u}) {
    config.coverage_samples = config.voronoi_samples = config.exclusivity_samples = samples;
    peaks.push_back(peak_bytes_while([&] { (void)run_navigator(layer, points, labels, 0.5, config); }));
  }
  // More samples may find more Voronoi neighbours, at most every site beside every other.
  EXPECT_LE(peaks[1], peaks[0] + 2 * n * n * sizeof(std::size_t)) << peaks[0];
}

}  // namespace
}  // namespace zelvorin::pipeline::navigator
