#pragma once
// Dot products summed term by term from index 0, starting from negative zero, so every caller
// gets bit-identical similarities whichever routine computed them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>


namespace zelvorin::embed::linalg {

// Over the shorter of the two lengths.
inline double dot(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// {dot(probe, a), dot(probe, b)}, the two sums side by side: the same bits as two calls in about
// the time of one. a and b have probe's length.
std::array<double, 2> dot_pair(std::span<const double> probe, std::span<const double> a, std::span<const double> b);

// out[j] = dot(probe, row j) for `count` rows of probe.size() values stored row-major in
// `rows`. Four rows run side by side: each sum keeps its own order, so the results equal `dot`
// exactly, but the independent chains hide the latency of the additions.
void dot_many(std::span<const double> probe, std::span<const double> rows, std::size_t count, std::span<double> out);

// out[j] = dot(probe, rows[j]) for rows held apart, each of probe.size() values. Eight rows run
// side by side in vector lanes, each sum still in index order, so the results equal `dot`.
void dot_each(std::span<const double> probe, std::span<const double* const> rows, std::span<double> out);

// out[h] = dot(probe, row picked[h]) for rows of probe.size() values stored row-major in `rows`.
void dot_picked(std::span<const double> probe, std::span<const double> rows, std::span<const std::size_t> picked,
                std::span<double> out);

}  // namespace zelvorin::embed::linalg
