#include "embed/kernel_pca.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "core/constants.hpp"
#include "embed/random_projection.hpp"
#include "embed/linalg/dot.hpp"
#include "support/format.hpp"
#include "support/log.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {

using core::kNearZero;

using linalg::dot;

namespace {

constexpr std::uint64_t kBandwidthSeed = 0xcafebabe;
constexpr std::uint64_t kSolverSeed = 0xbeefcafe;
constexpr std::size_t kAllPairsUpTo = 100;
constexpr std::size_t kSampledPairs = 5000;
constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kMinSigma = 1e-8;
constexpr int kMaxIterations = 300;
constexpr double kConverged = 1e-10;

double squared_distance(const double* a, const double* b, std::size_t d) {
  double sum = -0.0;
  for (std::size_t e = 0; e < d; ++e) {
    double diff = a[e] - b[e];
    sum += diff * diff;
  }
  return sum;
}

// 0.5/σ², or nothing when that is not a finite number.
std::optional<double> kernel_factor(double sigma) {
  double gamma = 0.5 / (sigma * sigma);
  if (!std::isfinite(gamma)) return std::nullopt;
  return gamma;
}

// Median of the pairwise distances of the training rows, divided by √2, floored at 1e-8.
double median_sigma(const std::vector<double>& rows, std::size_t n, std::size_t d) {
  if (n == 1) return 1.0;
  auto row = [&](std::size_t i) { return rows.data() + i * d; };
  std::vector<double> distances;
  if (n <= kAllPairsUpTo) {
    distances.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) distances.push_back(std::sqrt(squared_distance(row(i), row(j), d)));
    }
  } else {
    distances.reserve(kSampledPairs);
    SplitMix64 rng(kBandwidthSeed);
    for (std::size_t s = 0; s < kSampledPairs; ++s) {
      std::size_t i = static_cast<std::size_t>(rng.next_index(n));
      std::size_t j = static_cast<std::size_t>(rng.next_index(n));
      if (j == i) j = (j + 1 == n) ? 0 : j + 1;
      distances.push_back(std::sqrt(squared_distance(row(i), row(j), d)));
    }
  }
  auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end(), TotalLess{});
  double scaled = *middle * kInvSqrt2;
  // A NaN median falls to the floor as well.
  return scaled > kMinSigma ? scaled : kMinSigma;
}

// out = C·v for the symmetric n × n matrix C. Each entry is summed over j ascending from
// negative zero; four rows run side by side only to overlap their independent sums.
void multiply(const std::vector<double>& c, std::size_t n, const std::vector<double>& v, std::vector<double>& out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* r0 = c.data() + i * n;
    const double* r1 = r0 + n;
    const double* r2 = r1 + n;
    const double* r3 = r2 + n;
    double s0 = -0.0, s1 = -0.0, s2 = -0.0, s3 = -0.0;
    for (std::size_t j = 0; j < n; ++j) {
      double x = v[j];
      s0 += r0[j] * x;
      s1 += r1[j] * x;
      s2 += r2[j] * x;
      s3 += r3[j] * x;
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
  }
  for (; i < n; ++i) out[i] = dot({c.data() + i * n, n}, v);
}

void orthogonalise(std::vector<double>& w, const std::vector<std::vector<double>>& found) {
  for (const auto& u : found) {
    double proj = dot(w, u);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] -= proj * u[i];
  }
}

struct Eigenpairs {
  std::vector<std::vector<double>> vectors;
  std::array<double, 3> values{};
};

// Three leading eigenvectors of C by power iteration with deflation by orthogonalisation.
Eigenpairs power_iteration(const std::vector<double>& c, std::size_t n) {
  Eigenpairs out;
  SplitMix64 rng(kSolverSeed);
  std::vector<double> cv(n), w(n), cw(n);
  for (std::size_t k = 0; k < 3; ++k) {
    std::vector<double> v = gaussian_vector(rng, n);
    double start_norm = l2_norm(v);
    if (start_norm > kNearZero) {
      for (double& x : v) x /= start_norm;
    }
    double lambda = 0;
    multiply(c, n, v, cv);
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
      w = cv;
      orthogonalise(w, out.vectors);
      double len = l2_norm(w);
      if (len > kNearZero) {
        for (double& x : w) x /= len;
      }
      if (len < kNearZero) break;
      // C·w is this step's Rayleigh quotient and the next step's C·v.
      multiply(c, n, w, cw);
      lambda = dot(w, cw);
      double agreement = std::abs(dot(w, v));
      std::swap(v, w);
      std::swap(cv, cw);
      if (std::max(1.0 - agreement, 0.0) < kConverged) break;
    }
    out.values[k] = lambda;
    out.vectors.push_back(std::move(v));
  }
  return out;
}

}  // namespace

namespace kernel_pca {

std::size_t matrix_cells(std::size_t n) {
  const std::size_t limit = std::vector<double>().max_size();
  if (n != 0 && n > limit / n) throw std::bad_alloc();
  return n * n;
}

}  // namespace kernel_pca

std::expected<KernelPcaProjection, ProjectionError> KernelPcaProjection::fit(
    std::span<const std::vector<double>> embeddings, std::optional<double> sigma, RadialStrategy radial) {
  const std::size_t n = embeddings.size();
  if (n == 0) return std::unexpected(ProjectionError::empty_input());
  const std::size_t d = embeddings[0].size();
  if (d < 3) return std::unexpected(ProjectionError::dimension_too_low(d, 3));
  if (n >= kernel_pca::kWarnPoints) {
    log::emit({kernel_pca::kLogTarget,
               log::Level::Warn,
               "KernelPcaProjection::fit: O(n\u00b2\u00b7d) cost, expect minutes-to-hours. Consider PCA or "
               "downsampling.",
               {{"n", text::format("{}", n)}, {"dim", text::format("{}", d)}}});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (embeddings[i].size() != d) {
      return std::unexpected(ProjectionError::inconsistent_dimension(i, d, embeddings[i].size()));
    }
  }

  // The kernel matrix is the one large allocation; refuse an impossible size before any work.
  const std::size_t cells = kernel_pca::matrix_cells(n);

  KernelPcaProjection fitted;
  fitted.radial_ = radial;
  fitted.n_ = n;
  fitted.dimensionality_ = d;
  fitted.training_.resize(n * d);
  for (std::size_t i = 0; i < n; ++i) l2_normalize_into(embeddings[i], {fitted.training_.data() + i * d, d});

  const double s = sigma ? *sigma : median_sigma(fitted.training_, n, d);
  const std::optional<double> gamma = kernel_factor(s);
  if (!gamma) return std::unexpected(ProjectionError::invalid_bandwidth(s));
  fitted.sigma_ = s;
  fitted.gamma_ = *gamma;

  // One n × n matrix: filled with the kernel, then centred in place.
  std::vector<double> c(cells);
  const double* rows = fitted.training_.data();
  for (std::size_t i = 0; i < n; ++i) {
    c[i * n + i] = 1.0;
    for (std::size_t j = i + 1; j < n; ++j) {
      double k = std::exp(-fitted.gamma_ * squared_distance(rows + i * d, rows + j * d, d));
      c[i * n + j] = k;
      c[j * n + i] = k;
    }
  }

  fitted.column_means_.resize(n);
  const double nd = static_cast<double>(n);
  double all = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double row_sum = -0.0;
    for (std::size_t j = 0; j < n; ++j) row_sum += c[i * n + j];
    fitted.column_means_[i] = row_sum / nd;
    all += row_sum;
  }
  fitted.grand_mean_ = all / (nd * nd);

  const std::vector<double>& r = fitted.column_means_;
  const double m = fitted.grand_mean_;
  double trace = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double* row = c.data() + i * n;
    for (std::size_t j = 0; j < n; ++j) row[j] = row[j] - r[i] - r[j] + m;
    trace += row[i];
  }
  fitted.total_ = trace / nd;

  Eigenpairs pairs = power_iteration(c, n);
  for (std::size_t k = 0; k < 3; ++k) {
    const double lambda = pairs.values[k];
    fitted.eigenvalues_[k] = lambda;
    std::vector<double>& alpha = fitted.alphas_[k];
    alpha.assign(n, 0.0);
    if (lambda > kNearZero) {
      const double root = std::sqrt(lambda);
      for (std::size_t i = 0; i < n; ++i) alpha[i] = pairs.vectors[k][i] / root;
    }
  }
  return fitted;
}

std::expected<KernelPcaProjection, ProjectionError> KernelPcaProjection::fit_with_sigma(
    std::span<const std::vector<double>> embeddings, double sigma, RadialStrategy radial) {
  if (!(sigma > 0) || !kernel_factor(sigma)) return std::unexpected(ProjectionError::invalid_bandwidth(sigma));
  return fit(embeddings, sigma, radial);
}

std::expected<KernelPcaProjection, ProjectionError> KernelPcaProjection::fit_median_sigma(
    std::span<const std::vector<double>> embeddings, RadialStrategy radial) {
  return fit(embeddings, std::nullopt, radial);
}

KernelPcaProjection::AxisCoordinates KernelPcaProjection::axis_coordinates(std::span<const double> embedding) const {
  const std::size_t d = dimensionality_;
  const std::vector<double> unit = l2_normalize(embedding);
  std::vector<double> kc(n_);
  double sum = -0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    kc[i] = std::exp(-gamma_ * squared_distance(unit.data(), training_.data() + i * d, d));
    sum += kc[i];
  }
  const double mean = sum / static_cast<double>(n_);
  for (std::size_t i = 0; i < n_; ++i) kc[i] = kc[i] - mean - column_means_[i] + grand_mean_;
  AxisCoordinates out{};
  for (std::size_t k = 0; k < 3; ++k) out.c[k] = dot(alphas_[k], kc);
  out.residual = std::max(1.0 - 2.0 * mean + grand_mean_, 0.0);
  return out;
}

core::SphericalPoint KernelPcaProjection::position(const std::array<double, 3>& c, double magnitude) const {
  return volumetric_ ? place_volumetric(c) : place(c, radius_from(radial_, magnitude));
}

core::SphericalPoint KernelPcaProjection::project(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const double m = l2_norm(embedding);
  return position(axis_coordinates(embedding).c, m);
}

core::ProjectedPoint KernelPcaProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const double m = l2_norm(embedding);
  const AxisCoordinates coords = axis_coordinates(embedding);
  const double len = projection_magnitude(coords.c);
  const double certainty = coords.residual > kNearZero ? std::min(len * len / coords.residual, 1.0) : 0.0;
  return {position(coords.c, m), certainty, m, len};
}

double KernelPcaProjection::explained_variance_ratio() const {
  if (total_ < kNearZero) return 1.0;
  const double ratio =
      (eigenvalues_[0] + eigenvalues_[1] + eigenvalues_[2]) / (total_ * static_cast<double>(n_));
  return std::clamp(ratio, 0.0, 1.0);
}

}  // namespace zelvorin::embed
