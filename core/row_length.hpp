#pragma once
// Lengths of rows at any scale. The plain sum of squares overflows for rows longer than about
// 1e154 and loses its digits to underflow below about 1e-154; such a row is measured again with
// every entry scaled by the power of two of its largest one, which is exact, so it keeps its
// length and its direction. Every other row keeps the plain sum's bits at the cost of one branch.
// Whether a length counts as zero is always decided on its true size, never on the rescaled one:
// a row whose squares underflow is shorter than 1e-154, far below the near-zero bound.

#include <cmath>
#include <limits>
#include <span>

#include "core/constants.hpp"

namespace zelvorin::core {

// A row's Euclidean length as `scaled` · 2^`exponent`. `exponent` is 0 unless the plain sum of
// squares overflowed or underflowed, and `scaled` is then that sum's square root, bit for bit.
// A rescaled row's largest entry lies in [1, 2) at its own scale, so its `scaled` is at least 1.
struct RowLength {
  double scaled = 0;
  int exponent = 0;

  bool rescaled() const { return exponent != 0; }
  // The length itself; infinite only when it lies beyond the largest double.
  double value() const { return rescaled() ? std::scalbn(scaled, exponent) : scaled; }
  // Whether the true length lies below the near-zero bound; a length below the smallest double
  // reads as 0 here, which is below the bound too.
  bool near_zero() const { return value() < kNearZero; }
};

// Whether |a|·|b| lies below the near-zero bound, measured at its true size: the product of the
// two scaled lengths carried to the sum of their exponents, so a long row beside a short one is
// judged by their product, not by either alone. For two ordinary rows it is the plain product.
inline bool product_near_zero(const RowLength& a, const RowLength& b) {
  const double product = b.scaled * a.scaled;
  return (a.rescaled() || b.rescaled() ? std::scalbn(product, a.exponent + b.exponent) : product) < kNearZero;
}

// The exponent e that brings `largest` into [1, 2) as largest · 2^-e. Scaling by 2^-e is exact
// for every value that stays in the normal range, and values that leave it are negligible beside
// the largest. 0 for a zero, infinite or NaN magnitude, which no scale helps.
inline int prescale_exponent(double largest) {
  return std::isfinite(largest) && largest != 0 ? std::ilogb(largest) : 0;
}

// Σ v_i², in index order from negative zero.
inline double sum_of_squares(std::span<const double> v) {
  double sum = -0.0;
  for (double x : v) sum += x * x;
  return sum;
}

// Whether the square root of a plain sum of squares is the row's length: the sum neither
// overflowed nor fell below the normal range. Zero, NaN and infinite sums are looked at again.
inline bool plain_sum_holds(double sum) {
  return sum >= std::numeric_limits<double>::min() && sum <= std::numeric_limits<double>::max();
}

// The length of a row whose plain sum of squares `sum` does not hold: rescaled when the row has
// a finite non-zero entry to scale by; a zero, NaN or infinite row keeps sqrt(sum).
RowLength remeasured_length(std::span<const double> v, double sum);

// The length of `v` from its plain sum of squares, already taken.
inline RowLength row_length_from_sum(std::span<const double> v, double sum) {
  if (plain_sum_holds(sum)) [[likely]] return {std::sqrt(sum), 0};
  return remeasured_length(v, sum);
}

inline RowLength row_length(std::span<const double> v) { return row_length_from_sum(v, sum_of_squares(v)); }

// Entry x of a row at that row's own scale: x · 2^−exponent, exact unless it falls below the
// normal range, where it is negligible beside the row's largest entry anyway.
inline double at_scale(double x, const RowLength& length) {
  return length.rescaled() ? std::scalbn(x, -length.exponent) : x;
}

// out_i = v_i / |v| with `length` = the length of v: for an ordinary row the plain quotient by
// `scaled`, for a rescaled one each entry at the row's scale over `scaled`, so the unit row is
// the unscaled row's. `out` has v's length and may be v itself. Near-zero rows are the caller's
// to handle: a zero length gives what the plain division gives.
void divide_by_length(std::span<const double> v, const RowLength& length, std::span<double> out);

// Σ a_i · b_i over the shorter length, each entry at its own row's scale, in index order from
// negative zero: a · b = this · 2^(exponent_a + exponent_b). For two ordinary rows it is the
// plain dot product.
double dot_at_scale(std::span<const double> a, const RowLength& length_a, std::span<const double> b,
                    const RowLength& length_b);

}  // namespace zelvorin::core
