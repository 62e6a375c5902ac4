#include "embed/laplacian.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/constants.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/linalg/power_iteration.hpp"
#include "embed/random_projection.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"
#include "support/rng.hpp"
#include "support/top_k.hpp"

namespace zelvorin::embed {

using core::kNearZero;

using linalg::dot;

namespace {

constexpr std::uint64_t kSolverSeed = 0xc0ffeecafe00;
constexpr int kMaxIterations = 400;
constexpr double kConverged = 1e-10;
constexpr double kDegreeFloor = 1e-6;
constexpr double kSimilarityFloor = 1e-6;
constexpr double kNegligibleEigenvalue = 1e-10;
constexpr std::size_t kMinEmbeddings = 4;

std::size_t intersection_size(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  std::size_t count = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++count;
      ++i;
      ++j;
    }
  }
  return count;
}

// |A ∩ B| / |A ∪ B| from the sizes; two empty sets share nothing, so 0 rather than 0/0.
double overlap_ratio(std::size_t common, std::size_t a, std::size_t b) {
  if (a == 0 && b == 0) return 0.0;
  return static_cast<double>(common) / static_cast<double>(a + b - common);
}

// The active sets as rows of bits, for counting intersections with word-wise AND when that is
// cheaper than merging the sorted lists. Both count the same integers, so similarities agree.
class ActiveBits {
 public:
  // Nothing when the bit rows would cost more than the merges they replace.
  static std::optional<ActiveBits> build(const std::vector<std::vector<std::size_t>>& sets) {
    std::size_t span = 0, entries = 0;
    for (const auto& set : sets) {
      if (!set.empty()) span = std::max(span, set.back() + 1);
      entries += set.size();
    }
    const std::size_t words = (span + 63) / 64;
    const std::size_t n = sets.size();
    if (n == 0 || words == 0 || words > std::max<std::size_t>(entries / n, 1) || words > kMaxBitWords / n) {
      return std::nullopt;
    }
    ActiveBits bits(n, words);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t dim : sets[i]) bits.rows_[i * words + dim / 64] |= std::uint64_t{1} << (dim % 64);
    }
    return bits;
  }

  std::size_t common(std::size_t i, std::size_t j) const {
    const std::uint64_t* a = rows_.data() + i * words_;
    const std::uint64_t* b = rows_.data() + j * words_;
    std::size_t count = 0;
    for (std::size_t w = 0; w < words_; ++w) count += static_cast<std::size_t>(std::popcount(a[w] & b[w]));
    return count;
  }

 private:
  // At most 32 MiB of bit rows.
  static constexpr std::size_t kMaxBitWords = std::size_t{1} << 22;

  ActiveBits(std::size_t n, std::size_t words) : words_(words), rows_(n * words, 0) {}

  std::size_t words_;
  std::vector<std::uint64_t> rows_;
};

// One candidate neighbour. Ordered by similarity (IEEE total order), then by index, so that
// among equal similarities the higher index ranks higher.
struct Candidate {
  double similarity;
  std::size_t index;
};

bool ranks_below(const Candidate& a, const Candidate& b) {
  if (total_less(a.similarity, b.similarity)) return true;
  if (total_less(b.similarity, a.similarity)) return false;
  return a.index < b.index;
}

// Each row keeps its k best candidates: higher similarity first, then the higher index.
struct RanksAbove {
  bool operator()(const Candidate& a, const Candidate& b) const { return ranks_below(b, a); }
};
using BestK = TopK<Candidate, RanksAbove>;

struct Edge {
  std::size_t a;  // a < b
  std::size_t b;
  double weight;
};

// Symmetric sparse matrix in compressed rows, columns ascending within each row.
struct SparseSymmetric {
  std::vector<std::size_t> row_start;
  std::vector<std::size_t> column;
  std::vector<double> value;

  // Each entry is summed over its row's columns in ascending order from negative zero, as a
  // dense row would be: the zeros skipped here change no sum (at most the sign of a zero one).
  void multiply(std::span<const double> v, std::span<double> out) const {
    const std::size_t n = row_start.size() - 1;
    parallel::for_blocks(n, 64, value.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        double sum = -0.0;
        for (std::size_t e = row_start[i]; e < row_start[i + 1]; ++e) sum += value[e] * v[column[e]];
        out[i] = sum;
      }
    });
  }
};

// The undirected edges of the k-nearest-neighbour graph, sorted by (a, b), each stored once.
// Every row offers its candidates to its own list in ascending order of the other index, so
// rows run in parallel; each pair's similarity is computed by both of its rows, alike.
std::vector<Edge> neighbour_edges(const std::vector<std::vector<std::size_t>>& sets, std::size_t k) {
  const std::size_t n = sets.size();
  std::vector<BestK> best(n, BestK(k));
  const std::optional<ActiveBits> bits = ActiveBits::build(sets);
  parallel::for_blocks(n, 8, n * n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i || (sets[i].empty() && sets[j].empty())) continue;
        const std::size_t common = bits ? bits->common(i, j) : intersection_size(sets[i], sets[j]);
        const double s = overlap_ratio(common, sets[i].size(), sets[j].size());
        if (!(s > 0)) continue;
        best[i].offer({s, j});
      }
    }
  });
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < n; ++i) {
    for (const Candidate& c : best[i].kept()) {
      edges.push_back({std::min(i, c.index), std::max(i, c.index), c.similarity});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  // Both sides of an edge computed the same similarity, so either copy may stay.
  edges.erase(std::unique(edges.begin(), edges.end(),
                          [](const Edge& x, const Edge& y) { return x.a == y.a && x.b == y.b; }),
              edges.end());
  return edges;
}

// Every embedding's active dimensions, rows side by side.
std::vector<std::vector<std::size_t>> active_sets_of(std::span<const std::vector<double>> embeddings, double threshold) {
  const std::size_t n = embeddings.size();
  std::vector<std::vector<std::size_t>> out(n);
  parallel::for_blocks(n, 16, n * embeddings[0].size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = laplacian::active_dims(embeddings[i], threshold);
  });
  return out;
}

// The weighted adjacency W of n rows from their edges. Rows list their neighbours ascending:
// edges come sorted by (a, b), so every row receives its lower neighbours first, then its
// higher ones, each in ascending order.
SparseSymmetric adjacency(const std::vector<Edge>& edges, std::size_t n) {
  std::vector<std::size_t> count(n, 0);
  for (const Edge& e : edges) {
    ++count[e.a];
    ++count[e.b];
  }
  SparseSymmetric s;
  s.row_start.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) s.row_start[i + 1] = s.row_start[i] + count[i];
  s.column.resize(s.row_start[n]);
  s.value.resize(s.row_start[n]);
  std::vector<std::size_t> fill(s.row_start.begin(), s.row_start.end() - 1);
  for (const Edge& e : edges) {
    s.column[fill[e.a]] = e.b;
    s.value[fill[e.a]++] = e.weight;
    s.column[fill[e.b]] = e.a;
    s.value[fill[e.b]++] = e.weight;
  }
  return s;
}

// Each row's degree, summed over its neighbours in ascending order so refits repeat exactly,
// and raised to kDegreeFloor where smaller (an isolated row, or NaN).
std::vector<double> floored_degrees(const SparseSymmetric& w) {
  const std::size_t n = w.row_start.size() - 1;
  std::vector<double> degrees(n);
  parallel::for_blocks(n, 64, w.value.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      double deg = 0.0;
      for (std::size_t e = w.row_start[i]; e < w.row_start[i + 1]; ++e) deg += w.value[e];
      degrees[i] = deg > kDegreeFloor ? deg : kDegreeFloor;  // NaN falls to the floor
    }
  });
  return degrees;
}

// W becomes S = D^(-1/2) W D^(-1/2). Each cell is weight · h(lower end) · h(higher end),
// multiplied in that order, so the two cells of an edge hold the same value and S is exactly
// symmetric; rows are independent.
void normalise_affinity(SparseSymmetric& w, std::span<const double> degrees) {
  const std::size_t n = degrees.size();
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = 1.0 / std::sqrt(degrees[i]);
  parallel::for_blocks(n, 64, w.value.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t e = w.row_start[i]; e < w.row_start[i + 1]; ++e) {
        const std::size_t j = w.column[e];
        w.value[e] = w.value[e] * h[std::min(i, j)] * h[std::max(i, j)];
      }
    }
  });
}

// The three leading eigenpairs of S besides the trivial one (√degrees, normalised), largest
// eigenvalue first. Power iteration converges to the largest magnitude left, so an eigenvalue
// may be negative. The trivial eigenvector is removed from the start vectors as well as from
// every iterate.
linalg::TopEigenpairs leading_axes(const SparseSymmetric& s, std::span<const double> degrees) {
  const std::size_t n = degrees.size();
  double degree_sum = 0.0;
  for (double deg : degrees) degree_sum += deg;
  const double root_sum = std::sqrt(degree_sum);
  std::vector<double> trivial(n);
  for (std::size_t i = 0; i < n; ++i) trivial[i] = std::sqrt(degrees[i]) / root_sum;

  SplitMix64 rng(kSolverSeed);
  linalg::PowerIterationSettings settings;
  settings.max_iterations = kMaxIterations;
  settings.tolerance = kConverged;
  settings.always_removed = trivial;
  settings.deflate_start = true;
  linalg::TopEigenpairs pairs = linalg::top3_by_power_iteration(
      [&](std::span<const double> v, std::span<double> out) { s.multiply(v, out); },
      [&] { return gaussian_vector(rng, n); }, settings);

  std::array<std::size_t, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_greater(pairs.values[a], pairs.values[b]); });
  linalg::TopEigenpairs sorted;
  for (std::size_t k = 0; k < 3; ++k) {
    sorted.values[k] = pairs.values[order[k]];
    sorted.vectors[k] = std::move(pairs.vectors[order[k]]);
  }
  return sorted;
}

}  // namespace

namespace laplacian {

std::vector<std::size_t> active_dims(std::span<const double> embedding, double threshold) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    if (std::abs(embedding[i]) > threshold) out.push_back(i);
  }
  return out;
}

double jaccard(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  return overlap_ratio(intersection_size(a, b), a.size(), b.size());
}

// The query's dimensions as a row of bits, looked up once per training entry: the same integer
// counts as merging the two lists, without the merge's unpredictable branches.
std::vector<double> jaccard_similarities(std::span<const std::size_t> a,
                                         std::span<const std::vector<std::size_t>> training) {
  const std::size_t span = a.empty() ? 0 : a.back() + 1;
  std::vector<std::uint64_t> query((span + 63) / 64, 0);
  for (std::size_t dim : a) query[dim / 64] |= std::uint64_t{1} << (dim % 64);
  std::vector<double> out;
  out.reserve(training.size());
  for (const auto& b : training) {
    std::size_t common = 0;
    for (std::size_t dim : b) {
      if (dim < span) common += static_cast<std::size_t>((query[dim / 64] >> (dim % 64)) & 1u);
    }
    out.push_back(overlap_ratio(common, a.size(), b.size()));
  }
  return out;
}

}  // namespace laplacian

std::expected<LaplacianEigenmap, ProjectionError> LaplacianEigenmap::fit(
    std::span<const std::vector<double>> embeddings, std::size_t k_neighbors, double active_threshold,
    RadialStrategy radial) {
  const std::size_t n = embeddings.size();
  if (n < kMinEmbeddings) return std::unexpected(ProjectionError::too_few_embeddings(n, kMinEmbeddings));
  const std::size_t d = embeddings[0].size();
  if (d == 0) return std::unexpected(ProjectionError::dimension_too_low(0, 1));
  const std::size_t k = std::max<std::size_t>(1, std::min(n - 1, k_neighbors));

  LaplacianEigenmap fitted;
  fitted.radial_ = radial;
  fitted.active_threshold_ = active_threshold;
  fitted.dimensionality_ = d;
  fitted.active_sets_ = active_sets_of(embeddings, active_threshold);
  SparseSymmetric affinity = adjacency(neighbour_edges(fitted.active_sets_, k), n);
  fitted.degrees_ = floored_degrees(affinity);
  normalise_affinity(affinity, fitted.degrees_);
  linalg::TopEigenpairs axes = leading_axes(affinity, fitted.degrees_);
  fitted.eigenvalues_ = axes.values;
  fitted.eigenvectors_ = std::move(axes.vectors);
  fitted.connectivity_ratio_ =
      (std::abs(fitted.eigenvalues_[0]) + std::abs(fitted.eigenvalues_[1]) + std::abs(fitted.eigenvalues_[2])) / 3.0;
  return fitted;
}

std::array<double, 3> LaplacianEigenmap::out_of_sample_coordinates(std::span<const double> embedding) const {
  const std::vector<std::size_t> active = laplacian::active_dims(embedding, active_threshold_);
  const std::vector<double> s = laplacian::jaccard_similarities(active, active_sets_);
  double total = 0.0;
  for (double x : s) total += x;
  const double inv_b = 1.0 / std::sqrt(std::max(total, kSimilarityFloor));
  std::array<double, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double lambda = eigenvalues_[k];
    if (std::abs(lambda) < kNegligibleEigenvalue) continue;
    const std::vector<double>& e = eigenvectors_[k];
    double sum = -0.0;
    for (std::size_t i = 0; i < s.size(); ++i) sum += inv_b * s[i] / std::sqrt(degrees_[i]) * e[i];
    out[k] = sum / lambda;
  }
  return out;
}

core::SphericalPoint LaplacianEigenmap::project(std::span<const double> embedding) const {
  return place(out_of_sample_coordinates(embedding), radius_from(radial_, linalg::l2_norm(embedding)));
}

core::ProjectedPoint LaplacianEigenmap::project_rich(std::span<const double> embedding) const {
  const std::array<double, 3> c = out_of_sample_coordinates(embedding);
  const double m = linalg::l2_norm(embedding);
  const double len = projection_magnitude(c);
  return {place(c, radius_from(radial_, m)), std::tanh(len), m, len};
}

}  // namespace zelvorin::embed
