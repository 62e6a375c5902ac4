#pragma once
// IEEE total order for floats. A plain `<` on values that may be NaN is not a strict weak
// order and breaks std::sort; these comparators are safe for every value.
// Order: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "support/contract.hpp"

namespace zelvorin {

inline bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }
inline bool total_greater(double a, double b) { return std::strong_order(a, b) > 0; }

// A double as an unsigned key in the same total order (sign bit set for positives, every bit
// flipped for negatives), so sorting keys sorts their doubles.
inline std::uint64_t total_order_key(double x) {
  const auto u = std::bit_cast<std::uint64_t>(x);
  return (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
}
inline double from_total_order_key(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

struct TotalLess {
  bool operator()(double a, double b) const { return total_less(a, b); }
};
struct TotalGreater {
  bool operator()(double a, double b) const { return total_greater(a, b); }
};

// The element at size / 2 in the total order, the upper middle of an even count, by selection:
// values equal in the total order are the same bits, so it is exactly what sorting would give.
// Reorders `values`, which must not be empty.
inline double select_upper_median(std::span<double> values) {
  require(!values.empty(), "the median of no values");
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), TotalLess{});
  return *middle;
}

// A scored neighbour: (row index, score), a larger score being a closer neighbour.
using ScoredHit = std::pair<std::size_t, double>;

// Best first: the larger score under the total order, then the lower index. A strict total order
// on distinct indices, so any cut to the best k keeps the same hits in the same order.
inline bool better_hit(const ScoredHit& x, const ScoredHit& y) {
  if (total_greater(x.second, y.second)) return true;
  if (total_greater(y.second, x.second)) return false;
  return x.first < y.first;
}

// Cuts `hits` to its best k, best first.
inline void keep_best_hits(std::vector<ScoredHit>& hits, std::size_t k) {
  const std::size_t keep = std::min(k, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), better_hit);
  hits.resize(keep);
}

}  // namespace zelvorin
