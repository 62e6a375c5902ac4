#pragma once
// Category-level walks over the category graph: the cheapest chain of categories between two
// categories, with the bridge items that carry each step, and the nearest categories of one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/layer/category_layer.hpp"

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

// The cheapest chain of categories from `source` to `target`; none when either name is unknown
// or the target cannot be reached.
std::optional<CategoryPath> category_concept_path(const CategoryLayer& layer, std::string_view source,
                                                  std::string_view target);
// Up to k categories nearest category `name` along its edges, cheapest first; the summaries live
// in `layer`. An unknown name gives none.
std::vector<const CategorySummary*> category_neighbors(const CategoryLayer& layer, std::string_view name,
                                                       std::size_t k);

}  // namespace zelvorin::pipeline
