#include "embed/pca.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/linalg/gram.hpp"
#include "embed/linalg/power_iteration.hpp"
#include "embed/random_projection.hpp"
#include "support/contract.hpp"
#include "support/parallel.hpp"
#include "support/rng.hpp"
#include "support/row_check.hpp"

namespace zelvorin::embed {

using core::kNearZero;

using linalg::dot;
using linalg::GramAccumulator;
using linalg::GramProducts;

namespace {

constexpr std::uint64_t kStartSeed = 0xdeadbeef;
constexpr int kMaxIterations = 200;
constexpr double kConvergence = 1e-10;
// Share of the total variance below which an axis's eigenvalue is rounding noise.
constexpr double kNoiseShare = 1e-6;
// The fits centre their rows chunk by chunk, each chunk one hand-over to the Gram matrix.
constexpr std::size_t kChunkRows = GramAccumulator::kChunkRows;

// Checks shared by both fits, in order: empty input, dimension below 3, ragged rows.
std::expected<std::size_t, ProjectionError> check_embeddings(std::span<const std::vector<double>> embeddings) {
  if (embeddings.empty()) return std::unexpected(ProjectionError::empty_input());
  std::size_t d = embeddings[0].size();
  if (d < 3) return std::unexpected(ProjectionError::dimension_too_low(d, 3));
  if (auto same = row_check::check_row_lengths(embeddings, d); !same) {
    return std::unexpected(ProjectionError::inconsistent_dimension(same.error()));
  }
  return d;
}

// Mean squared row length, rows in order, each row's squares in element order.
double mean_squared_length(std::span<const double> rows, std::size_t n, std::size_t d) {
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += dot({&rows[i * d], d}, {&rows[i * d], d});
  return sum / static_cast<double>(n);
}

// w = Yᵀ (Y v): s_i = y_i · v, then Σ s_i y_i accumulated row by row into a zero vector.
void apply_by_rows(std::span<const double> rows, std::size_t n, std::size_t d, std::span<const double> v,
                   std::vector<double>& s, std::span<double> w) {
  for (std::size_t i = 0; i < n; ++i) s[i] = dot({&rows[i * d], d}, v.first(d));
  std::fill(w.begin(), w.end(), 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* y = &rows[i * d];
    double si = s[i];
    for (std::size_t j = 0; j < d; ++j) w[j] += si * y[j];
  }
}

// The rows' own power iteration: the image length over n is the eigenvalue, and a NaN
// agreement counts as converged rather than looping on garbage.
template <class Apply>
projection::TopAxes iterate_top3(std::size_t n, std::size_t d, Apply&& apply) {
  SplitMix64 rng(kStartSeed);
  linalg::PowerIterationSettings settings;
  settings.max_iterations = kMaxIterations;
  settings.tolerance = kConvergence;
  settings.estimate = linalg::EigenvalueEstimate::ImageLength;
  settings.image_divisor = static_cast<double>(n);
  settings.nan_stops = true;
  linalg::TopEigenpairs pairs = linalg::top3_by_power_iteration(
      std::forward<Apply>(apply), [&] { return gaussian_vector(rng, d); }, settings);
  return {std::move(pairs.vectors), pairs.values};
}

projection::TopAxes iterate_gram(const std::vector<double>& gram, std::size_t n, std::size_t d) {
  GramProducts products(gram, d);
  return iterate_top3(n, d, [&](std::span<const double> v, std::span<double> w) { products.multiply(v, w); });
}

// The Gram matrix sums the products in another order than the row-by-row passes. Where every
// axis carries real spread, that changes the result only by rounding; where the centred rows
// span fewer than three directions, the later axes are shaped by rounding alone, and another
// order gives unrelated directions. Those fits are redone row by row.
bool gram_axes_hold(const projection::TopAxes& top, double total_variance) {
  for (double lambda : top.eigenvalues) {
    if (!(lambda > kNoiseShare * total_variance)) return false;
  }
  return true;
}

// What both fits compute from the unit rows once the weights are settled.
struct Centred {
  std::vector<double> mean;
  projection::TopAxes top;
  double total_variance = 0;
};

// The unit rows x̂_i, their lengths taken once, and the mean μ = Σ w_i x̂_i / W (plain:
// Σ x̂_i / n), from which each centred row y_i = (x̂_i − μ) · sqrt(w_i) (plain: x̂_i − μ) is made
// again wherever a route needs it: the same operations give the same values.
class CentredRows {
 public:
  // `weights` is empty for the plain fit, else the clamped weights with their sum `total`.
  CentredRows(std::span<const std::vector<double>> embeddings, std::size_t d, std::span<const double> weights,
              double total)
      : embeddings_(embeddings), weights_(weights), d_(d), lengths_(embeddings.size()), mean_(d, 0.0) {
    take_mean(weighted() ? total : static_cast<double>(embeddings.size()));
  }

  std::size_t size() const { return embeddings_.size(); }
  std::size_t dim() const { return d_; }
  std::vector<double> release_mean() { return std::move(mean_); }

  // y_i into `row`, which has d values.
  void centre(std::size_t i, std::span<double> row) const {
    linalg::l2_normalize_with(embeddings_[i], lengths_[i], row);
    if (weighted()) {
      double scale = std::sqrt(weights_[i]);
      for (std::size_t j = 0; j < d_; ++j) row[j] = (row[j] - mean_[j]) * scale;
    } else {
      for (std::size_t j = 0; j < d_; ++j) row[j] -= mean_[j];
    }
  }

 private:
  bool weighted() const { return !weights_.empty(); }

  // Chunk by chunk: the rows are normalised side by side, then each column of the mean adds its
  // chunk's values in row order, columns side by side.
  void take_mean(double divisor) {
    const std::size_t n = size(), d = d_;
    const std::size_t chunk_rows = std::min(kChunkRows, n);
    std::vector<double> chunk(chunk_rows * d);
    for (std::size_t i0 = 0; i0 < n; i0 += kChunkRows) {
      const std::size_t count = std::min(kChunkRows, n - i0);
      parallel::for_blocks(count, 16, count * d * 3, [&](std::size_t begin, std::size_t end) {
        linalg::l2_norms(embeddings_, i0 + begin, i0 + end, &lengths_[i0 + begin]);
        for (std::size_t k = begin; k < end; ++k) {
          linalg::l2_normalize_with(embeddings_[i0 + k], lengths_[i0 + k], {&chunk[k * d], d});
        }
      });
      parallel::for_blocks(d, 16, count * d, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = 0; k < count; ++k) {
          const double* unit = &chunk[k * d];
          for (std::size_t j = begin; j < end; ++j) mean_[j] += weighted() ? weights_[i0 + k] * unit[j] : unit[j];
        }
      });
    }
    for (double& m : mean_) m /= divisor;
  }

  std::span<const std::vector<double>> embeddings_;
  std::span<const double> weights_;
  std::size_t d_;
  std::vector<core::RowLength> lengths_;  // each row's, reused wherever the row is normalised again
  std::vector<double> mean_;
};

// Row route: every centred row held at once, the power iteration over them, Σ |y_i|² / n.
void iterate_by_rows(const CentredRows& rows, Centred& out) {
  const std::size_t n = rows.size(), d = rows.dim();
  std::vector<double> centred(n * d);
  parallel::for_blocks(n, 16, n * d * 4, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rows.centre(i, std::span<double>(centred).subspan(i * d, d));
  });
  out.top = projection::detail::power_iteration_top3(centred, d, projection::detail::Route::Rows);
  out.total_variance = mean_squared_length(centred, n, d);
}

// Gram route: each chunk of centred rows is added to Yᵀ Y, so a well-spread corpus never holds an
// n × d copy; the rows' squared lengths go to their own slots and are summed in row order.
// Returns whether the axes hold; when they do not, the caller takes the row route instead.
bool iterate_by_gram(const CentredRows& rows, Centred& out) {
  const std::size_t n = rows.size(), d = rows.dim();
  const std::size_t chunk_rows = std::min(kChunkRows, n);
  std::vector<double> chunk(chunk_rows * d);
  GramAccumulator gram(d);
  std::vector<double> squares(chunk_rows);
  double squared = -0.0;
  for (std::size_t i0 = 0; i0 < n; i0 += kChunkRows) {
    const std::size_t count = std::min(kChunkRows, n - i0);
    parallel::for_blocks(count, 16, count * d * 4, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        std::span<double> row = std::span<double>(chunk).subspan(k * d, d);
        rows.centre(i0 + k, row);
        squares[k] = dot({row.data(), d}, {row.data(), d});
      }
    });
    for (std::size_t k = 0; k < count; ++k) squared += squares[k];
    gram.add_rows(chunk.data(), count);
  }
  out.top = iterate_gram(gram.finish(), n, d);
  // Divided by n also in the weighted fit, like the eigenvalues.
  out.total_variance = squared / static_cast<double>(n);
  return gram_axes_hold(out.top, out.total_variance);
}

// The mean of the unit rows, the three leading axes of the centred rows and Σ |y_i|² / n, by
// whichever route costs less.
Centred centre_and_iterate(std::span<const std::vector<double>> embeddings, std::size_t d,
                           std::span<const double> weights, double total) {
  CentredRows rows(embeddings, d, weights, total);
  Centred out;
  if (projection::detail::choose_route(rows.size(), d) == projection::detail::Route::Rows ||
      !iterate_by_gram(rows, out)) {
    iterate_by_rows(rows, out);
  }
  out.mean = rows.release_mean();
  return out;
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

TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim, Route route) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  if (route == Route::Gram) return iterate_gram(linalg::gram_matrix(rows, dim), n, dim);
  std::vector<double> s(n);
  return iterate_top3(n, dim, [&](std::span<const double> v, std::span<double> w) {
    apply_by_rows(rows, n, dim, v, s, w);
  });
}

}  // namespace detail

// Each iteration needs w = Σ_i (y_i · v) y_i = (Yᵀ Y) v. When the rows outnumber the
// dimensions enough, forming Yᵀ Y once (each entry summed over the rows in order, the same on
// every machine) and applying it costs far less than two passes over all rows per iteration;
// the result matches the row-by-row form up to rounding as long as every axis carries real
// spread, and is redone row by row when one does not.
TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  if (detail::choose_route(n, dim) == detail::Route::Rows) return detail::power_iteration_top3(rows, dim, detail::Route::Rows);
  TopAxes top = detail::power_iteration_top3(rows, dim, detail::Route::Gram);
  if (gram_axes_hold(top, mean_squared_length(rows, n, dim))) return top;
  return detail::power_iteration_top3(rows, dim, detail::Route::Rows);
}

}  // namespace projection

std::expected<PcaProjection, ProjectionError> PcaProjection::fit(std::span<const std::vector<double>> embeddings,
                                                                 RadialStrategy radial) {
  auto checked = check_embeddings(embeddings);
  if (!checked) return std::unexpected(checked.error());
  std::size_t d = *checked;
  Centred centred = centre_and_iterate(embeddings, d, {}, 0);
  return PcaProjection(radial, std::move(centred.top), std::move(centred.mean), d, centred.total_variance);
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
  // Weights that sum to nothing give the plain fit, on the rows already checked.
  Centred centred = total < kNearZero ? centre_and_iterate(embeddings, d, {}, 0)
                                      : centre_and_iterate(embeddings, d, w, total);
  return PcaProjection(radial, std::move(centred.top), std::move(centred.mean), d, centred.total_variance);
}

PcaProjection::PcaProjection(RadialStrategy radial, projection::TopAxes top, std::vector<double> mean,
                             std::size_t dimensionality, double total_variance)
    : radial_(radial),
      axes_(std::move(top.axes)),
      mean_(std::move(mean)),
      dimensionality_(dimensionality),
      eigenvalues_(top.eigenvalues),
      total_variance_(total_variance) {}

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

namespace {

// What the axis coordinates and the certainty divide: the embedding by its length, or, for a long
// row whose squares overflow (whose length may not survive the division), its unit row by 1. A
// row whose squares underflow is near zero and keeps its true length, which the steps test.
struct DividedRow {
  std::span<const double> embedding;
  std::vector<double> unit;  // only for a rescaled row
  double norm = 0;

  std::span<const double> row() const { return unit.empty() ? embedding : std::span<const double>(unit); }
};

DividedRow divided_row(std::span<const double> embedding, const core::RowLength& length) {
  if (!length.rescaled() || length.near_zero()) return {embedding, {}, length.value()};
  DividedRow out{embedding, std::vector<double>(embedding.size()), 1.0};
  linalg::l2_normalize_with(embedding, length, out.unit);
  return out;
}

}  // namespace

core::SphericalPoint PcaProjection::project(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const core::RowLength length = core::row_length(embedding);
  const DividedRow divided = divided_row(embedding, length);
  return position(axis_coordinates(divided.row(), divided.norm).c, length.value());
}

core::ProjectedPoint PcaProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const core::RowLength length = core::row_length(embedding);
  const double m = length.value();
  const DividedRow divided = divided_row(embedding, length);
  AxisCoordinates coords = axis_coordinates(divided.row(), divided.norm);
  core::ProjectedPoint out;
  out.position = position(coords.c, m);
  out.certainty = certainty(divided.row(), divided.norm, coords.residual);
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
