#pragma once
// Category-level walks over the category graph: the cheapest chain of categories between two
// categories, with the bridge items that carry each step, and the nearest categories of one.
// The two queries are members of `CategoryLayer`; this header holds the records they return.

#include <cstddef>
#include <string>
#include <vector>

#include "pipeline/category_layer.hpp"

namespace zelvorin::pipeline {

// One category of a category path.
struct CategoryPathHop {
  std::size_t category_index = 0;
  std::string category_name;
  double cumulative_distance = 0;         // summed edge weights from the source to this category
  std::vector<BridgeItem> bridges_to_next;  // up to the 3 strongest toward the next hop; empty for the last
  double hop_confidence = 0;              // of the step to the next hop; 0.0 for the last
};

struct CategoryPath {
  std::vector<CategoryPathHop> steps;  // source first, target last
  double total_distance = 0;
  double path_confidence = 0;          // product of the hop confidences, each floored at 0.01
};

}  // namespace zelvorin::pipeline
