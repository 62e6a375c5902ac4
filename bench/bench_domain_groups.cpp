// The category layer of 2,000 random 64-dimensional rows, every row its own label: each label
// a category, so the domain grouping merges 2,000 clusters and the category graph holds 2,000²
// edges. The whole pipeline build and its heavy stages are timed, and the grouping is set beside
// scikit-learn's average-linkage AgglomerativeClustering of the same affinity matrix (as the
// distance 1 − affinity). The same rows under 10 labels show the ordinary case.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/reference.hpp"
#include "embed/random_projection.hpp"
#include "pipeline/layer/bridges.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/layer/domain_groups.hpp"
#include "pipeline/pipeline.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin;
using namespace zelvorin::pipeline;
using bench::seconds;
using bench::print_stage;

constexpr std::size_t kRows = 2000;
constexpr std::size_t kDim = 64;

std::vector<std::string> labels_of(std::size_t rows, std::size_t labels) {
  std::vector<std::string> out(rows);
  // Row i gets label i % labels: with 10 labels rows 0, 10, 20, … share label-0, 200 rows each;
  // with labels equal to rows every row is alone.
  for (std::size_t i = 0; i < rows; ++i) out[i] = "label-" + std::to_string(i % labels);
  return out;
}

// A failed build prints its message and ends the process, so no timing below is ever taken on a
// missing pipeline.
Pipeline build(const std::vector<std::string>& labels, const std::vector<std::vector<double>>& rows) {
  auto built = Pipeline::create(labels, rows);
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().message().c_str());
    std::exit(1);
  }
  return std::move(*built);
}

}  // namespace

int main() {
  SplitMix64 rng(2026);
  std::vector<std::vector<double>> rows(kRows);
  for (auto& r : rows) r = embed::gaussian_vector(rng, kDim);
  const PipelineConfig config;

  const std::vector<std::string> few = labels_of(kRows, 10);
  // The temporary pipeline is built and dropped within the lambda, so its destruction is part of
  // this figure.
  const double few_build = seconds([&] { (void)build(few, rows); });

  const std::vector<std::string> distinct = labels_of(kRows, kRows);
  std::optional<Pipeline> pipeline;
  // This pipeline is kept in the optional because its layer feeds every stage timed below.
  const double distinct_build = seconds([&] { pipeline.emplace(build(distinct, rows)); });
  // The reference stays valid only while the optional holds the pipeline.
  const CategoryLayer& layer = pipeline->layer();

  std::vector<SphericalPoint> centroids;
  std::vector<double> half_angles;
  for (const auto& c : layer.categories) {
    centroids.push_back(c.centroid);
    half_angles.push_back(c.angular_spread);
  }
  const double evr = pipeline->explained_variance_ratio();
  const double spatial = seconds([&] { (void)SpatialQuality::compute(centroids, half_angles, evr, config); });
  // graph keeps detect_bridges' result so its edges can be weighted in the next timed step.
  std::pair<std::vector<std::vector<CategoryEdge>>, BridgeMap> graph;
  const double bridging =
      seconds([&] { graph = detect_bridges(layer.categories, rows, layer.spatial_quality, config); });
  // The weighting works on copies of the summaries and quality, since the layer is reachable only
  // through a const reference.
  std::vector<CategorySummary> summaries = layer.categories;
  SpatialQuality quality = layer.spatial_quality;
  const double weighting = seconds([&] {
    bridges::compute_bridge_quality(summaries, graph.first, quality);
    weight_bridges(quality, graph.first);
  });
  const std::size_t groups = config.routing.num_domain_groups;
  const double grouping = seconds([&] { (void)domain_groups::build_domain_groups(layer, groups); });

  const std::size_t n = layer.categories.size();
  // The affinities come back flat, row i occupying positions i * n to (i + 1) * n, which the loop
  // below splits into n rows for the file.
  const std::vector<double> affinity = domain_groups::affinity_matrix(layer.spatial_quality, n);
  std::vector<std::vector<double>> matrix(n);
  for (std::size_t i = 0; i < n; ++i) matrix[i].assign(affinity.begin() + i * n, affinity.begin() + (i + 1) * n);
  const bench::RowsFile file(matrix);
  // The script receives the same target group count that build_domain_groups was given above.
  const double theirs = bench::reference_seconds("reference_agglomerative.py", file, std::to_string(groups));

  std::printf("bench_domain_groups: %zu random rows of %zu dimensions, default configuration (EVR %.4f)\n", kRows,
              kDim, evr);
  print_stage("Pipeline build, 10 labels", few_build);
  print_stage("Pipeline build, every row its own label", distinct_build);
  std::printf("  stages of the distinct-label build, each timed again on its own:\n");
  print_stage("  spatial quality (Monte-Carlo caps)", spatial);
  print_stage("  bridges and the category graph", bridging);
  print_stage("  bridge quality and bridge weights", weighting);
  print_stage("  domain groups", grouping);
  bench::print_ratio("domain groups vs scikit-learn", grouping, theirs, "AgglomerativeClustering(average)");
  std::printf("  %zu categories, %zu domain groups, %zu bridge pairs\n", n, layer.domain_groups.size(),
              layer.bridges.size());
  return 0;
}
