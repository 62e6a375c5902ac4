#include "core/row_length.hpp"

#include <algorithm>

#include "support/contract.hpp"

namespace zelvorin::core {

RowLength remeasured_length(std::span<const double> v, double sum) {
  // A NaN entry makes the sum NaN (squares are never negative, so no other way gives one).
  if (std::isnan(sum)) return {std::sqrt(sum), 0};
  double largest = 0;
  for (double x : v) largest = std::max(largest, std::abs(x));
  // The largest entry scales into [1, 2): the scaled sum lies in [1, 4·n), far from both ends. (A
  // largest entry already in [1, 2) cannot make a sum leave the range.)
  const int exponent = prescale_exponent(largest);
  if (exponent == 0) return {std::sqrt(sum), 0};
  double scaled = -0.0;
  for (double x : v) {
    const double s = std::scalbn(x, -exponent);
    scaled += s * s;
  }
  return {std::sqrt(scaled), exponent};
}

void divide_by_length(std::span<const double> v, const RowLength& length, std::span<double> out) {
  require(out.size() == v.size(), "a row divided by its length keeps its length");
  if (!length.rescaled()) {
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / length.scaled;
    return;
  }
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::scalbn(v[i], -length.exponent) / length.scaled;
}

double dot_at_scale(std::span<const double> a, const RowLength& length_a, std::span<const double> b,
                    const RowLength& length_b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += at_scale(a[i], length_a) * at_scale(b[i], length_b);
  return sum;
}

}  // namespace zelvorin::core
