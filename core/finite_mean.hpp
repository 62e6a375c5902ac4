#pragma once
// Means that stay finite while their inputs are finite. Entries near the top of the double range
// overflow a plain sum although their mean fits; such a sum is taken again with every entry
// scaled by the power of two of the largest magnitude, which is exact, and the mean is scaled
// back. Only a sum that did not hold takes that route, so every other keeps its bits.

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/row_length.hpp"

namespace zelvorin::core {

namespace detail {

// Column j's mean with every entry scaled by 2^-e, e from the column's largest magnitude; the
// plain mean when the column holds a NaN or an infinity, which no scale helps.
template <class RowAt>
double rescaled_column_mean(std::size_t count, std::size_t j, RowAt& row_at, double plain) {
  double largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double magnitude = std::abs(row_at(i)[j]);
    if (std::isnan(magnitude)) return plain;
    if (magnitude > largest) largest = magnitude;
  }
  const int e = prescale_exponent(largest);
  if (e == 0) return plain;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += std::scalbn(row_at(i)[j], -e);
  return std::scalbn(sum / static_cast<double>(count), e);
}

}  // namespace detail

// The element-wise mean of `count` rows of `dim` entries, `row_at(i)` giving row i (indexable):
// each column summed in row order from +0 and divided by the count; no rows give zeros. A column
// whose plain mean is not finite is summed again at the scale of its largest magnitude, so the
// mean of finite rows is finite. Rows are read again on that route, in the same order.
template <class RowAt>
std::vector<double> finite_mean(std::size_t count, std::size_t dim, RowAt&& row_at) {
  std::vector<double> mean(dim, 0.0);
  if (count == 0) return mean;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& row = row_at(i);
    for (std::size_t j = 0; j < dim; ++j) mean[j] += row[j];
  }
  const double n = static_cast<double>(count);
  bool held = true;
  for (double& m : mean) {
    m /= n;
    held = held && std::isfinite(m);
  }
  if (held) [[likely]] return mean;
  for (std::size_t j = 0; j < dim; ++j) {
    if (!std::isfinite(mean[j])) mean[j] = detail::rescaled_column_mean(count, j, row_at, mean[j]);
  }
  return mean;
}

}  // namespace zelvorin::core
