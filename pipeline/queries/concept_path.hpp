#pragma once
// Two queries on the pipeline's index: every item within a cosine of a query's projection, and
// the shortest chain of items from one id to another over the items' k-nearest-neighbour graph.
// The graph is cached in the index and shared by every later path with the same neighbour count.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/point.hpp"
#include "index/sector.hpp"
#include "pipeline/pipeline.hpp"

namespace zelvorin::pipeline {

// One item on a raw path; this query never sets `bridge_strength`.
struct GraphPathStep {
  std::string id;
  double cumulative_distance = 0;  // path length from the source to this item
  double hop_distance = 0;         // length of the edge that led here; 0 at the source
  std::optional<double> bridge_strength;
};

// The raw shortest path, source first and target last.
struct GraphPath {
  std::vector<GraphPathStep> steps;
  double total_distance = 0;
};

// A path step as the dispatcher reports it: the raw step with the item's category label.
struct ConceptPathStep {
  std::string id;
  std::string category;
  double cumulative_distance = 0;
  double hop_distance = 0;
  std::optional<double> bridge_strength;
};

struct ConceptPath {
  std::vector<ConceptPathStep> steps;
  double total_distance = 0;
};

// The raw step with `category` = the pipeline's label for its id.
ConceptPathStep path_step(const GraphPathStep& step, const Pipeline& pipeline);

// One `path_step` per raw step, in order.
std::vector<ConceptPathStep> collect_path_steps(std::span<const GraphPathStep> steps, const Pipeline& pipeline);

}  // namespace zelvorin::pipeline

namespace zelvorin::pipeline::query {

// Node number of each item's id; a repeated id keeps its last number. The keys view the items'
// ids, so the map is valid as long as the items are.
std::unordered_map<std::string_view, std::size_t> id_index_map(std::span<const index::IndexedItem* const> items);

// n empty adjacency lists.
std::vector<std::vector<std::pair<std::size_t, double>>> empty_adjacency(std::size_t n);

// Copies of the items whose direction lies at most `angle` from the projected query, in the
// given order. A NaN angle keeps none.
std::vector<index::IndexedItem> items_within_angle(std::span<const index::IndexedItem* const> items,
                                                   const core::SphericalPoint& projected, double angle);

// Every stored item whose projected position is within acos(min_cosine) of the query's
// projection, in item order (shell by shell), unsorted. min_cosine is clamped to [-1, 1].
std::vector<index::IndexedItem> similar_above(const EmbeddingIndex& index, std::span<const double> query,
                                              double min_cosine);

// What `similar_above` keeps, as the stored items themselves with their distances.
struct SimilarHits {
  core::SphericalPoint projected;                                  // the query under the index's projection
  std::vector<std::pair<const index::IndexedItem*, double>> hits;  // item order; valid until the next insert
};
SimilarHits similar_hits(const EmbeddingIndex& index, std::span<const double> query, double min_cosine);

// The undirected graph joining each item to up to `graph_k` of its nearest other items; edges
// keep the order they were added in, and no pair is joined twice.
KnnGraph build_knn_graph(const index::SectorIndex& sectors, std::span<const index::IndexedItem* const> items,
                         const std::unordered_map<std::string_view, std::size_t>& ids, std::size_t graph_k);

// The shortest path from one stored id to another over the cached kNN graph; none without a
// path, with fewer than two items or for an id no item has. A poisoned cache is a contract
// failure.
std::optional<GraphPath> concept_path(const EmbeddingIndex& index, std::string_view source_id,
                                      std::string_view target_id, std::size_t graph_k);

}  // namespace zelvorin::pipeline::query
