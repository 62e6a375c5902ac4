#include "embed/pca.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/constants.hpp"
#include "embed/random_projection.hpp"
#include "support/contract.hpp"

// The Gram kernel is compiled twice, for plain x86-64 and for AVX, and the loader picks one.
// Without FMA both clones round every product and sum alike, so the result is the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZELVORIN_SIMD_CLONES __attribute__((target_clones("avx", "default")))
#else
#define ZELVORIN_SIMD_CLONES
#endif

namespace zelvorin::embed {

using core::kNearZero;

namespace {

constexpr std::uint64_t kStartSeed = 0xdeadbeef;
constexpr int kMaxIterations = 200;
constexpr double kConvergence = 1e-10;

double dot(const double* a, const double* b, std::size_t n) {
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Checks shared by both fits, in order: empty input, dimension below 3, ragged rows.
std::expected<std::size_t, ProjectionError> check_embeddings(std::span<const std::vector<double>> embeddings) {
  if (embeddings.empty()) return std::unexpected(ProjectionError::empty_input());
  std::size_t d = embeddings[0].size();
  if (d < 3) return std::unexpected(ProjectionError::dimension_too_low(d, 3));
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    if (embeddings[i].size() != d) {
      return std::unexpected(ProjectionError::inconsistent_dimension(i, d, embeddings[i].size()));
    }
  }
  return d;
}

// Unit-normalised rows as one flat row-major buffer.
std::vector<double> unit_rows(std::span<const std::vector<double>> embeddings, std::size_t d) {
  std::vector<double> rows(embeddings.size() * d);
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    l2_normalize_into(embeddings[i], std::span<double>(rows).subspan(i * d, d));
  }
  return rows;
}

// Mean squared row length, rows in order, each row's squares in element order.
double mean_squared_length(const std::vector<double>& rows, std::size_t n, std::size_t d) {
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += dot(&rows[i * d], &rows[i * d], d);
  return sum / static_cast<double>(n);
}

// w = Yᵀ (Y v): s_i = y_i · v, then Σ s_i y_i accumulated row by row into a zero vector.
void apply_by_rows(std::span<const double> rows, std::size_t n, std::size_t d, const std::vector<double>& v,
                   std::vector<double>& s, std::vector<double>& w) {
  for (std::size_t i = 0; i < n; ++i) s[i] = dot(&rows[i * d], v.data(), d);
  std::fill(w.begin(), w.end(), 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* y = &rows[i * d];
    double si = s[i];
    for (std::size_t j = 0; j < d; ++j) w[j] += si * y[j];
  }
}

// w = C v with C = Yᵀ Y formed once.
void apply_by_gram(const std::vector<double>& gram, std::size_t d, const std::vector<double>& v,
                   std::vector<double>& w) {
  for (std::size_t a = 0; a < d; ++a) w[a] = dot(&gram[a * d], v.data(), d);
}

template <class Apply>
projection::TopAxes iterate_top3(std::size_t n, std::size_t d, Apply&& apply) {
  projection::TopAxes out;
  SplitMix64 rng(kStartSeed);
  std::vector<double> w(d);
  for (std::size_t k = 0; k < 3; ++k) {
    std::vector<double> v = gaussian_vector(rng, d);
    double start_norm = l2_norm(v);
    if (start_norm > kNearZero) {
      for (double& x : v) x /= start_norm;
    }
    double lambda = 0;
    for (int iteration = 1; iteration <= kMaxIterations; ++iteration) {
      apply(v, w);
      // Keep the iterate orthogonal to the axes already found; the rows are never deflated.
      for (std::size_t u = 0; u < k; ++u) {
        const std::vector<double>& axis = out.axes[u];
        double p = dot(w.data(), axis.data(), d);
        for (std::size_t j = 0; j < d; ++j) w[j] -= p * axis[j];
      }
      double len = l2_norm(w);
      if (len > kNearZero) {
        for (double& x : w) x /= len;
      }
      if (len < kNearZero) break;  // the axis stays v with the eigenvalue as it stood
      double c = std::fabs(dot(w.data(), v.data(), d));
      lambda = len / static_cast<double>(n);
      std::swap(v, w);  // v is now the new iterate
      // fmax: a NaN cosine counts as converged rather than looping on garbage.
      if (std::fmax(1.0 - c, 0.0) < kConvergence) break;
    }
    out.axes[k] = std::move(v);
    out.eigenvalues[k] = lambda;
  }
  return out;
}

// Accumulates the MR × NR block of Yᵀ Y at (a0, b0) over rows [k0, k1), continuing from the
// values already in C: each entry is summed over the rows strictly in order.
using V4 = double __attribute__((vector_size(32)));
constexpr std::size_t kMR = 4;
constexpr std::size_t kNR = 8;
constexpr std::size_t kPanelRows = 64;

ZELVORIN_SIMD_CLONES
void gram_panel(const double* rows, std::size_t d, std::size_t k0, std::size_t k1, double* gram) {
  std::size_t full_a = d / kMR * kMR;
  std::size_t full_b = d / kNR * kNR;
  for (std::size_t a0 = 0; a0 < full_a; a0 += kMR) {
    // Only blocks that reach the upper triangle; the lower one is mirrored afterwards.
    for (std::size_t b0 = a0 / kNR * kNR; b0 < full_b; b0 += kNR) {
      V4 acc[kMR][2];
      for (std::size_t p = 0; p < kMR; ++p) {
        std::memcpy(&acc[p][0], gram + (a0 + p) * d + b0, sizeof(V4));
        std::memcpy(&acc[p][1], gram + (a0 + p) * d + b0 + 4, sizeof(V4));
      }
      for (std::size_t k = k0; k < k1; ++k) {
        const double* y = rows + k * d;
        V4 lo, hi;
        std::memcpy(&lo, y + b0, sizeof(V4));
        std::memcpy(&hi, y + b0 + 4, sizeof(V4));
        for (std::size_t p = 0; p < kMR; ++p) {
          double s = y[a0 + p];
          V4 sv = {s, s, s, s};
          acc[p][0] += sv * lo;
          acc[p][1] += sv * hi;
        }
      }
      for (std::size_t p = 0; p < kMR; ++p) {
        std::memcpy(gram + (a0 + p) * d + b0, &acc[p][0], sizeof(V4));
        std::memcpy(gram + (a0 + p) * d + b0 + 4, &acc[p][1], sizeof(V4));
      }
    }
  }
  // Edges the blocks do not cover: rows a past full_a, and columns b past full_b.
  for (std::size_t a = 0; a < d; ++a) {
    std::size_t b_start = a < full_a ? std::max(full_b, a) : a;
    for (std::size_t b = b_start; b < d; ++b) {
      double acc = gram[a * d + b];
      for (std::size_t k = k0; k < k1; ++k) acc += rows[k * d + a] * rows[k * d + b];
      gram[a * d + b] = acc;
    }
  }
}

}  // namespace

namespace projection {
namespace detail {

Route choose_route(std::size_t n, std::size_t d) {
  // Gram: n·d²/2 to form C, then d² per iteration; rows: 2·n·d per iteration.
  double nn = static_cast<double>(n);
  double dd = static_cast<double>(d);
  double iterations = 3.0 * kMaxIterations;
  return nn * dd * dd / 2 + iterations * dd * dd <= iterations * 2 * nn * dd ? Route::Gram : Route::Rows;
}

std::vector<double> gram_matrix(std::span<const double> rows, std::size_t dim) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  std::vector<double> gram(dim * dim, 0.0);
  // Row panels small enough to stay in cache while every block of C passes over them.
  for (std::size_t k0 = 0; k0 < n; k0 += kPanelRows) {
    gram_panel(rows.data(), dim, k0, std::min(n, k0 + kPanelRows), gram.data());
  }
  for (std::size_t a = 0; a < dim; ++a) {
    for (std::size_t b = 0; b < a; ++b) gram[a * dim + b] = gram[b * dim + a];
  }
  return gram;
}

TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim, Route route) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  if (route == Route::Gram) {
    std::vector<double> gram = gram_matrix(rows, dim);
    return iterate_top3(n, dim, [&](const std::vector<double>& v, std::vector<double>& w) {
      apply_by_gram(gram, dim, v, w);
    });
  }
  std::vector<double> s(n);
  return iterate_top3(n, dim, [&](const std::vector<double>& v, std::vector<double>& w) {
    apply_by_rows(rows, n, dim, v, s, w);
  });
}

}  // namespace detail

// Each iteration needs w = Σ_i (y_i · v) y_i = (Yᵀ Y) v. When the rows outnumber the
// dimensions enough, forming Yᵀ Y once (each entry summed over the rows in order, the same on
// every machine) and applying it costs far less than two passes over all rows per iteration;
// the result matches the row-by-row form up to rounding.
TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  return detail::power_iteration_top3(rows, dim, detail::choose_route(rows.size() / dim, dim));
}

}  // namespace projection

std::expected<PcaProjection, ProjectionError> PcaProjection::fit(std::span<const std::vector<double>> embeddings,
                                                                 RadialStrategy radial) {
  auto checked = check_embeddings(embeddings);
  if (!checked) return std::unexpected(checked.error());
  std::size_t d = *checked;
  std::size_t n = embeddings.size();

  // The unit rows are centred in place: one n × d buffer serves both.
  std::vector<double> rows = unit_rows(embeddings, d);
  std::vector<double> mean(d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) mean[j] += rows[i * d + j];
  }
  for (double& m : mean) m /= static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) rows[i * d + j] -= mean[j];
  }

  projection::TopAxes top = projection::power_iteration_top3(rows, d);

  PcaProjection out;
  out.radial_ = radial;
  out.axes_ = std::move(top.axes);
  out.mean_ = std::move(mean);
  out.dimensionality_ = d;
  out.eigenvalues_ = top.eigenvalues;
  out.total_variance_ = mean_squared_length(rows, n, d);
  return out;
}

std::expected<PcaProjection, ProjectionError> PcaProjection::fit_weighted(
    std::span<const std::vector<double>> embeddings, std::span<const double> weights, RadialStrategy radial) {
  std::size_t n = embeddings.size();
  if (weights.size() != n) return std::unexpected(ProjectionError::auxiliary_length_mismatch(n, weights.size()));
  auto checked = check_embeddings(embeddings);
  if (!checked) return std::unexpected(checked.error());
  std::size_t d = *checked;

  std::vector<double> w(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = std::fmax(weights[i], 0.0);  // negative and NaN weights count as 0
    total += w[i];
  }
  if (total < kNearZero) return fit(embeddings, radial);

  std::vector<double> rows = unit_rows(embeddings, d);
  std::vector<double> mean(d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) mean[j] += w[i] * rows[i * d + j];
  }
  for (double& m : mean) m /= total;
  for (std::size_t i = 0; i < n; ++i) {
    double scale = std::sqrt(w[i]);
    for (std::size_t j = 0; j < d; ++j) rows[i * d + j] = (rows[i * d + j] - mean[j]) * scale;
  }

  projection::TopAxes top = projection::power_iteration_top3(rows, d);

  PcaProjection out;
  out.radial_ = radial;
  out.axes_ = std::move(top.axes);
  out.mean_ = std::move(mean);
  out.dimensionality_ = d;
  out.eigenvalues_ = top.eigenvalues;
  // Divided by n, not by the weight total: the eigenvalues are divided by n too.
  out.total_variance_ = mean_squared_length(rows, n, d);
  return out;
}

PcaProjection::AxisCoordinates PcaProjection::axis_coordinates(std::span<const double> x, double norm) const {
  // A near-zero embedding counts as the zero vector here, so it lands at -mean.
  double a = norm >= kNearZero ? 1.0 / norm : 0.0;
  AxisCoordinates out;
  out.c = {-0.0, -0.0, -0.0};
  double e = -0.0;
  for (std::size_t i = 0; i < dimensionality_; ++i) {
    double g = x[i] * a - mean_[i];
    out.c[0] += axes_[0][i] * g;
    out.c[1] += axes_[1][i] * g;
    out.c[2] += axes_[2][i] * g;
    e += g * g;
  }
  double captured = -0.0;
  for (double ck : out.c) captured += ck * ck;
  out.residual = std::fmax(e - captured, 0.0);
  return out;
}

double PcaProjection::certainty(std::span<const double> x, double norm, double residual) const {
  // Unlike the coordinates, a near-zero embedding counts as the unit vector on the first axis.
  double o = -0.0;
  for (std::size_t i = 0; i < dimensionality_; ++i) {
    double unit = norm >= kNearZero ? x[i] / norm : (i == 0 ? 1.0 : 0.0);
    double diff = unit - mean_[i];
    o += diff * diff;
  }
  if (o < kNearZero) return 0.0;
  return std::clamp(1.0 - residual / o, 0.0, 1.0);
}

core::SphericalPoint PcaProjection::position(const std::array<double, 3>& c, double norm) const {
  if (volumetric_) return place_volumetric(c);
  return place(c, radius_from(radial_, norm));
}

core::SphericalPoint PcaProjection::project(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  double m = l2_norm(embedding);
  return position(axis_coordinates(embedding, m).c, m);
}

core::ProjectedPoint PcaProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  double m = l2_norm(embedding);
  AxisCoordinates coords = axis_coordinates(embedding, m);
  core::ProjectedPoint out;
  out.position = position(coords.c, m);
  out.certainty = certainty(embedding, m, coords.residual);
  out.intensity = m;
  out.projection_magnitude = projection_magnitude(coords.c);
  return out;
}

double PcaProjection::explained_variance_ratio() const {
  if (total_variance_ < kNearZero) return 1.0;
  double explained = eigenvalues_[0] + eigenvalues_[1] + eigenvalues_[2];
  return std::clamp(explained / total_variance_, 0.0, 1.0);
}

}  // namespace zelvorin::embed
