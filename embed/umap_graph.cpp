/*
 * Builds the prepared graph for the sphere layout. build checks the input, stores each embedding
 * at unit length in one row-major buffer, and finds each row's k most similar rows. Below
 * kUmapAnnThreshold rows it does this by a full dot-product scan; at or above it, through an
 * AnnIndex forest. It then turns similarities into distances, calibrates per-row memberships and
 * symmetrises them in fuzzy_union, which uses NeighborLookup to find each reverse edge. Last, a
 * PCA fit on the raw embeddings gives every row a warm start.
 */
#include "embed/umap_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/coords.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/pca.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/row_check.hpp"

namespace zelvorin::embed {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

std::array<double, 3> warm_position(const PcaProjection& pca, std::span<const double> embedding,
                                    std::span<const double> unit_row) {
  const core::ProjectedPoint p = pca.project_rich(embedding);
  // When the PCA coordinates have length above kEpsilon, their direction is used as the start.
  if (p.projection_magnitude > kEpsilon) {
    const core::CartesianPoint d = coords::unit_direction(p.position);
    // build fits the PCA with RadialStrategy::fixed(1.0), and that radius becomes r here.
    const double r = p.position.r;
    return {d.x * r, d.y * r, d.z * r};
  }
  // PCA sees (almost) nothing of this row: start from its own leading components instead.
  std::array<double, 3> c = {unit_row[0], unit_row[1], unit_row[2]};
  const double len = projection_magnitude(c);
  // The first three unit-row components rescaled to length 1; for example, (0.3, 0, 0.4, …) starts
  // at (0.6, 0, 0.8).
  if (len > kEpsilon) return {c[0] / len, c[1] / len, c[2] / len};
  // With all three components zero there is no direction at all, so the start falls back to the x
  // axis.
  if (c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0) return {1.0, 0.0, 0.0};
  return c;
}

}  // namespace

// Each list becomes (neighbour, position) pairs sorted by neighbour, then by position, so lookups
// can binary-search and a repeated neighbour keeps its earliest position first.
NeighborLookup::NeighborLookup(const std::vector<std::vector<std::size_t>>& neighbors) : sorted_(neighbors.size()) {
  for (std::size_t i = 0; i < neighbors.size(); ++i) {
    auto& row = sorted_[i];
    row.reserve(neighbors[i].size());
    for (std::size_t p = 0; p < neighbors[i].size(); ++p) row.emplace_back(neighbors[i][p], p);
    std::sort(row.begin(), row.end());
  }
}

std::optional<std::size_t> NeighborLookup::position(std::size_t row, std::size_t target) const {
  // A row outside the table counts as not listed rather than failing.
  if (row >= sorted_.size()) return std::nullopt;
  const auto& list = sorted_[row];
  // Searching for (target, 0) lands on the smallest position holding target, because pairs with
  // equal neighbours sort by position.
  const auto it = std::lower_bound(list.begin(), list.end(), std::pair<std::size_t, std::size_t>{target, 0});
  if (it == list.end() || it->first != target) return std::nullopt;
  return it->second;
}

std::span<const double> UmapGraph::row(std::size_t i) const {
  // row_count() counts neighbour lists, not training rows, so the training buffer's length is
  // checked separately.
  if (i >= row_count() || (i + 1) * dimensionality > training.size()) {
    contract_failure(text::format("UmapGraph: row {} out of range for {} rows", i, row_count()));
  }
  return {training.data() + i * dimensionality, dimensionality};
}

std::expected<UmapGraph, ProjectionError> UmapGraph::build(std::span<const std::vector<double>> embeddings,
                                                           std::size_t n_neighbors) {
  const std::size_t n = embeddings.size();
  // The checks run in order: empty input, first-row dimension below 3, unequal lengths, fewer than
  // 4 rows. So two rows of dimension 2 report DimensionTooLow, not TooFewEmbeddings.
  if (n == 0) return std::unexpected(ProjectionError::empty_input());
  const std::size_t dim = embeddings.front().size();
  if (dim < 3) return std::unexpected(ProjectionError::dimension_too_low(dim, 3));
  if (auto lengths = row_check::check_row_lengths(embeddings, dim); !lengths) {
    return std::unexpected(ProjectionError::inconsistent_dimension(lengths.error()));
  }
  if (n < 4) return std::unexpected(ProjectionError::too_few_embeddings(n, 4));

  UmapGraph graph;
  graph.dimensionality = dim;
  graph.training.reserve(n * dim);
  for (const auto& e : embeddings) {
    // Unit rows make every dot product below a cosine similarity.
    const std::vector<double> u = linalg::l2_normalize(e);
    graph.training.insert(graph.training.end(), u.begin(), u.end());
  }
  // k lies between 1 and n - 1: with n = 4 and n_neighbors = 15, k = 3, and with n_neighbors = 0,
  // k = 1.
  graph.k = std::max<std::size_t>(1, std::min(n - 1, n_neighbors));

  ScoredNeighbors scored;
  if (n < kUmapAnnThreshold) {
    scored = exact_knn(graph.training, n, dim, graph.k);
  } else {
    // The forest is held by shared_ptr to const, so copies of the graph share one index.
    graph.ann = std::make_shared<const AnnIndex>(AnnIndex::build_forest(graph.training, n, dim, kDefaultAnnConfig));
    scored = ann_knn(*graph.ann, graph.k);
  }

  auto [neighbors, distances] = split_neighbors(scored);
  // The scored lists are not needed once split, so they are emptied before calibration.
  scored = {};
  // Weights are computed from neighbors before it is moved into the graph.
  graph.weights = fuzzy_union(neighbors, smooth_knn_calibration(distances));
  graph.neighbors = std::move(neighbors);

  // The fit uses the raw embeddings, not the unit rows, and any PCA error is returned unchanged.
  auto pca = PcaProjection::fit(embeddings, RadialStrategy::fixed(1.0));
  if (!pca) return std::unexpected(pca.error());
  graph.warm_start.reserve(n);
  // row(i) is in range here because neighbors already holds n lists.
  for (std::size_t i = 0; i < n; ++i) graph.warm_start.push_back(warm_position(*pca, embeddings[i], graph.row(i)));
  return graph;
}

UmapGraph::ScoredNeighbors UmapGraph::exact_knn(std::span<const double> training, std::size_t count,
                                                std::size_t dimensionality, std::size_t k) {
  require(training.size() == count * dimensionality, "exact_knn: training rows do not match count × dimensionality");
  ScoredNeighbors out(count);
  std::vector<double> scores(count);
  std::vector<std::pair<std::size_t, double>> row_hits;
  for (std::size_t i = 0; i < count; ++i) {
    // Scores row i against every row in one pass; the scores buffer is reused, so the whole scan
    // costs count² dot products.
    linalg::dot_many(training.subspan(i * dimensionality, dimensionality), training, count, scores);
    row_hits.clear();
    for (std::size_t j = 0; j < count; ++j) {
      // Skipping j == i keeps a row out of its own list; keep_best_hits then cuts the count - 1
      // candidates to the best k.
      if (j != i) row_hits.emplace_back(j, scores[j]);
    }
    keep_best_hits(row_hits, k);
    // Copied rather than moved, so row_hits keeps its capacity for the next row.
    out[i] = row_hits;
  }
  return out;
}

UmapGraph::ScoredNeighbors UmapGraph::ann_knn(const AnnIndex& index, std::size_t k) {
  ScoredNeighbors out(index.size());
  for (std::size_t i = 0; i < index.size(); ++i) out[i] = index.neighbors_of(i, k);
  return out;
}

std::pair<std::vector<std::vector<std::size_t>>, std::vector<std::vector<double>>> UmapGraph::split_neighbors(
    const ScoredNeighbors& scored) {
  std::vector<std::vector<std::size_t>> neighbors(scored.size());
  std::vector<std::vector<double>> distances(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i) {
    for (const auto& [j, s] : scored[i]) {
      neighbors[i].push_back(j);
      // For unit rows s is a cosine, so s = 0.8 gives distance 0.2, and an s slightly above 1 from
      // rounding is clamped to 0.
      const double d = 1.0 - s;
      distances[i].push_back(d > 0.0 ? d : 0.0);
    }
  }
  return {std::move(neighbors), std::move(distances)};
}

std::vector<std::vector<double>> UmapGraph::smooth_knn_calibration(const std::vector<std::vector<double>>& distances) {
  std::vector<std::vector<double>> memberships(distances.size());
  for (std::size_t i = 0; i < distances.size(); ++i) {
    const auto& row = distances[i];
    const std::size_t m = row.size();
    // A row with no neighbours keeps an empty membership list.
    if (m == 0) continue;

    // rho is the smallest non-NaN distance; after it is subtracted, the nearest neighbour
    // contributes exp(0) = 1.
    double rho = std::numeric_limits<double>::infinity();
    for (double d : row) {
      if (!std::isnan(d) && d < rho) rho = d;
    }
    // The memberships should sum to log2(m): with m = 8 neighbours, to 3.
    const double target = std::log2(static_cast<double>(m));
    double lo = 0.0;
    double hi = std::numeric_limits<double>::infinity();
    double sigma = 1.0;
    // The search runs for at most 64 rounds: sigma doubles until a sum overshoots, then bisects,
    // because a larger sigma raises every term. With m = 1 the target is 0 but the single term is
    // always 1, so sigma halves on every round and the floor below decides it.
    for (int round = 0; round < 64; ++round) {
      double psum = 0.0;
      for (double d : row) psum += std::exp(-std::max(d - rho, 0.0) / sigma);
      if (std::fabs(psum - target) < 1e-5) break;
      if (psum > target) {
        hi = sigma;
      } else {
        lo = sigma;
      }
      sigma = std::isfinite(hi) ? (lo + hi) / 2.0 : 2.0 * sigma;
    }
    double sum = 0.0;
    for (double d : row) sum += d;
    // The floor is 0.001 of the mean distance but never below 1e-8; a mean distance of 0.3 gives a
    // floor of 0.0003.
    const double floor = std::max(0.001 * (sum / static_cast<double>(m)), 1e-8);
    sigma = std::max(sigma, floor);

    memberships[i].reserve(m);
    for (double d : row) memberships[i].push_back(std::exp(-std::max(d - rho, 0.0) / sigma));
  }
  return memberships;
}

std::vector<std::vector<double>> UmapGraph::fuzzy_union(const std::vector<std::vector<std::size_t>>& neighbors,
                                                        const std::vector<std::vector<double>>& memberships) {
  // Memberships must mirror the neighbour lists exactly, row by row and entry by entry.
  require(memberships.size() == neighbors.size(), "fuzzy_union: one membership list per row");
  for (std::size_t i = 0; i < neighbors.size(); ++i) {
    require(memberships[i].size() == neighbors[i].size(), "fuzzy_union: one membership per neighbour");
  }
  const NeighborLookup lookup(neighbors);
  std::vector<std::vector<double>> weights(neighbors.size());
  for (std::size_t i = 0; i < neighbors.size(); ++i) {
    weights[i].reserve(neighbors[i].size());
    for (std::size_t p = 0; p < neighbors[i].size(); ++p) {
      const std::size_t j = neighbors[i][p];
      const double a = memberships[i][p];
      // b is j's membership for i when j lists i; otherwise it is 0, so a one-way edge keeps
      // weight a.
      const auto back = lookup.position(j, i);
      const double b = back ? memberships[j][*back] : 0.0;
      // Probabilistic union: a = 0.5 and b = 0.4 give 0.5 + 0.4 - 0.2 = 0.7, and both directions
      // of a mutual pair get the same value.
      weights[i].push_back(std::min(a + b - a * b, 1.0));
    }
  }
  return weights;
}

}  // namespace zelvorin::embed
