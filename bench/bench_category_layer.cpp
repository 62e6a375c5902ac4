// The category layer of 20,000 items in 50 categories (384 dimensions), built with the default
// configuration, beside the fit of the projection it is built on, on the same rows. The heavy
// stages are also timed one by one on the finished layer's inputs, to show which one dominates.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/corpus.hpp"
#include "bench/reference.hpp"
#include "pipeline/layer/bridges.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/layer/domain_groups.hpp"
#include "pipeline/layer/inner_sphere.hpp"
#include "pipeline/layer/layer_build.hpp"
#include "pipeline/layer/spatial_quality.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin;
using namespace zelvorin::pipeline;
using bench::seconds;

constexpr std::size_t kItems = 20000;
constexpr std::size_t kCategories = 50;
constexpr std::size_t kDim = 384;

// Prints a stage's seconds and its multiple of the fit: a stage of 0.5 s beside a 2 s fit shows
// 0.25 x.
void row(const char* what, double s, double fit) {
  std::printf("  %-40s %9.4f s   %6.2f x the projection fit\n", what, s, s / fit);
}

}  // namespace

int main() {
  SplitMix64 rng(2024);
  auto [labels, rows] = bench::chained_corpus(rng, kItems, kCategories, kDim);

  const PipelineConfig config;
  std::optional<AnyProjection> projection;
  // The projection sits in an optional so it can be built inside the timed lambda and still be
  // used after it.
  const double fit = seconds([&] { projection.emplace(*AnyProjection::fit(rows, labels, config)); });
  std::vector<SphericalPoint> positions;
  // One position per row, in row order, since build_category_layer takes positions alongside
  // labels and rows.
  const double project = seconds([&] {
    for (const auto& r : rows) positions.push_back(projection->project(r));
  });
  const double evr = projection->explained_variance_ratio();

  CategoryLayer layer;
  // The layer is assigned inside the lambda so the result outlives the timing and feeds the
  // per-stage runs below.
  const double build = seconds(
      [&] { layer = build_category_layer(labels, rows, positions, *projection, evr, config); });

  // Centroids and spreads are gathered before any timer starts, one per category in layer order,
  // with angular_spread passed as the half-angle.
  std::vector<SphericalPoint> centroids;
  std::vector<double> half_angles;
  for (const auto& c : layer.categories) {
    centroids.push_back(c.centroid);
    half_angles.push_back(c.angular_spread);
  }
  // Each stage is rerun from the finished layer's own inputs and its result thrown away, so only
  // the call's own time is measured.
  const double spatial = seconds([&] { (void)SpatialQuality::compute(centroids, half_angles, evr, config); });
  const double bridging =
      seconds([&] { (void)detect_bridges(layer.categories, rows, layer.spatial_quality, config); });
  const double inner = seconds([&] {
    for (const auto& c : layer.categories) {
      // Only categories with at least config.inner_sphere.min_size members get an inner sphere
      // timed here.
      if (c.member_count >= config.inner_sphere.min_size) {
        (void)category::build_inner_sphere(c.member_indices, rows, *projection, config.inner_sphere);
      }
    }
  });
  const double group_spheres = seconds([&] {
    // A group's item list concatenates the member indices of all its categories; that gathering
    // falls inside the timer too.
    for (const auto& g : layer.domain_groups) {
      std::vector<std::size_t> items;
      for (std::size_t c : g.member_categories) {
        items.insert(items.end(), layer.categories[c].member_indices.begin(), layer.categories[c].member_indices.end());
      }
      (void)category::build_inner_sphere(items, rows, *projection, config.inner_sphere);
    }
  });
  // The target group count comes from the routing configuration.
  const double grouping =
      seconds([&] { (void)domain_groups::build_domain_groups(layer, config.routing.num_domain_groups); });

  std::printf("bench_category_layer: %zu items in %zu categories, %zu dimensions, default configuration (EVR %.4f)\n",
              kItems, kCategories, kDim, evr);
  std::printf("  %-40s %9.4f s\n", "AnyProjection::fit (weighted PCA)", fit);
  row("projecting every item", project, fit);
  row("build_category_layer", build, fit);
  std::printf("  stages, each timed again on its own:\n");
  row("  spatial quality (Monte-Carlo caps)", spatial, fit);
  row("  bridges and the category graph", bridging, fit);
  row("  inner spheres of the categories", inner, fit);
  row("  domain groups", grouping, fit);
  row("  inner spheres of the domain groups", group_spheres, fit);
  std::printf("  %zu inner spheres, %zu domain groups, %zu group spheres, %zu bridge pairs\n", layer.inner_spheres.size(),
              layer.domain_groups.size(), layer.group_inner_spheres.size(), layer.bridges.size());
  return 0;
}
