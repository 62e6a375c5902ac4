// The category layer of 20,000 items in 50 categories (384 dimensions), built with the default
// configuration, beside the fit of the projection it is built on, on the same rows. The heavy
// stages are also timed one by one on the finished layer's inputs, to show which one dominates.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "embed/random_projection.hpp"
#include "pipeline/bridges.hpp"
#include "pipeline/category_layer.hpp"
#include "pipeline/domain_groups.hpp"
#include "pipeline/inner_sphere.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin;
using namespace zelvorin::pipeline;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kItems = 20000;
constexpr std::size_t kCategories = 50;
constexpr std::size_t kDim = 384;

template <class F>
double seconds(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void row(const char* what, double s, double fit) {
  std::printf("  %-40s %9.4f s   %6.2f x the projection fit\n", what, s, s / fit);
}

}  // namespace

int main() {
  // Category centres along a chain of random directions (each shares one with the next, so
  // neighbouring categories overlap and bridge), members scattered around theirs.
  SplitMix64 rng(2024);
  std::vector<std::vector<double>> directions(kCategories + 1);
  for (auto& d : directions) d = embed::gaussian_vector(rng, kDim);
  std::vector<std::vector<double>> centres(kCategories, std::vector<double>(kDim));
  for (std::size_t c = 0; c < kCategories; ++c) {
    for (std::size_t e = 0; e < kDim; ++e) centres[c][e] = directions[c][e] + directions[c + 1][e];
  }
  std::vector<std::string> labels(kItems);
  std::vector<std::vector<double>> rows(kItems);
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::size_t c = i % kCategories;
    labels[i] = "category-" + std::to_string(c);
    rows[i] = embed::gaussian_vector(rng, kDim);
    for (std::size_t e = 0; e < kDim; ++e) rows[i][e] = centres[c][e] + 0.8 * rows[i][e];
  }

  const PipelineConfig config;
  std::optional<AnyProjection> projection;
  const double fit = seconds([&] { projection.emplace(*AnyProjection::fit(rows, labels, config)); });
  std::vector<SphericalPoint> positions;
  const double project = seconds([&] {
    for (const auto& r : rows) positions.push_back(projection->project(r));
  });
  const double evr = projection->explained_variance_ratio();

  CategoryLayer layer;
  const double build = seconds(
      [&] { layer = CategoryLayer::build(labels, rows, positions, *projection, evr, config); });

  std::vector<SphericalPoint> centroids;
  std::vector<double> half_angles;
  for (const auto& c : layer.categories) {
    centroids.push_back(c.centroid);
    half_angles.push_back(c.angular_spread);
  }
  const double spatial = seconds([&] { (void)SpatialQuality::compute(centroids, half_angles, evr, config); });
  const double bridging =
      seconds([&] { (void)CategoryLayer::detect_bridges(layer.categories, rows, layer.spatial_quality, config); });
  const double inner = seconds([&] {
    for (const auto& c : layer.categories) {
      if (c.member_count >= config.inner_sphere.min_size) {
        (void)category::build_inner_sphere(c.member_indices, rows, *projection, config.inner_sphere);
      }
    }
  });
  const double group_spheres = seconds([&] {
    for (const auto& g : layer.domain_groups) {
      std::vector<std::size_t> items;
      for (std::size_t c : g.member_categories) {
        items.insert(items.end(), layer.categories[c].member_indices.begin(), layer.categories[c].member_indices.end());
      }
      (void)category::build_inner_sphere(items, rows, *projection, config.inner_sphere);
    }
  });
  const double grouping =
      seconds([&] { (void)domain_groups::build_domain_groups(layer, config.routing.num_domain_groups); });

  std::printf("bench_category_layer: %zu items in %zu categories, %zu dimensions, default configuration (EVR %.4f)\n",
              kItems, kCategories, kDim, evr);
  std::printf("  %-40s %9.4f s\n", "AnyProjection::fit (weighted PCA)", fit);
  row("projecting every item", project, fit);
  row("CategoryLayer::build", build, fit);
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
