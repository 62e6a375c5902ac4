/*
 * Answers category-level queries from a CategoryLayer alone and keeps no state of its own.
 * category_concept_path resolves both names through name_index and runs the shared shortest-path
 * search over the layer's adjacency lists until the target settles. It walks the predecessors back
 * into a route that starts at the source, then gives each hop its running distance, the first
 * bridge items stored for the ordered pair, and a confidence built from edge strength and spatial
 * quality. category_neighbors reads the first k entries of one category's edge list, so its
 * ranking is the order in which the lists were stored.
 */
#include "pipeline/queries/category_path.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/queries/shortest_paths.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline {
namespace {

// Only the first three bridge items stored for a pair are copied, in stored order; a list of five
// keeps its items 0 to 2.
constexpr std::size_t kBridgesPerHop = 3;
constexpr double kVoronoiBoost = 1.2;
// Keeps one weak hop from zeroing the whole product: hop confidences 0.0 and 0.5 give 0.01 * 0.5 =
// 0.005 rather than 0.
constexpr double kConfidenceFloor = 0.01;

std::optional<std::size_t> find_category(const CategoryLayer& layer, std::string_view name) {
  const auto found = layer.name_index.find(std::string(name));
  if (found == layer.name_index.end()) return std::nullopt;
  // A stale index entry fails the contract here instead of reading past the categories later.
  require(found->second < layer.categories.size(), "category name index points past the categories");
  return found->second;
}

// The category graph's shortest routes from `source` until `target` is settled.
ShortestPaths dijkstra(const CategoryLayer& layer, std::size_t source, std::size_t target) {
  const std::size_t n = layer.categories.size();
  require(layer.adjacency.size() == n, "category graph and categories differ in length");
  return shortest_paths(n, source, target, [&](std::size_t u, auto&& relax) {
    for (const CategoryEdge& edge : layer.adjacency[u]) {
      // Each edge is checked before it is relaxed, so a bad target throws instead of indexing out
      // of range.
      require(edge.target < n, "category edge points past the categories");
      relax(edge.target, edge.weight);
    }
  });
}

// Route from `source` to `target` through the recorded predecessors, source first.
std::vector<std::size_t> trace_back(const ShortestPaths& paths, std::size_t source, std::size_t target) {
  std::vector<std::size_t> route{target};
  while (route.back() != source) {
    const std::optional<std::size_t> previous = paths.predecessor[route.back()];
    // The length bound stops a predecessor cycle from looping forever.
    require(previous && route.size() <= paths.predecessor.size(),
            "category path predecessors do not lead back to the source");
    route.push_back(*previous);
  }
  std::reverse(route.begin(), route.end());
  return route;
}

// Confidence of the step `from` -> `to`: the strongest bridge of their first edge scaled by the
// territorial factor, raised for Voronoi neighbours, capped at 1.
double hop_confidence(const CategoryLayer& layer, std::size_t from, std::size_t to) {
  double strength = 0.0;
  const auto& edges = layer.adjacency[from];
  // The first edge to `to` in list order supplies the strength, even when a later duplicate edge
  // is cheaper and is the one the search followed.
  const auto edge = std::ranges::find_if(edges, [&](const CategoryEdge& e) { return e.target == to; });
  if (edge != edges.end()) strength = edge->max_strength;
  const double boost = voronoi_neighbours(layer.spatial_quality, from, to) ? kVoronoiBoost : 1.0;
  // For example, strength 0.9 with factor 1 and the boost gives 1.08, which the cap turns into
  // 1.0.
  return std::min(strength * territorial_factor(layer.spatial_quality, from, to) * boost, 1.0);
}

std::vector<BridgeItem> strongest_bridges(const CategoryLayer& layer, std::size_t from, std::size_t to) {
  // Keys are ordered pairs, so bridges stored for (to, from) never serve this hop.
  const auto found = layer.bridges.find({from, to});
  if (found == layer.bridges.end()) return {};
  const auto& items = found->second;
  const std::size_t keep = std::min(items.size(), kBridgesPerHop);
  return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep)};
}

}  // namespace

std::optional<CategoryPath> category_concept_path(const CategoryLayer& layer, std::string_view source,
                                                  std::string_view target) {
  const std::optional<std::size_t> from = find_category(layer, source);
  if (!from) return std::nullopt;
  const std::optional<std::size_t> to = find_category(layer, target);
  if (!to) return std::nullopt;

  // A same-name query skips the search entirely, so self-edges and bridges stored for (i, i) are
  // ignored, and the confidence is the empty product 1.
  if (*from == *to) {
    return CategoryPath{.steps = {CategoryPathHop{.category_index = *from,
                                                  .category_name = layer.categories[*from].name,
                                                  .cumulative_distance = 0.0,
                                                  .bridges_to_next = {},
                                                  .hop_confidence = 0.0}},
                        .total_distance = 0.0,
                        .path_confidence = 1.0};
  }

  const ShortestPaths paths = dijkstra(layer, *from, *to);
  // An infinite distance at the target is taken to mean it was not reached.
  if (paths.dist[*to] == std::numeric_limits<double>::infinity()) return std::nullopt;
  const std::vector<std::size_t> route = trace_back(paths, *from, *to);

  CategoryPath path;
  path.steps.reserve(route.size());
  path.total_distance = paths.dist[*to];
  path.path_confidence = 1.0;
  for (std::size_t i = 0; i < route.size(); ++i) {
    const std::size_t here = route[i];
    CategoryPathHop hop{.category_index = here,
                        .category_name = layer.categories[here].name,
                        .cumulative_distance = paths.dist[here],
                        .bridges_to_next = {},
                        .hop_confidence = 0.0};
    if (i + 1 < route.size()) {
      hop.bridges_to_next = strongest_bridges(layer, here, route[i + 1]);
      hop.hop_confidence = hop_confidence(layer, here, route[i + 1]);
      // The floor applies only inside the product; the hop keeps its unfloored value, so a stored
      // 0.005 contributes 0.01.
      path.path_confidence *= std::max(hop.hop_confidence, kConfidenceFloor);
    }
    path.steps.push_back(std::move(hop));
  }
  return path;
}

std::vector<const CategorySummary*> category_neighbors(const CategoryLayer& layer, std::string_view name,
                                                       std::size_t k) {
  const std::optional<std::size_t> index = find_category(layer, name);
  if (!index) return {};
  require(*index < layer.adjacency.size(), "category graph and categories differ in length");
  const auto& edges = layer.adjacency[*index];
  // No sorting happens here: k = 2 returns the first two list entries, and a k larger than the
  // list returns all of it.
  const std::size_t count = std::min(k, edges.size());
  std::vector<const CategorySummary*> neighbours;
  neighbours.reserve(count);
  for (std::size_t e = 0; e < count; ++e) {
    const std::size_t target = edges[e].target;
    // Self-edges and out-of-range targets throw ContractFailure instead of being skipped.
    require(target < layer.categories.size() && target != *index,
            "category edge points past the categories or to itself");
    // The pointers address layer.categories directly and stay valid only while that vector is left
    // unchanged.
    neighbours.push_back(&layer.categories[target]);
  }
  return neighbours;
}

}  // namespace zelvorin::pipeline
