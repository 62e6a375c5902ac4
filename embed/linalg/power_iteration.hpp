#pragma once
// The three leading eigenvectors of a symmetric operator by power iteration, each later one
// kept orthogonal to the earlier ones by deflating every iterate (the operator itself is never
// deflated). The solvers differ only in the settings below; everything else (the order of the
// deflations, the normalisation, when an axis stops and which estimate it keeps) is written
// here once, because the axes, their signs and their eigenvalues are observable.

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace zelvorin::embed::linalg {

// Which eigenvalue estimate an axis keeps from its last step.
enum class EigenvalueEstimate {
  // |A v| after deflation, divided by `image_divisor`: one product per step.
  ImageLength,
  // w · (A w) of the new iterate; A w then serves as the next step's A v, so a step still
  // costs one product (plus one before the first step).
  RayleighQuotient,
};

struct PowerIterationSettings {
  int max_iterations = 0;
  // An axis stops once 1 − |v_new · v_old| falls below this.
  double tolerance = 0;
  EigenvalueEstimate estimate = EigenvalueEstimate::RayleighQuotient;
  double image_divisor = 1;
  // Whether a NaN agreement counts as converged (stop at once) or not (run to the cap).
  bool nan_stops = false;
  // Removed from every iterate before the axes already found, e.g. a known trivial
  // eigenvector; empty for none.
  std::span<const double> always_removed;
  // Whether the start vector is deflated too before it is normalised.
  bool deflate_start = false;
};

// out = A v; `out` has the length of `v`.
using MatVec = std::function<void(std::span<const double> v, std::span<double> out)>;
// The next start vector, called once per axis in order.
using StartVector = std::function<std::vector<double>()>;

struct TopEigenpairs {
  std::array<std::vector<double>, 3> vectors;
  std::array<double, 3> values{};
};

// Per axis: v = start (deflated if asked), normalised when its length exceeds 2^-52; then up to
// `max_iterations` steps of w = A v, deflated against `always_removed` and the earlier axes in
// order, normalised when its length exceeds 2^-52. A step whose length falls below 2^-52 ends
// the axis where it stood; otherwise the estimate is taken, w becomes v, and the axis ends when
// the agreement has converged. Axes come in the order found, with the estimate of the last
// completed step (0 when none completed).
TopEigenpairs top3_by_power_iteration(const MatVec& apply, const StartVector& start,
                                      const PowerIterationSettings& settings);

}  // namespace zelvorin::embed::linalg
