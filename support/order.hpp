#pragma once
// IEEE total order for floats. A plain `<` on values that may be NaN is not a strict weak
// order and breaks std::sort; these comparators are safe for every value.
// Order: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.

#include <compare>

namespace zelvorin {

inline bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }
inline bool total_greater(double a, double b) { return std::strong_order(a, b) > 0; }

struct TotalLess {
  bool operator()(double a, double b) const { return total_less(a, b); }
};
struct TotalGreater {
  bool operator()(double a, double b) const { return total_greater(a, b); }
};

}  // namespace zelvorin
