// Globs and the local manifold. Both read only the projected points; the quadratic silhouette
// and the k-means assignment run in parallel over points, each point writing its own slot, and
// are reduced in point order, so the results do not depend on the thread count.

#include "pipeline/queries/globs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/finite_mean.hpp"
#include "core/row_length.hpp"
#include "core/vec3.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"

namespace zelvorin::pipeline::query {

namespace {

using core::Vec3;

// A point with its length, taken once: every angle divides by both lengths. A point whose
// squares overflow or underflow is kept as v · 2^-exponent, exact, with its length at that scale, as a row
// length holds it: its angles and its unit form do not depend on the scale, and the length's
// exponent keeps its true size for the near-zero test.
struct Direction {
  Vec3 v;
  core::RowLength length;
};

Direction direction_of(const Vec3& v) {
  const core::RowLength length = core::length(v);
  return {core::at_scale(v, length), length};
}

std::vector<Direction> directions_of(std::span<const Point3> points) {
  std::vector<Direction> out;
  out.reserve(points.size());
  for (const Point3& p : points) out.push_back(direction_of(Vec3(p)));
  return out;
}

// acos of the clamped cosine; 0 when either vector is (nearly) zero, so points at the origin
// sit at angle 0 to everything.
double angle(const Direction& a, const Direction& b) {
  if (core::product_near_zero(a.length, b.length)) return 0.0;
  return std::acos(std::clamp(core::dot(a.v, b.v) / (a.length.scaled * b.length.scaled), -1.0, 1.0));
}

// Core's unit-length copy (the origin for near-zero vectors), kept in the Vec3 form the globs use.
Vec3 unit_form(const Vec3& v) { return Vec3(coords::normalize(v.point())); }

// Index of the centre at the smallest angle; ties and all-NaN angles keep the lower index.
std::size_t nearest_centre(const Direction& p, std::span<const Direction> centres) {
  std::size_t best = 0;
  double best_angle = std::numeric_limits<double>::max();
  for (std::size_t c = 0; c < centres.size(); ++c) {
    const double a = angle(p, centres[c]);
    if (a < best_angle) {
      best_angle = a;
      best = c;
    }
  }
  return best;
}

constexpr std::size_t kMaxUpdates = 50;

// The mean silhouette over angles. A point alone in its cluster scores 0: it has no
// cohesion to measure, and scoring it 1 would make one cluster per point look ideal.
double silhouette(std::span<const Direction> points, std::span<const std::size_t> labels, std::size_t k) {
  const std::size_t n = points.size();
  if (n < 2 || k < 2) return 0.0;
  std::vector<std::size_t> counts(k, 0);
  for (std::size_t label : labels) ++counts[label];
  std::vector<double> scores(n, 0.0);
  parallel::for_blocks(n, 16, n * n, [&](std::size_t begin, std::size_t end) {
    std::vector<double> sums(k);
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t own = labels[i];
      if (counts[own] < 2) continue;
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i) sums[labels[j]] += angle(points[i], points[j]);
      }
      const double a = sums[own] / static_cast<double>(counts[own] - 1);
      double b = 0.0;
      bool any_other = false;
      for (std::size_t c = 0; c < k; ++c) {
        if (c == own || counts[c] == 0) continue;
        const double mean = sums[c] / static_cast<double>(counts[c]);
        if (!any_other || mean < b) b = mean;
        any_other = true;
      }
      const double m = std::max(a, b);
      scores[i] = m > 0 ? (b - a) / m : 0.0;
    }
  });
  double total = 0.0;
  for (double s : scores) total += s;
  return total / static_cast<double>(n);
}

}  // namespace

std::pair<Labels, double> kmeans_pass(std::span<const Point3> points, std::size_t k) {
  const std::size_t n = points.size();
  require(k <= n, "kmeans_pass: more clusters than points");
  const std::vector<Direction> dirs = directions_of(points);
  std::vector<Vec3> units;
  units.reserve(n);
  for (const Direction& d : dirs) units.push_back(unit_form(d.v));

  // Initial centres are spread evenly over item order and taken as they are.
  std::vector<Direction> centres;
  centres.reserve(k);
  for (std::size_t i = 0; i < k; ++i) centres.push_back(dirs[i * n / k]);

  Labels labels(n, 0);
  Labels next(n, 0);
  for (std::size_t updates = 0;;) {
    parallel::for_blocks(n, 64, n * std::max<std::size_t>(k, 1), [&](std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) next[j] = nearest_centre(dirs[j], centres);
    });
    if (next == labels) break;
    labels.swap(next);
    std::vector<Vec3> sums(k);
    std::vector<std::size_t> members(k, 0);
    for (std::size_t j = 0; j < n; ++j) {
      sums[labels[j]] += units[j];
      ++members[labels[j]];
    }
    for (std::size_t c = 0; c < k; ++c) {
      if (members[c] > 0) centres[c] = direction_of(unit_form(sums[c]));
    }
    if (++updates == kMaxUpdates) break;
  }
  const double score = silhouette(dirs, labels, k);
  return {std::move(labels), score};
}

std::vector<GlobCluster> build_globs(std::span<const Point3> points, std::span<const std::string> ids,
                                     std::span<const std::size_t> labels, std::size_t k) {
  require(ids.size() == points.size() && labels.size() == points.size(),
          "build_globs: points, ids and labels differ in length");
  // Items grouped by label, ascending within each: the work follows the items, not k.
  std::vector<std::size_t> order;
  order.reserve(points.size());
  for (std::size_t j = 0; j < points.size(); ++j) {
    if (labels[j] < k) order.push_back(j);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return labels[a] < labels[b]; });

  std::vector<GlobCluster> globs;
  for (std::size_t start = 0; start < order.size();) {
    const std::size_t label = labels[order[start]];
    std::size_t end = start;
    while (end < order.size() && labels[order[end]] == label) ++end;
    const std::span<const std::size_t> members(order.data() + start, end - start);

    Vec3 sum;
    for (std::size_t j : members) sum += unit_form(direction_of(Vec3(points[j])).v);
    const Direction centre = direction_of(unit_form(sum));
    GlobCluster glob;
    glob.id = label;
    glob.centroid = centre.v.array();
    glob.member_ids.reserve(members.size());
    for (std::size_t j : members) {
      const double a = angle(direction_of(Vec3(points[j])), centre);
      if (a > glob.radius) glob.radius = a;  // a NaN angle never widens the radius
      glob.member_ids.push_back(ids[j]);
    }
    globs.push_back(std::move(glob));
    start = end;
  }
  return globs;
}

std::vector<GlobCluster> detect_globs(std::span<const Point3> points, std::span<const std::string> ids,
                                      std::optional<std::size_t> k, std::size_t max_k) {
  const std::size_t n = points.size();
  const std::size_t upper = std::min(n, std::max<std::size_t>(max_k, 2));
  if (k) {
    // Below two points the clamp's bounds cross; the count of points wins.
    const std::size_t chosen = std::min(std::max<std::size_t>(*k, 2), upper);
    const Labels labels = kmeans_pass(points, chosen).first;
    return build_globs(points, ids, labels, chosen);
  }
  double best_score = -std::numeric_limits<double>::infinity();
  Labels best_labels(n, 0);
  std::size_t best_k = 2;
  for (std::size_t candidate = 2; candidate <= upper; ++candidate) {
    auto [labels, score] = kmeans_pass(points, candidate);
    if (score > best_score) {
      best_score = score;
      best_labels = std::move(labels);
      best_k = candidate;
    }
  }
  return build_globs(points, ids, best_labels, best_k);
}

// ---- local manifold ----

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

constexpr int kMaxRotations = 50;
// An off-diagonal entry is negligible against its own two diagonal entries. A bound of absolute
// size would end at once on a neighbourhood only 1e-8 across, whose entries are near 1e-16; one
// relative to the largest entry would end while two spreads far below the largest are still
// mixed, and the normal would lie anywhere in their plane.
constexpr double kOffDiagonalTolerance = 1e-15;
constexpr double kEqualDiagonal = 1e-30;

bool negligible(const Matrix3& a, std::size_t p, std::size_t q) {
  return std::abs(a[p][q]) <= kOffDiagonalTolerance * std::sqrt(std::abs(a[p][p])) * std::sqrt(std::abs(a[q][q]));
}

// Column p <- c·(column p) + s·(column q), column q <- c·(column q) − s·(column p).
void rotate_columns(Matrix3& m, std::size_t p, std::size_t q, double c, double s) {
  for (auto& row : m) {
    const double mp = row[p];
    const double mq = row[q];
    row[p] = c * mp + s * mq;
    row[q] = c * mq - s * mp;
  }
}

void rotate_rows(Matrix3& m, std::size_t p, std::size_t q, double c, double s) {
  for (std::size_t j = 0; j < 3; ++j) {
    const double mp = m[p][j];
    const double mq = m[q][j];
    m[p][j] = c * mp + s * mq;
    m[q][j] = c * mq - s * mp;
  }
}

// Classical Jacobi: A becomes diagonal (the eigenvalues), V's columns the eigenvectors.
void jacobi(Matrix3& a, Matrix3& v) {
  v = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  constexpr std::array<std::pair<std::size_t, std::size_t>, 3> kPairs{{{0, 1}, {0, 2}, {1, 2}}};
  for (int rotation = 0; rotation < kMaxRotations; ++rotation) {
    // The largest entry that is not yet negligible; none left ends the rotations.
    std::optional<std::pair<std::size_t, std::size_t>> pivot;
    for (auto [i, j] : kPairs) {
      if (negligible(a, i, j)) continue;
      if (!pivot || std::abs(a[i][j]) > std::abs(a[pivot->first][pivot->second])) pivot.emplace(i, j);
    }
    if (!pivot) return;
    const auto [p, q] = *pivot;
    const double diff = a[p][p] - a[q][q];
    const double theta = std::abs(diff) < kEqualDiagonal ? core::kPi / 4 : 0.5 * std::atan(2 * a[p][q] / diff);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    rotate_columns(a, p, q, c, s);
    rotate_rows(a, p, q, c, s);
    a[p][q] = 0.0;
    a[q][p] = 0.0;
    rotate_columns(v, p, q, c, s);
  }
}

// The mean of the points, finite while they are.
Vec3 mean_of(std::span<const Point3> points) {
  const std::vector<double> mean =
      core::finite_mean(points.size(), 3, [&](std::size_t i) -> const Point3& { return points[i]; });
  return {mean[0], mean[1], mean[2]};
}

// (1/N)·Σ (p − mean)(p − mean)ᵀ in point order; no points give zeros.
Matrix3 covariance(std::span<const Point3> points, const Vec3& mean) {
  Matrix3 cov{};
  for (const Point3& p : points) {
    const Vec3 d = Vec3(p) - mean;
    const std::array<double, 3> e = d.array();
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) cov[i][j] += e[i] * e[j];
    }
  }
  if (!points.empty()) {
    const double count = static_cast<double>(points.size());
    for (auto& row : cov) {
      for (double& x : row) x /= count;
    }
  }
  return cov;
}

bool all_finite(const Matrix3& m) {
  for (const auto& row : m) {
    for (double x : row) {
      if (!std::isfinite(x)) return false;
    }
  }
  return true;
}

// The largest coordinate magnitude among the points; NaN when any coordinate is NaN.
double largest_coordinate(std::span<const Point3> points) {
  double largest = 0;
  for (const Point3& p : points) {
    for (double x : p) {
      const double magnitude = std::abs(x);
      if (std::isnan(magnitude)) return magnitude;
      largest = std::max(largest, magnitude);
    }
  }
  return largest;
}

// The larger of two magnitudes; NaN when either is.
double larger(double a, double b) { return std::isnan(a) || a > b ? a : b; }

// p · 2^-e, coordinate by coordinate.
Point3 prescaled(const Point3& p, int e) {
  return {std::scalbn(p[0], -e), std::scalbn(p[1], -e), std::scalbn(p[2], -e)};
}

std::vector<Point3> prescaled(std::span<const Point3> points, int e) {
  std::vector<Point3> out;
  out.reserve(points.size());
  for (const Point3& p : points) out.push_back(prescaled(p, e));
  return out;
}

}  // namespace

LocalManifold fit_manifold(std::span<const Point3> points) {
  LocalManifold out;
  const Vec3 mean = mean_of(points);
  Matrix3 cov = covariance(points, mean);
  if (!all_finite(cov)) {
    // Spreads beyond the square root of the largest double overflow the products. The points
    // again at a power-of-two scale give the covariance at that scale exactly, and neither the
    // normal nor the variance ratio depends on the scale.
    const int e = core::prescale_exponent(largest_coordinate(points));
    if (e != 0) {
      const std::vector<Point3> scaled = prescaled(points, e);
      cov = covariance(scaled, mean_of(scaled));
    }
  }

  Matrix3 vectors{};
  jacobi(cov, vectors);
  std::array<std::size_t, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return total_greater(cov[x][x], cov[y][y]); });
  const double l1 = cov[order[0]][order[0]];
  const double l2 = cov[order[1]][order[1]];
  const double l3 = cov[order[2]][order[2]];

  out.centroid = mean.array();
  for (std::size_t r = 0; r < 3; ++r) out.normal[r] = vectors[r][order[2]];
  const double total = l1 + l2 + l3;
  out.variance_ratio = total > 0 ? (l1 + l2) / total : 1.0;
  return out;
}

LocalManifold local_manifold(const Point3& query, std::span<const Point3> points, std::size_t neighborhood_k) {
  const std::size_t take = std::min(std::max<std::size_t>(neighborhood_k, 3), points.size());
  const Vec3 q(query);
  // Scored by negated distance, so the best hits are the nearest, equal distances in item
  // order: the first `take` of a stable sort by distance.
  std::vector<ScoredHit> by_distance;
  by_distance.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) by_distance.emplace_back(i, -core::norm(q - Vec3(points[i])));
  const bool held = std::all_of(by_distance.begin(), by_distance.end(),
                                [](const ScoredHit& hit) { return std::isfinite(hit.second); });
  if (!held) {
    // Distances beyond the largest double are infinite. All of them again at one power-of-two
    // scale keep their order, which is all the neighbourhood needs.
    const int e = core::prescale_exponent(larger(largest_coordinate({&query, 1}), largest_coordinate(points)));
    if (e != 0) {
      const Vec3 scaled_query(prescaled(query, e));
      for (std::size_t i = 0; i < points.size(); ++i) {
        by_distance[i].second = -core::norm(scaled_query - Vec3(prescaled(points[i], e)));
      }
    }
  }
  keep_best_hits(by_distance, take);
  std::vector<Point3> neighbours;
  neighbours.reserve(take);
  for (std::size_t i = 0; i < take; ++i) neighbours.push_back(points[by_distance[i].first]);
  return fit_manifold(neighbours);
}

}  // namespace zelvorin::pipeline::query
