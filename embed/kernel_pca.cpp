#include "embed/kernel_pca.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "core/constants.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/linalg/panel_matrix.hpp"
#include "embed/linalg/power_iteration.hpp"
#include "embed/random_projection.hpp"
#include "support/format.hpp"
#include "support/log.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"
#include "support/rng.hpp"
#include "support/row_check.hpp"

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
    // The pairs are drawn in order, then measured in parallel, each into its own slot.
    std::vector<std::array<std::size_t, 2>> pairs(kSampledPairs);
    SplitMix64 rng(kBandwidthSeed);
    for (auto& [i, j] : pairs) {
      i = static_cast<std::size_t>(rng.next_index(n));
      j = static_cast<std::size_t>(rng.next_index(n));
      if (j == i) j = (j + 1 == n) ? 0 : j + 1;
    }
    distances.resize(kSampledPairs);
    parallel::for_blocks(kSampledPairs, 64, kSampledPairs * d, [&](std::size_t begin, std::size_t end) {
      for (std::size_t s = begin; s < end; ++s) distances[s] = std::sqrt(squared_distance(row(pairs[s][0]), row(pairs[s][1]), d));
    });
  }
  double scaled = select_upper_median(distances) * kInvSqrt2;
  // A NaN median falls to the floor as well.
  return scaled > kMinSigma ? scaled : kMinSigma;
}

// C(i, j) = C(j, i) = exp(−γ |x_i − x_j|²) for i < j, and 1 on the diagonal. Each pair is
// computed once, by its lower row; the two orders of a difference square to the same value.
// Four consecutive rows go through each panel together so that its loads serve all four.
void fill_kernel(const std::vector<double>& rows, std::size_t n, std::size_t d, double gamma, linalg::PanelMatrix& c) {
  constexpr std::size_t kPanel = linalg::PanelMatrix::kPanel;
  constexpr std::size_t kTogether = 4;
  linalg::PanelMatrix by_panel(n, d);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t e = 0; e < d; ++e) by_panel.at(i, e) = rows[i * d + e];
  }
  const std::size_t groups = (n + kTogether - 1) / kTogether;
  parallel::for_blocks(groups, 1, n * n / 2 * d, [&](std::size_t begin, std::size_t end) {
    double distances[kTogether * kPanel];
    for (std::size_t g = begin; g < end; ++g) {
      const std::size_t first = g * kTogether;
      const std::size_t count = std::min(kTogether, n - first);
      // A short last group repeats its last row; those results are never read.
      std::array<const double*, kTogether> probes;
      for (std::size_t q = 0; q < kTogether; ++q) probes[q] = rows.data() + (first + std::min(q, count - 1)) * d;
      for (std::size_t q = 0; q < count; ++q) c.at(first + q, first + q) = 1.0;
      for (std::size_t p = (first + 1) / kPanel; p < by_panel.panels(); ++p) {
        by_panel.squared_distances4(p, probes, distances);
        for (std::size_t q = 0; q < count; ++q) {
          const std::size_t i = first + q;
          for (std::size_t r = 0; r < kPanel; ++r) {
            const std::size_t j = p * kPanel + r;
            if (j <= i || j >= n) continue;
            const double k = std::exp(-gamma * distances[q * kPanel + r]);
            c.at(i, j) = k;
            c.at(j, i) = k;
          }
        }
      }
    }
  });
}

// C(i, j) ← C(i, j) − r_i − r_j + m, panel by panel.
void centre(linalg::PanelMatrix& c, const std::vector<double>& r, double m) {
  constexpr std::size_t kPanel = linalg::PanelMatrix::kPanel;
  const std::size_t n = c.cols();
  std::vector<double> padded(c.panels() * kPanel, 0.0);
  std::copy(r.begin(), r.end(), padded.begin());
  parallel::for_blocks(c.panels(), 1, n * n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      double* panel = c.panel(p);
      const double* ri = padded.data() + p * kPanel;
      for (std::size_t j = 0; j < n; ++j) {
        double* column = panel + j * kPanel;
        const double rj = r[j];
        for (std::size_t lane = 0; lane < kPanel; ++lane) column[lane] = column[lane] - ri[lane] - rj + m;
      }
    }
  });
}

// Three leading eigenvectors of C, each with its Rayleigh quotient.
linalg::TopEigenpairs power_iteration(const linalg::PanelMatrix& c, std::size_t n) {
  SplitMix64 rng(kSolverSeed);
  linalg::PowerIterationSettings settings;
  settings.max_iterations = kMaxIterations;
  settings.tolerance = kConverged;
  linalg::PanelProducts products(c);
  return linalg::top3_by_power_iteration(
      [&](std::span<const double> v, std::span<double> out) { products.multiply(v, out); },
      [&] { return gaussian_vector(rng, n); }, settings);
}

}  // namespace

namespace kernel_pca {

std::size_t matrix_cells(std::size_t n) { return linalg::checked_cells(n, n); }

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
  if (auto same = row_check::check_row_lengths(embeddings, d); !same) {
    return std::unexpected(ProjectionError::inconsistent_dimension(same.error()));
  }

  // The kernel matrix is the one large allocation; refuse an impossible size before any work.
  (void)kernel_pca::matrix_cells(n);

  KernelPcaProjection fitted;
  fitted.radial_ = radial;
  fitted.n_ = n;
  fitted.dimensionality_ = d;
  fitted.training_.resize(n * d);
  parallel::for_blocks(n, 16, n * d, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) linalg::l2_normalize_into(embeddings[i], {fitted.training_.data() + i * d, d});
  });

  const double s = sigma ? *sigma : median_sigma(fitted.training_, n, d);
  const std::optional<double> gamma = kernel_factor(s);
  if (!gamma) return std::unexpected(ProjectionError::invalid_bandwidth(s));
  fitted.sigma_ = s;
  fitted.gamma_ = *gamma;

  // One n × n matrix: filled with the kernel, then centred in place. Rows are independent, so
  // each step runs over rows or panels in parallel and anything summed across rows is summed
  // afterwards in row order.
  linalg::PanelMatrix c(n, n);
  fill_kernel(fitted.training_, n, d, fitted.gamma_, c);

  fitted.column_means_.resize(n);
  const double nd = static_cast<double>(n);
  // Multiplying by ones keeps every entry as it is, so these are the row sums in column order.
  c.multiply(std::vector<double>(n, 1.0), fitted.column_means_);
  double all = -0.0;
  for (double& mean : fitted.column_means_) {
    all += mean;
    mean /= nd;
  }
  fitted.grand_mean_ = all / (nd * nd);

  centre(c, fitted.column_means_, fitted.grand_mean_);
  double trace = -0.0;
  for (std::size_t i = 0; i < n; ++i) trace += c.at(i, i);
  fitted.total_ = trace / nd;

  linalg::TopEigenpairs pairs = power_iteration(c, n);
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
  const std::vector<double> unit = linalg::l2_normalize(embedding);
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
  const double m = linalg::l2_norm(embedding);
  return position(axis_coordinates(embedding).c, m);
}

core::ProjectedPoint KernelPcaProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const double m = linalg::l2_norm(embedding);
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
