// UMAP-style sphere layout of 5,000 clustered embeddings with the pipeline's settings: graph
// build and layout times, and neighbour preservation beside the PCA warm start it starts from.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "embed/umap_graph.hpp"
#include "embed/umap_layout.hpp"

using namespace zelvorin::embed;
using Clock = std::chrono::steady_clock;

namespace {

// Share of each item's 15 nearest layout neighbours that carry its own label.
double label_purity(const std::vector<Position>& positions, const std::vector<std::uint32_t>& labels) {
  // Fixed at 15, so the partial sort needs at least 16 positions.
  constexpr std::size_t k = 15;
  const std::size_t n = positions.size();
  std::size_t same = 0;
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t i = 0; i < n; ++i) {
    scored.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const auto& a = positions[i];
      const auto& b = positions[j];
      // The dot product is negated so that an ascending sort puts the largest dot first: dots 0.9
      // and 0.2 become keys -0.9 and -0.2.
      scored.emplace_back(-(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]), j);
    }
    // Only the first k entries are ordered; the rest of the scored list is left unsorted.
    std::partial_sort(scored.begin(), scored.begin() + k, scored.end());
    for (std::size_t h = 0; h < k; ++h) same += labels[scored[h].second] == labels[i];
  }
  // Averaged over all n·k neighbour checks: for 5,000 items that is 75,000 in the denominator.
  return static_cast<double>(same) / static_cast<double>(n * k);
}

}  // namespace

int main() {
  constexpr std::size_t n = 5000, dim = 64, clusters = 12;
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  for (auto& c : centres)
    for (double& x : c) x = normal(gen);
  std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
  std::vector<std::uint32_t> labels(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Clusters take turns item by item: item 25 goes to cluster 1. 5,000 = 12·416 + 8, so clusters
    // 0 to 7 get 417 items and the rest get 416.
    labels[i] = static_cast<std::uint32_t>(i % clusters);
    for (std::size_t j = 0; j < dim; ++j) rows[i][j] = centres[i % clusters][j] + 0.7 * normal(gen);
  }

  UmapLayoutConfig config;  // n_neighbors 15, 200 epochs, category weight 1.5, min_dist 0.1
  auto t0 = Clock::now();
  const auto graph = UmapGraph::build(rows, config.n_neighbors);
  // The build is timed before its result is checked, so a failed build still reports a time.
  const double graph_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!graph) {
    std::printf("graph build failed: %s\n", graph.error().message().c_str());
    return 1;
  }

  UmapLayoutConfig warm_only = config;
  // Zero epochs keeps only the warm start. It serves as the baseline the full layout is compared
  // against.
  warm_only.n_epochs = 0;
  t0 = Clock::now();
  const auto warm = UmapSphereProjection::fit_layout(*graph, labels, RadialStrategy::magnitude(), warm_only);
  const double warm_s = std::chrono::duration<double>(Clock::now() - t0).count();

  t0 = Clock::now();
  const auto laid = UmapSphereProjection::fit_layout(*graph, labels, RadialStrategy::magnitude(), config);
  const double layout_s = std::chrono::duration<double>(Clock::now() - t0).count();

  t0 = Clock::now();
  constexpr std::size_t queries = 2000;
  double certainty = 0;
  for (std::size_t q = 0; q < queries; ++q) {
    // Rows are picked by stepping 7 through the items modulo n. For example, query 3 takes row 21
    // and raises coordinate 3 by 0.3, so each query lies near a stored item without matching it.
    std::vector<double> e = rows[(q * 7) % n];
    e[q % dim] += 0.3;
    // Certainties are summed here and printed as a mean over the 2,000 queries.
    certainty += laid->project_rich(e).certainty;
  }
  const double place_s = std::chrono::duration<double>(Clock::now() - t0).count();

  std::printf("UMAP sphere layout, %zu x %zu, %zu clusters, k=%zu (forest: %s)\n", n, dim, clusters, graph->k,
              graph->ann ? "yes" : "no");
  std::printf("  graph build          %.3f s\n", graph_s);
  std::printf("  layout, 0 epochs     %.3f s   neighbour preservation %.4f   label purity@15 %.4f (warm start)\n",
              warm_s, warm->neighbor_preservation(), label_purity(warm->positions(), labels));
  std::printf("  layout, %zu epochs  %.3f s   neighbour preservation %.4f   label purity@15 %.4f\n", config.n_epochs,
              layout_s, laid->neighbor_preservation(), label_purity(laid->positions(), labels));
  // The total placing time is turned into microseconds per query: 0.2 s over 2,000 queries prints
  // 100.0.
  std::printf("  placing new points   %.1f us/point (mean certainty %.3f)\n", place_s / queries * 1e6,
              certainty / queries);
  return 0;
}
