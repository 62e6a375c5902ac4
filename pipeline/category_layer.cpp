#include "pipeline/category_layer.hpp"

#include <algorithm>
#include <cmath>

namespace zelvorin::pipeline {

double territorial_factor(const SpatialQuality& quality, std::size_t s, std::size_t t) {
  const auto exclusivity = [&](std::size_t i) { return i < quality.exclusivity.size() ? quality.exclusivity[i] : 1.0; };
  return std::max(std::sqrt(exclusivity(s) * exclusivity(t)), 0.05);
}

}  // namespace zelvorin::pipeline
