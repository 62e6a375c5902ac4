#pragma once
// Float-to-integer conversion that saturates instead of invoking undefined behaviour:
// values beyond the range give the nearest bound, NaN gives 0, fractions are truncated.

#include <cmath>
#include <concepts>
#include <limits>

namespace zelvorin {

template <std::integral Int>
Int saturating_cast(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // 2^bits (exact as a double) is the first value past the top of the range.
  constexpr double hi_exclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hi_exclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

}  // namespace zelvorin
