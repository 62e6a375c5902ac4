#pragma once
// The prepared input of the UMAP-style sphere layout: unit rows, the k nearest neighbours of
// every row with symmetric fuzzy membership weights, and a PCA warm start on the unit sphere.
// It depends only on the embeddings and the neighbour count, so one graph serves any number of
// layout fits with other layout settings.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "embed/ann.hpp"
#include "embed/projection.hpp"

namespace zelvorin::embed {

// From this many rows on, neighbours come from the forest instead of a full scan.
inline constexpr std::size_t kUmapAnnThreshold = 2000;

struct UmapGraph {
  // Per row: neighbour row indices, most similar first; a row never lists itself.
  std::vector<std::vector<std::size_t>> neighbors;
  // Per row, parallel to `neighbors`: symmetric membership weights in [0, 1].
  std::vector<std::vector<double>> weights;
  // Unit rows, row-major: row i is training[i * dimensionality, (i + 1) * dimensionality).
  std::vector<double> training;
  // Starting position of every row on the unit sphere.
  std::vector<std::array<double, 3>> warm_start;
  std::size_t dimensionality = 0;
  // The neighbour count actually used: max(1, min(n - 1, n_neighbors)).
  std::size_t k = 0;
  // The forest over `training`, present exactly when there are at least 2000 rows.
  std::shared_ptr<const AnnIndex> ann;

  std::size_t row_count() const { return neighbors.size(); }
  std::span<const double> row(std::size_t i) const;

  static std::expected<UmapGraph, ProjectionError> build(std::span<const std::vector<double>> embeddings,
                                                         std::size_t n_neighbors);

  // One (row, similarity) list per row, each sorted by similarity descending.
  using ScoredNeighbors = std::vector<std::vector<std::pair<std::size_t, double>>>;

  // Full scan: every other row scored, the best k kept.
  static ScoredNeighbors exact_knn(std::span<const double> training, std::size_t count, std::size_t dimensionality,
                                   std::size_t k);
  // Forest search; at most k per row.
  static ScoredNeighbors ann_knn(const AnnIndex& index, std::size_t k);

  // Neighbour lists and distances 1 - similarity (never negative).
  static std::pair<std::vector<std::vector<std::size_t>>, std::vector<std::vector<double>>> split_neighbors(
      const ScoredNeighbors& scored);

  // Per-row memberships from distances: the nearest neighbour gets 1, the rest decay with a
  // bandwidth chosen so the memberships sum to log2(row length).
  static std::vector<std::vector<double>> smooth_knn_calibration(const std::vector<std::vector<double>>& distances);

  // Symmetric weights a + b - a·b (capped at 1) from the directed memberships.
  static std::vector<std::vector<double>> fuzzy_union(const std::vector<std::vector<std::size_t>>& neighbors,
                                                      const std::vector<std::vector<double>>& memberships);
};

// Answers "does row j list i, and where?" in O(log k), so symmetrising stays O(n k log k)
// even when k approaches n.
class NeighborLookup {
 public:
  explicit NeighborLookup(const std::vector<std::vector<std::size_t>>& neighbors);

  // The first position of `target` in the neighbour list of `row`, if listed.
  std::optional<std::size_t> position(std::size_t row, std::size_t target) const;

 private:
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> sorted_;  // (neighbour, position)
};

}  // namespace zelvorin::embed
