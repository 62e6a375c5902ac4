#include "embed/umap_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/vec3.hpp"
#include "embed/linalg/dot.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

double curve_error(double a, double b, const std::vector<double>& xs, const std::vector<double>& ys) {
  double err = 0.0;
  for (std::size_t l = 0; l < xs.size(); ++l) {
    const double diff = 1.0 / (1.0 + a * std::pow(xs[l], 2.0 * b)) - ys[l];
    err += diff * diff;
  }
  return err;
}

// The attractive and repulsive forces between two positions (D = p_i - p_j); the caller adds
// the result to the gradient of i and, for pairs, subtracts it from the gradient of j.
struct Forces {
  UmapCurve curve;
  double two_ab;

  explicit Forces(UmapCurve c) : curve(c), two_ab(2.0 * c.a * c.b) {}

  core::Vec3 attraction(const core::Vec3& d, double w) const {
    const double d2 = core::dot(d, d);
    const double c = two_ab * std::pow(std::max(d2, 1e-6), curve.b - 1.0) / (1.0 + curve.a * std::pow(d2, curve.b));
    return (c * w) * d;
  }

  core::Vec3 repulsion(const core::Vec3& d, double w) const {
    const double e = std::max(core::dot(d, d), 1e-6);
    const double c = -2.0 * curve.b / ((1.0 + curve.a * std::pow(e, curve.b)) * e);
    return (c * w) * d;
  }
};

// A graph is a public record; a hand-made one must not lead the layout out of bounds.
void check_graph(const UmapGraph& graph) {
  const std::size_t n = graph.row_count();
  require(graph.weights.size() == n, "UmapGraph: one weight list per row");
  require(graph.warm_start.size() == n, "UmapGraph: one warm start per row");
  require(graph.training.size() == n * graph.dimensionality, "UmapGraph: training rows do not match the row count");
  for (std::size_t i = 0; i < n; ++i) {
    require(graph.weights[i].size() == graph.neighbors[i].size(), "UmapGraph: one weight per neighbour");
    for (std::size_t j : graph.neighbors[i]) {
      if (j >= n) contract_failure(text::format("UmapGraph: row {} lists neighbour {} of {} rows", i, j, n));
    }
  }
  require(!graph.ann || (graph.ann->size() == n && graph.ann->dimensionality() == graph.dimensionality),
          "UmapGraph: forest does not index the training rows");
}

// Category membership numbered by first appearance.
struct Categories {
  std::vector<std::size_t> class_of;
  std::vector<std::vector<std::size_t>> members;

  explicit Categories(std::span<const std::uint32_t> labels) : class_of(labels.size()) {
    std::unordered_map<std::uint32_t, std::size_t> number;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const auto [it, added] = number.try_emplace(labels[i], members.size());
      if (added) members.emplace_back();
      class_of[i] = it->second;
      members[it->second].push_back(i);
    }
  }
};

// Adam's decay rates of the gradient's first and second moments. A new gradient enters each
// moment with the weight 1 − β as doubles compute it, a hair off 0.1 and 0.001.
constexpr double kBeta1 = 0.9;
constexpr double kBeta2 = 0.999;
constexpr double kGradientWeight1 = 1.0 - kBeta1;
constexpr double kGradientWeight2 = 1.0 - kBeta2;
static_assert(std::bit_cast<std::uint64_t>(kGradientWeight1) == std::bit_cast<std::uint64_t>(0.09999999999999998));
static_assert(std::bit_cast<std::uint64_t>(kGradientWeight2) == std::bit_cast<std::uint64_t>(0.0010000000000000009));

// A row's push from another class goes to the first of at most this many random rows outside
// its class: with a share p of the rows in the class all of them miss with chance p⁸ (under
// 0.4% at p = 1/2), and a class holding nearly every row cannot stall the epoch.
constexpr int kOtherClassDraws = 8;

// The working state of a layout, one 3-vector per row: positions, the epoch's gradient and
// Adam's two moments.
struct LayoutState {
  std::vector<core::Vec3> positions;
  std::vector<core::Vec3> grad;
  std::vector<core::Vec3> first_moment;
  std::vector<core::Vec3> second_moment;

  explicit LayoutState(std::span<const Position> warm_start)
      : positions(warm_start.begin(), warm_start.end()),
        grad(warm_start.size()),
        first_moment(warm_start.size()),
        second_moment(warm_start.size()) {}

  // A pair's force: `force` (computed for row i) joins i's gradient and leaves j's.
  void add_pair(std::size_t i, std::size_t j, const core::Vec3& force) {
    grad[i] += force;
    grad[j] -= force;
  }
};

// Every edge attracts its two rows, and then draws `negative_sample_rate` random rows that
// repel the first; a draw of the row itself is skipped, not redrawn.
void add_edge_forces(const UmapGraph& graph, const std::vector<std::vector<double>>& edge_weights, const Forces& forces,
                     std::size_t negative_sample_rate, SplitMix64& rng, LayoutState& state) {
  const std::size_t n = graph.row_count();
  const std::vector<core::Vec3>& positions = state.positions;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t p = 0; p < graph.neighbors[i].size(); ++p) {
      const std::size_t j = graph.neighbors[i][p];
      const double w = edge_weights[i][p];
      state.add_pair(i, j, forces.attraction(positions[i] - positions[j], w));
      for (std::size_t s = 0; s < negative_sample_rate; ++s) {
        const std::size_t r = static_cast<std::size_t>(rng.next_u64() % n);
        if (r == i) continue;
        state.add_pair(i, r, forces.repulsion(positions[i] - positions[r], w));
      }
    }
  }
}

// Every row is pulled towards a random other member of its class and pushed from a random row
// of another class, both with strength `weight`.
void add_category_forces(const Categories& categories, const Forces& forces, double weight, SplitMix64& rng,
                         LayoutState& state) {
  const std::size_t n = categories.class_of.size();
  const std::vector<core::Vec3>& positions = state.positions;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t own = categories.class_of[i];
    const auto& members = categories.members[own];
    const std::size_t size = members.size();
    if (size > 1) {
      const std::size_t r = static_cast<std::size_t>(rng.next_u64() % (size - 1));
      const std::size_t partner = members[r] == i ? members[size - 1] : members[r];
      state.add_pair(i, partner, forces.attraction(positions[i] - positions[partner], weight));
    }
    for (int draw = 0; draw < kOtherClassDraws; ++draw) {
      const std::size_t f = static_cast<std::size_t>(rng.next_u64() % n);
      if (categories.class_of[f] == own) continue;
      state.add_pair(i, f, forces.repulsion(positions[i] - positions[f], weight));
      break;
    }
  }
}

// Every row is pulled towards its warm start with strength `weight`; the warm start does not move.
void add_anchor_forces(std::span<const Position> warm_start, const Forces& forces, double weight, LayoutState& state) {
  for (std::size_t i = 0; i < warm_start.size(); ++i) {
    state.grad[i] += forces.attraction(state.positions[i] - core::Vec3(warm_start[i]), weight);
  }
}

// Epoch t's move: Adam with bias correction on the tangent plane, the step shrinking linearly
// to 0 in the last epoch; a row whose new position has (almost) no length stays where it was.
void take_adam_step(std::size_t t, const UmapLayoutConfig& config, LayoutState& state) {
  const double td = static_cast<double>(t);
  const double lr = config.learning_rate * (1.0 - td / static_cast<double>(config.n_epochs));
  const double bias1 = 1.0 - std::pow(kBeta1, td);
  const double bias2 = 1.0 - std::pow(kBeta2, td);
  for (std::size_t i = 0; i < state.positions.size(); ++i) {
    const core::Vec3& p = state.positions[i];
    const core::Vec3& grad = state.grad[i];
    const double radial_part = core::dot(p, grad);
    // One coordinate's step: the gradient less its radial part, then Adam's moments.
    const auto step = [&](double p_k, double grad_k, double& first_k, double& second_k) {
      const double g = grad_k - p_k * radial_part;
      first_k = kBeta1 * first_k + kGradientWeight1 * g;
      second_k = kBeta2 * second_k + kGradientWeight2 * (g * g);
      return p_k - lr * (first_k / bias1) / (std::sqrt(second_k / bias2) + 1e-8);
    };
    core::Vec3& m = state.first_moment[i];
    core::Vec3& v = state.second_moment[i];
    const core::Vec3 next{step(p.x, grad.x, m.x, v.x), step(p.y, grad.y, m.y, v.y), step(p.z, grad.z, m.z, v.z)};
    const double len = core::norm(next);
    if (len > kEpsilon) state.positions[i] = next / len;
  }
}

}  // namespace

UmapCurve fit_curve(double min_dist) {
  std::vector<double> xs(300), ys(300);
  for (std::size_t l = 0; l < 300; ++l) {
    xs[l] = static_cast<double>(l) * 3.0 / 299.0;
    ys[l] = min_dist >= xs[l] ? 1.0 : std::exp(-(xs[l] - min_dist));
  }
  UmapCurve best{1.0, 1.0};
  double best_error = std::numeric_limits<double>::infinity();
  double lo_a = -3.0, hi_a = 1.0, lo_b = 0.1, hi_b = 2.5;
  for (int round = 0; round < 6; ++round) {
    const int steps = round == 0 ? 24 : 8;
    for (int i = 0; i <= steps; ++i) {
      const double a = std::pow(10.0, lo_a + static_cast<double>(i) * (hi_a - lo_a) / steps);
      for (int j = 0; j <= steps; ++j) {
        const double b = lo_b + static_cast<double>(j) * (hi_b - lo_b) / steps;
        const double err = curve_error(a, b, xs, ys);
        if (err < best_error) {
          best_error = err;
          best = {a, b};
        }
      }
    }
    const double q_a = (hi_a - lo_a) / 4.0;
    const double q_b = (hi_b - lo_b) / 4.0;
    const double log_a = std::log10(best.a);
    lo_a = std::max(log_a - q_a, -3.0);
    hi_a = std::min(log_a + q_a, 1.0);
    lo_b = std::max(best.b - q_b, 0.1);
    hi_b = std::min(best.b + q_b, 2.5);
  }
  return best;
}

std::expected<UmapSphereProjection, ProjectionError> UmapSphereProjection::fit(
    std::span<const std::vector<double>> embeddings, std::optional<std::span<const std::uint32_t>> labels,
    RadialStrategy radial, const UmapLayoutConfig& config) {
  auto graph = UmapGraph::build(embeddings, config.n_neighbors);
  if (!graph) return std::unexpected(graph.error());
  return fit_layout(*graph, labels, radial, config);
}

std::vector<std::vector<double>> UmapSphereProjection::layout_edge_weights(const UmapGraph& graph) {
  require(graph.weights.size() == graph.row_count(), "UmapGraph: one weight list per row");
  for (std::size_t i = 0; i < graph.row_count(); ++i) {
    require(graph.weights[i].size() == graph.neighbors[i].size(), "UmapGraph: one weight per neighbour");
  }
  const NeighborLookup lookup(graph.neighbors);
  std::vector<std::vector<double>> out(graph.row_count());
  for (std::size_t i = 0; i < graph.row_count(); ++i) {
    out[i].reserve(graph.neighbors[i].size());
    for (std::size_t p = 0; p < graph.neighbors[i].size(); ++p) {
      const double w = graph.weights[i][p];
      out[i].push_back(lookup.position(graph.neighbors[i][p], i) ? w * 0.5 : w);
    }
  }
  return out;
}

double UmapSphereProjection::neighbor_preservation_score(const std::vector<Position>& positions,
                                                         const std::vector<std::vector<std::size_t>>& neighbors) {
  const std::size_t n = positions.size();
  require(neighbors.size() == n, "neighbor_preservation_score: one neighbour list per position");
  if (n < 2) return 1.0;

  std::shared_ptr<const AnnIndex> forest;
  if (n >= kUmapAnnThreshold) {
    std::vector<double> flat;
    flat.reserve(n * 3);
    for (const Position& p : positions) flat.insert(flat.end(), p.begin(), p.end());
    forest = std::make_shared<const AnnIndex>(AnnIndex::build_forest(std::move(flat), n, 3, kDefaultAnnConfig));
  }
  const NeighborLookup graph_lookup(neighbors);

  double sum = 0.0;
  std::size_t counted = 0;
  std::vector<AnnHit> hits;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k_i = neighbors[i].size();
    if (k_i == 0) continue;
    if (forest) {
      hits = forest->neighbors_of(i, k_i);
    } else {
      hits.clear();
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i) hits.emplace_back(j, core::dot(core::Vec3(positions[i]), core::Vec3(positions[j])));
      }
      keep_best_hits(hits, k_i);
    }
    std::size_t count = 0;
    for (const auto& [j, s] : hits) {
      if (graph_lookup.position(i, j)) ++count;
    }
    sum += static_cast<double>(count) / static_cast<double>(k_i);
    ++counted;
  }
  return counted == 0 ? 1.0 : sum / static_cast<double>(counted);
}

namespace {

// The positions after `n_epochs` epochs from the warm start. Every epoch's forces are taken
// from the positions as they stand at its start; one generator stream runs through the whole
// fit, edges first, then categories, epoch after epoch.
std::vector<core::Vec3> lay_out(const UmapGraph& graph, std::optional<std::span<const std::uint32_t>> labels,
                                const UmapLayoutConfig& config) {
  const Forces forces(fit_curve(config.min_dist));
  const bool use_categories = labels.has_value() && config.category_weight > 0.0;
  const Categories categories(use_categories ? *labels : std::span<const std::uint32_t>{});
  const std::vector<std::vector<double>> edge_weights = UmapSphereProjection::layout_edge_weights(graph);

  LayoutState state(graph.warm_start);
  SplitMix64 rng(config.seed);
  for (std::size_t t = 1; t <= config.n_epochs; ++t) {
    std::fill(state.grad.begin(), state.grad.end(), core::Vec3{});
    add_edge_forces(graph, edge_weights, forces, config.negative_sample_rate, rng, state);
    if (use_categories) add_category_forces(categories, forces, config.category_weight, rng, state);
    if (config.warm_start_anchor > 0.0) add_anchor_forces(graph.warm_start, forces, config.warm_start_anchor, state);
    take_adam_step(t, config, state);
  }
  return std::move(state.positions);
}

}  // namespace

std::expected<UmapSphereProjection, ProjectionError> UmapSphereProjection::fit_layout(
    const UmapGraph& graph, std::optional<std::span<const std::uint32_t>> labels, RadialStrategy radial,
    const UmapLayoutConfig& config) {
  check_graph(graph);
  const std::size_t n = graph.row_count();
  if (labels && labels->size() != n) {
    return std::unexpected(ProjectionError::auxiliary_length_mismatch(n, labels->size()));
  }
  // The layout runs on core::Vec3 and hands its positions out as coordinate arrays.
  const std::vector<core::Vec3> positions = lay_out(graph, labels, config);

  UmapSphereProjection out;
  out.positions_.reserve(n);
  for (const core::Vec3& p : positions) out.positions_.push_back(p.array());
  out.neighbor_preservation_ = neighbor_preservation_score(out.positions_, graph.neighbors);
  out.radial_ = radial;
  out.training_ = graph.training;
  out.dimensionality_ = graph.dimensionality;
  out.index_training_rows();
  out.ann_ = graph.ann;
  out.k_ = graph.k;
  return out;
}

void UmapSphereProjection::index_training_rows() {
  for (std::size_t i = 0; i < row_count(); ++i) {
    const auto row = training_row(i);
    auto& bucket = exact_index_[row_hash(row)];
    const bool seen = std::any_of(bucket.begin(), bucket.end(),
                                  [&](std::size_t earlier) { return std::ranges::equal(training_row(earlier), row); });
    if (!seen) bucket.push_back(i);
  }
}

std::uint64_t UmapSphereProjection::row_hash(std::span<const double> row) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (double x : row) {
    h ^= std::bit_cast<std::uint64_t>(x);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::pair<Position, double> UmapSphereProjection::place_new_point(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const std::vector<double> q = linalg::l2_normalize(embedding);

  if (const auto it = exact_index_.find(row_hash(q)); it != exact_index_.end()) {
    for (std::size_t i : it->second) {
      if (std::ranges::equal(training_row(i), q)) return {positions_[i], 1.0};
    }
  }

  std::vector<AnnHit> hits;
  if (ann_) {
    hits = ann_->search(q, k_);
  } else {
    const std::size_t n = row_count();
    std::vector<double> scores(n);
    linalg::dot_many(q, training_, n, scores);
    hits.reserve(n);
    for (std::size_t i = 0; i < n; ++i) hits.emplace_back(i, scores[i]);
    keep_best_hits(hits, k_);
  }
  if (hits.empty()) return {Position{0, 0, 0}, 0.0};

  double s_max = -std::numeric_limits<double>::infinity();
  for (const auto& [i, s] : hits) {
    if (!std::isnan(s) && s > s_max) s_max = s;
  }
  std::vector<double> weights;
  weights.reserve(hits.size());
  double total = 0.0;
  for (const auto& [i, s] : hits) {
    weights.push_back(std::exp(8.0 * (s - s_max)));
    total += weights.back();
  }
  for (double& w : weights) w = total > kEpsilon ? w / total : 1.0 / static_cast<double>(hits.size());

  core::Vec3 v;
  for (std::size_t h = 0; h < hits.size(); ++h) v += weights[h] * core::Vec3(positions_[hits[h].first]);
  return {v.array(), std::min(1.0, core::norm(v))};
}

core::ProjectedPoint UmapSphereProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const auto [v, confidence] = place_new_point(embedding);
  const double intensity = linalg::l2_norm(embedding);
  core::ProjectedPoint out;
  out.position = place(v, radius_from(radial_, intensity));
  out.certainty = confidence;
  out.intensity = intensity;
  out.projection_magnitude = projection_magnitude(v);
  return out;
}

core::SphericalPoint UmapSphereProjection::project(std::span<const double> embedding) const {
  return project_rich(embedding).position;
}

}  // namespace zelvorin::embed
