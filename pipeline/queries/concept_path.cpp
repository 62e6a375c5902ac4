/*
 * Finds item-to-item paths over a k-nearest-neighbour graph of the index's items and answers
 * angle-based similarity queries. concept_path maps ids to positions and takes a graph from the
 * index's KnnCache, building one with build_knn_graph when needed. It then runs the shared
 * shortest-path search from the source until the target settles, and walk_back turns the
 * predecessors into steps that start at the source, with running and per-hop distances. The cache
 * is shared through the index and is read and written only inside its lock. path_step and
 * collect_path_steps attach each step's category name from the Pipeline.
 */
#include "pipeline/queries/concept_path.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "core/coords.hpp"
#include "pipeline/queries/shortest_paths.hpp"

namespace zelvorin::pipeline {

// bridge_strength is carried over unchanged; walk_back leaves it empty.
ConceptPathStep path_step(const GraphPathStep& step, const Pipeline& pipeline) {
  return ConceptPathStep{step.id, std::string(pipeline.category_for_id(step.id)), step.cumulative_distance,
                         step.hop_distance, step.bridge_strength};
}

std::vector<ConceptPathStep> collect_path_steps(std::span<const GraphPathStep> steps, const Pipeline& pipeline) {
  std::vector<ConceptPathStep> out;
  out.reserve(steps.size());
  for (const GraphPathStep& step : steps) out.push_back(path_step(step, pipeline));
  return out;
}

}  // namespace zelvorin::pipeline

namespace zelvorin::pipeline::query {

namespace {

using Adjacency = std::vector<std::vector<std::pair<std::size_t, double>>>;

// The item graph's shortest routes from `source` until `target` is settled.
ShortestPaths search_graph(const Adjacency& adjacency, std::size_t source, std::size_t target) {
  return shortest_paths(adjacency.size(), source, target, [&](std::size_t u, auto&& relax) {
    for (const auto& [v, w] : adjacency[u]) relax(v, w);
  });
}

// Length of the first edge from `from` to `to`.
double edge_length(const Adjacency& adjacency, std::size_t from, std::size_t to) {
  for (const auto& [v, w] : adjacency[from]) {
    if (v == to) return w;
  }
  // Reached only when a recorded predecessor has no edge to its successor.
  contract_failure("path step without an edge");
}

GraphPath walk_back(const ShortestPaths& s, const Adjacency& adjacency, std::span<const index::IndexedItem* const> items,
                    std::size_t target) {
  GraphPath path;
  path.total_distance = s.dist[target];
  // The loop ends at the first node with no predecessor, and that node gets a hop of 0.
  for (std::optional<std::size_t> node = target; node;) {
    const std::optional<std::size_t> before = s.predecessor[*node];
    const double hop = before ? edge_length(adjacency, *before, *node) : 0.0;
    // Steps are collected target first and reversed below.
    path.steps.push_back(GraphPathStep{items[*node]->id, s.dist[*node], hop, std::nullopt});
    node = before;
  }
  std::reverse(path.steps.begin(), path.steps.end());
  return path;
}

// The cached graph when it was built for this graph_k and node count; otherwise a new one,
// built outside the lock and stored under it (the later of two racing stores wins).
std::shared_ptr<const KnnGraph> cached_graph(const EmbeddingIndex& index, std::span<const index::IndexedItem* const> items,
                                             const std::unordered_map<std::string_view, std::size_t>& ids,
                                             std::size_t graph_k) {
  KnnCache& cache = index.knn_cache();
  std::shared_ptr<const KnnGraph> held = cache.locked([&](std::optional<KnnCache::Entry>& entry) {
    // A graph_k or item count that differs from the stored entry makes the entry unusable, so an
    // index whose item count changed gets a new graph.
    const bool fits = entry && entry->graph_k == graph_k && entry->graph->adjacency.size() == items.size();
    return fits ? entry->graph : nullptr;
  });
  if (held) return held;
  // Building outside the lock keeps other callers from waiting on it; two callers that miss at the
  // same time both build.
  held = std::make_shared<const KnnGraph>(build_knn_graph(index.sectors(), items, ids, graph_k));
  cache.locked([&](std::optional<KnnCache::Entry>& entry) { entry = KnnCache::Entry{held, graph_k}; });
  return held;
}

}  // namespace

std::unordered_map<std::string_view, std::size_t> id_index_map(std::span<const index::IndexedItem* const> items) {
  std::unordered_map<std::string_view, std::size_t> map;
  map.reserve(items.size());
  // With a repeated id the later position wins. The keys view the items' own id strings, so the
  // map must not outlive them.
  for (std::size_t i = 0; i < items.size(); ++i) map.insert_or_assign(std::string_view(items[i]->id), i);
  return map;
}

Adjacency empty_adjacency(std::size_t n) { return Adjacency(n); }

std::vector<index::IndexedItem> items_within_angle(std::span<const index::IndexedItem* const> items,
                                                   const core::SphericalPoint& projected, double angle) {
  std::vector<index::IndexedItem> out;
  for (const index::IndexedItem* item : items) {
    // Inclusive: an item exactly at `angle` is kept.
    if (coords::angular_distance(projected, item->position) <= angle) out.push_back(*item);
  }
  return out;
}

SimilarHits similar_hits(const EmbeddingIndex& index, std::span<const double> query, double min_cosine) {
  // The query is projected onto the sphere before the angle test; a min_cosine of 0 becomes an
  // angle of pi/2, and 1 or more becomes 0.
  const core::SphericalPoint p = index.projection().project(query);
  // std::clamp passes NaN through, and a NaN angle then admits nothing.
  const double angle = std::acos(std::clamp(min_cosine, -1.0, 1.0));
  // What items_within_angle keeps of every item, read from the index's own unit directions.
  return {p, index.sectors().within_angle(p, angle)};
}

std::vector<index::IndexedItem> similar_above(const EmbeddingIndex& index, std::span<const double> query,
                                              double min_cosine) {
  std::vector<index::IndexedItem> out;
  for (const auto& [item, distance] : similar_hits(index, query, min_cosine).hits) out.push_back(*item);
  return out;
}

KnnGraph build_knn_graph(const index::SectorIndex& sectors, std::span<const index::IndexedItem* const> items,
                         const std::unordered_map<std::string_view, std::size_t>& ids, std::size_t graph_k) {
  KnnGraph graph{empty_adjacency(items.size())};
  // One more than graph_k because the item itself is normally its own nearest hit.
  const std::size_t ask = graph_k == std::numeric_limits<std::size_t>::max() ? graph_k : graph_k + 1;
  // Each unordered pair is joined once, in both directions, with the distance from whichever item
  // found the other first; later sightings of the pair are dropped.
  std::set<std::pair<std::size_t, std::size_t>> joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& [hit, distance] : sectors.nearest(items[i]->position, ask)) {
      const auto found = ids.find(std::string_view(hit.id));
      // Hits whose ids are not in the map are skipped.
      if (found == ids.end()) continue;
      const std::size_t j = found->second;
      if (j == i || !joined.emplace(std::min(i, j), std::max(i, j)).second) continue;
      graph.adjacency[i].emplace_back(j, distance);
      graph.adjacency[j].emplace_back(i, distance);
    }
  }
  return graph;
}

std::optional<GraphPath> concept_path(const EmbeddingIndex& index, std::string_view source_id,
                                      std::string_view target_id, std::size_t graph_k) {
  const std::vector<const index::IndexedItem*> items = index.sectors().items();
  // With fewer than two items there is no path, whatever the ids.
  if (items.size() <= 1) return std::nullopt;
  const auto ids = id_index_map(items);
  const auto source = ids.find(source_id);
  const auto target = ids.find(target_id);
  if (source == ids.end() || target == ids.end()) return std::nullopt;

  const std::shared_ptr<const KnnGraph> graph = cached_graph(index, items, ids, graph_k);
  const ShortestPaths s = search_graph(graph->adjacency, source->second, target->second);
  // An infinite distance at the target means it was not reached.
  if (std::isinf(s.dist[target->second])) return std::nullopt;
  return walk_back(s, graph->adjacency, items, target->second);
}

}  // namespace zelvorin::pipeline::query
