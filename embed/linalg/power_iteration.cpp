/*
 * Finds three eigenpairs one after another. Each axis takes a fresh start vector, then repeats
 * apply, deflate, normalise, estimate and swap until it converges, the iterate vanishes or the
 * step cap is reached. The av, w and aw buffers are reused across axes. In the Rayleigh mode av
 * always holds A v for the current v, so each step costs one product.
 */
#include "embed/linalg/power_iteration.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/linalg/l2.hpp"

namespace zelvorin::embed::linalg {

namespace {

using core::kNearZero;

// Subtracts (w · u) u. This clears the u component fully only when u has unit length.
void remove_component(std::vector<double>& w, std::span<const double> u) {
  const double p = dot(w, u);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] -= p * u[i];
}

void deflate(std::vector<double>& w, std::span<const double> always_removed,
             std::span<const std::vector<double>> found) {
  // The fixed vector goes first and the earlier axes follow in order. A different order rounds
  // differently and shifts the observable axes.
  if (!always_removed.empty()) remove_component(w, always_removed);
  for (const auto& u : found) remove_component(w, u);
}

// Divides by the length only when it is above 2^-52; returns the length.
double normalise(std::vector<double>& w) {
  const double len = l2_norm(w);
  if (len > kNearZero) {
    for (double& x : w) x /= len;
  }
  return len;
}

// Rounding can push the agreement above 1. The gap is then negative and clamped to 0, so the axis
// stops. With an agreement of 1 − 1e-11 and a tolerance of 1e-10, the axis stops too.
bool converged(double agreement, const PowerIterationSettings& settings) {
  const double gap = 1.0 - agreement;
  // fmax drops a NaN gap to 0 (stop); std::max keeps it, and NaN < tolerance never holds.
  return (settings.nan_stops ? std::fmax(gap, 0.0) : std::max(gap, 0.0)) < settings.tolerance;
}

}  // namespace

TopEigenpairs top3_by_power_iteration(const MatVec& apply, const StartVector& start,
                                      const PowerIterationSettings& settings) {
  TopEigenpairs out;
  const bool rayleigh = settings.estimate == EigenvalueEstimate::RayleighQuotient;
  std::vector<double> av, w, aw;
  for (std::size_t k = 0; k < 3; ++k) {
    // Views only the k axes already moved into out.vectors.
    const std::span<const std::vector<double>> found(out.vectors.data(), k);
    std::vector<double> v = start();
    const std::size_t n = v.size();
    av.resize(n);
    w.resize(n);
    aw.resize(n);
    if (settings.deflate_start) deflate(v, settings.always_removed, found);
    normalise(v);
    double lambda = 0;
    // Primes av = A v so the first step can reuse it as w.
    if (rayleigh) apply(v, av);
    for (int iteration = 0; iteration < settings.max_iterations; ++iteration) {
      if (rayleigh) {
        w = av;
      } else {
        apply(v, w);
      }
      deflate(w, settings.always_removed, found);
      const double len = normalise(w);
      if (len < kNearZero) break;  // the axis stays v with the estimate as it stood
      double agreement;
      if (rayleigh) {
        apply(w, aw);
        // The quotient comes from w and A w, and the overlap is measured against the previous v.
        const auto [quotient, overlap] = dot_pair(w, aw, v);
        lambda = quotient;
        agreement = std::abs(overlap);
      } else {
        lambda = len / settings.image_divisor;
        agreement = std::abs(dot(w, v));
      }
      // After these swaps v is the new iterate and av is its image, ready for the next step.
      std::swap(v, w);
      if (rayleigh) std::swap(av, aw);
      // Tested after the swap, so the converging iterate is the one kept.
      if (converged(agreement, settings)) break;
    }
    out.vectors[k] = std::move(v);
    out.values[k] = lambda;
  }
  return out;
}

}  // namespace zelvorin::embed::linalg
