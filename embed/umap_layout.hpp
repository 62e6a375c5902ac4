#pragma once
// The UMAP-style layout on the unit sphere: neighbours in embedding space attract, random pairs
// repel, same-category items attract and different-category items repel, and every item may be
// pulled towards its PCA warm start. New embeddings are placed at the similarity-weighted mean
// of the positions of their nearest training rows. Deterministic for given inputs and seed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/point.hpp"
#include "embed/ann.hpp"
#include "embed/projection.hpp"
#include "embed/umap_graph.hpp"

namespace zelvorin::embed {

struct UmapLayoutConfig {
  std::size_t n_neighbors = 15;          // handed to the graph build by `fit`; the layout ignores it
  std::size_t n_epochs = 200;            // 0 leaves every item at its warm start
  double learning_rate = 0.05;
  std::size_t negative_sample_rate = 5;  // repelling partners per edge and epoch
  double category_weight = 1.5;          // category forces only when > 0 and labels are given
  double min_dist = 0.1;
  double warm_start_anchor = 0.0;        // pull towards the warm start only when > 0
  std::uint64_t seed = 0xA1B2C3D4ULL;

  bool operator==(const UmapLayoutConfig&) const = default;
};

// Parameters of the target similarity curve 1 / (1 + a · x^(2b)).
struct UmapCurve {
  double a = 1.0;
  double b = 1.0;
};

// Least-squares fit of the curve to a flat-then-exponential profile by a shrinking grid search.
UmapCurve fit_curve(double min_dist);

// A laid-out position on the unit sphere, as plain coordinates (x, y, z).
using Position = std::array<double, 3>;

class UmapSphereProjection {
 public:
  // Builds the neighbour graph with `config.n_neighbors` and lays it out.
  static std::expected<UmapSphereProjection, ProjectionError> fit(std::span<const std::vector<double>> embeddings,
                                                                  std::optional<std::span<const std::uint32_t>> labels,
                                                                  RadialStrategy radial, const UmapLayoutConfig& config);

  // Lays out a prepared graph; the graph is only read, so one graph serves many fits.
  static std::expected<UmapSphereProjection, ProjectionError> fit_layout(
      const UmapGraph& graph, std::optional<std::span<const std::uint32_t>> labels, RadialStrategy radial,
      const UmapLayoutConfig& config);

  // Per row, parallel to the graph's lists: the graph weight, halved when the neighbour lists
  // the row back, so a mutual pair contributes its weight once in total.
  static std::vector<std::vector<double>> layout_edge_weights(const UmapGraph& graph);

  // Share of graph neighbours that are also nearest in the layout, averaged over the rows.
  static double neighbor_preservation_score(const std::vector<Position>& positions,
                                            const std::vector<std::vector<std::size_t>>& neighbors);

  // The similarity-weighted mean of the positions of the nearest training rows (not
  // normalised) and a confidence in [0, 1]; a training row itself gets its own position and 1.
  std::pair<Position, double> place_new_point(std::span<const double> embedding) const;

  // Both require the embedding to have `dimensionality()` values.
  core::SphericalPoint project(std::span<const double> embedding) const;
  core::ProjectedPoint project_rich(std::span<const double> embedding) const;

  const RadialStrategy& radial() const { return radial_; }
  const std::vector<Position>& positions() const { return positions_; }
  const std::vector<double>& training() const { return training_; }
  const std::shared_ptr<const AnnIndex>& ann() const { return ann_; }
  std::size_t dimensionality() const { return dimensionality_; }
  std::size_t k() const { return k_; }
  double neighbor_preservation() const { return neighbor_preservation_; }

  // FNV-style hash of a row's bit patterns, the key of the exact-match index.
  static std::uint64_t row_hash(std::span<const double> row);

 private:
  UmapSphereProjection() = default;

  // Fills the exact-match index over the training rows; a row equal to an earlier one is left out.
  void index_training_rows();

  std::size_t row_count() const { return positions_.size(); }
  std::span<const double> training_row(std::size_t i) const {
    return {training_.data() + i * dimensionality_, dimensionality_};
  }

  RadialStrategy radial_;
  std::vector<Position> positions_;
  std::vector<double> training_;  // row-major unit rows
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> exact_index_;
  std::shared_ptr<const AnnIndex> ann_;
  std::size_t dimensionality_ = 0;
  std::size_t k_ = 0;
  double neighbor_preservation_ = 0;
};

}  // namespace zelvorin::embed
