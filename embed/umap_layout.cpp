#include "embed/umap_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "embed/linalg/dot.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

double dot3(const Vec3& x, const Vec3& y) {
  double s = -0.0;
  for (std::size_t k = 0; k < 3; ++k) s += x[k] * y[k];
  return s;
}

Vec3 minus(const Vec3& x, const Vec3& y) { return {x[0] - y[0], x[1] - y[1], x[2] - y[2]}; }

void add_to(Vec3& g, const Vec3& f) {
  for (std::size_t k = 0; k < 3; ++k) g[k] += f[k];
}

void subtract_from(Vec3& g, const Vec3& f) {
  for (std::size_t k = 0; k < 3; ++k) g[k] -= f[k];
}

// Best first: larger score, then the lower row index, so cuts to k are reproducible.
bool better_hit(const AnnHit& x, const AnnHit& y) {
  if (total_greater(x.second, y.second)) return true;
  if (total_greater(y.second, x.second)) return false;
  return x.first < y.first;
}

void keep_best(std::vector<AnnHit>& hits, std::size_t k) {
  const std::size_t keep = std::min(k, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), better_hit);
  hits.resize(keep);
}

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

  Vec3 attraction(const Vec3& d, double w) const {
    const double d2 = dot3(d, d);
    const double c = two_ab * std::pow(std::max(d2, 1e-6), curve.b - 1.0) / (1.0 + curve.a * std::pow(d2, curve.b));
    const double s = c * w;
    return {s * d[0], s * d[1], s * d[2]};
  }

  Vec3 repulsion(const Vec3& d, double w) const {
    const double e = std::max(dot3(d, d), 1e-6);
    const double c = -2.0 * curve.b / ((1.0 + curve.a * std::pow(e, curve.b)) * e);
    const double s = c * w;
    return {s * d[0], s * d[1], s * d[2]};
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

double UmapSphereProjection::neighbor_preservation_score(const std::vector<Vec3>& positions,
                                                         const std::vector<std::vector<std::size_t>>& neighbors) {
  const std::size_t n = positions.size();
  require(neighbors.size() == n, "neighbor_preservation_score: one neighbour list per position");
  if (n < 2) return 1.0;

  std::shared_ptr<const AnnIndex> forest;
  if (n >= kUmapAnnThreshold) {
    std::vector<double> flat;
    flat.reserve(n * 3);
    for (const Vec3& p : positions) flat.insert(flat.end(), p.begin(), p.end());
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
        if (j != i) hits.emplace_back(j, dot3(positions[i], positions[j]));
      }
      keep_best(hits, k_i);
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

std::expected<UmapSphereProjection, ProjectionError> UmapSphereProjection::fit_layout(
    const UmapGraph& graph, std::optional<std::span<const std::uint32_t>> labels, RadialStrategy radial,
    const UmapLayoutConfig& config) {
  check_graph(graph);
  const std::size_t n = graph.row_count();
  if (labels && labels->size() != n) {
    return std::unexpected(ProjectionError::auxiliary_length_mismatch(n, labels->size()));
  }

  const Forces forces(fit_curve(config.min_dist));
  const bool use_categories = labels.has_value() && config.category_weight > 0.0;
  const Categories categories(use_categories ? *labels : std::span<const std::uint32_t>{});
  const std::vector<std::vector<double>> edge_weights = layout_edge_weights(graph);
  const bool anchored = config.warm_start_anchor > 0.0;

  std::vector<Vec3> positions = graph.warm_start;
  std::vector<Vec3> first_moment(n, Vec3{0, 0, 0});
  std::vector<Vec3> second_moment(n, Vec3{0, 0, 0});
  std::vector<Vec3> grad(n);
  SplitMix64 rng(config.seed);

  for (std::size_t t = 1; t <= config.n_epochs; ++t) {
    std::fill(grad.begin(), grad.end(), Vec3{0, 0, 0});

    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t p = 0; p < graph.neighbors[i].size(); ++p) {
        const std::size_t j = graph.neighbors[i][p];
        const double w = edge_weights[i][p];
        const Vec3 pull = forces.attraction(minus(positions[i], positions[j]), w);
        add_to(grad[i], pull);
        subtract_from(grad[j], pull);
        for (std::size_t s = 0; s < config.negative_sample_rate; ++s) {
          const std::size_t r = static_cast<std::size_t>(rng.next_u64() % n);
          if (r == i) continue;
          const Vec3 push = forces.repulsion(minus(positions[i], positions[r]), w);
          add_to(grad[i], push);
          subtract_from(grad[r], push);
        }
      }
    }

    if (use_categories) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t own = categories.class_of[i];
        const auto& members = categories.members[own];
        const std::size_t size = members.size();
        if (size > 1) {
          const std::size_t r = static_cast<std::size_t>(rng.next_u64() % (size - 1));
          const std::size_t partner = members[r] == i ? members[size - 1] : members[r];
          const Vec3 pull = forces.attraction(minus(positions[i], positions[partner]), config.category_weight);
          add_to(grad[i], pull);
          subtract_from(grad[partner], pull);
        }
        for (int draw = 0; draw < 8; ++draw) {
          const std::size_t f = static_cast<std::size_t>(rng.next_u64() % n);
          if (categories.class_of[f] == own) continue;
          const Vec3 push = forces.repulsion(minus(positions[i], positions[f]), config.category_weight);
          add_to(grad[i], push);
          subtract_from(grad[f], push);
          break;
        }
      }
    }

    if (anchored) {
      for (std::size_t i = 0; i < n; ++i) {
        add_to(grad[i], forces.attraction(minus(positions[i], graph.warm_start[i]), config.warm_start_anchor));
      }
    }

    // Adam with bias correction on the tangent plane; the step shrinks linearly to 0.
    const double td = static_cast<double>(t);
    const double lr = config.learning_rate * (1.0 - td / static_cast<double>(config.n_epochs));
    const double bias1 = 1.0 - std::pow(0.9, td);
    const double bias2 = 1.0 - std::pow(0.999, td);
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3& p = positions[i];
      const double radial_part = dot3(p, grad[i]);
      Vec3 next;
      for (std::size_t k = 0; k < 3; ++k) {
        const double g = grad[i][k] - p[k] * radial_part;
        first_moment[i][k] = 0.9 * first_moment[i][k] + 0.09999999999999998 * g;
        second_moment[i][k] = 0.999 * second_moment[i][k] + 0.0010000000000000009 * (g * g);
        next[k] = p[k] - lr * (first_moment[i][k] / bias1) / (std::sqrt(second_moment[i][k] / bias2) + 1e-8);
      }
      const double len = projection_magnitude(next);
      if (len > kEpsilon) positions[i] = {next[0] / len, next[1] / len, next[2] / len};
    }
  }

  UmapSphereProjection out;
  out.neighbor_preservation_ = neighbor_preservation_score(positions, graph.neighbors);
  out.radial_ = radial;
  out.positions_ = std::move(positions);
  out.training_ = graph.training;
  out.dimensionality_ = graph.dimensionality;
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = out.training_row(i);
    auto& bucket = out.exact_index_[row_hash(row)];
    const bool seen = std::any_of(bucket.begin(), bucket.end(), [&](std::size_t earlier) {
      return std::ranges::equal(out.training_row(earlier), row);
    });
    if (!seen) bucket.push_back(i);
  }
  out.ann_ = graph.ann;
  out.k_ = graph.k;
  return out;
}

std::uint64_t UmapSphereProjection::row_hash(std::span<const double> row) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (double x : row) {
    h ^= std::bit_cast<std::uint64_t>(x);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::pair<Vec3, double> UmapSphereProjection::place_new_point(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const std::vector<double> q = l2_normalize(embedding);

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
    keep_best(hits, k_);
  }
  if (hits.empty()) return {Vec3{0, 0, 0}, 0.0};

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

  Vec3 v{0, 0, 0};
  for (std::size_t h = 0; h < hits.size(); ++h) {
    const Vec3& p = positions_[hits[h].first];
    for (std::size_t k = 0; k < 3; ++k) v[k] += weights[h] * p[k];
  }
  return {v, std::min(1.0, projection_magnitude(v))};
}

core::ProjectedPoint UmapSphereProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const auto [v, confidence] = place_new_point(embedding);
  const double intensity = l2_norm(embedding);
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
