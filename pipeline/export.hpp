#pragma once
// A built pipeline's items for other programs and views: records, CSV, JSON and the light
// rows of the sphere page. All of it only reads the pipeline.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline.hpp"

namespace zelvorin::pipeline {

struct ExportedPoint {
  std::string id;
  std::string category;  // "unknown" for an item without a label
  double r = 0;          // the position the sector index stores
  double theta = 0;
  double phi = 0;
  double x = 0;  // the Cartesian point of the build
  double y = 0;
  double z = 0;
  double certainty = 1.0;
  double intensity = 1.0;
};

// One row of the sphere page; the strings borrow from the pipeline.
struct VisualizationPoint {
  std::string_view id;
  std::string_view category;
  double x = 0;
  double y = 0;
  double z = 0;
};

// One record per item, in item order.
std::vector<ExportedPoint> exported_points(const Pipeline& pipeline);

// A header line and one line per item: id and category quoted (quotes doubled), the eight
// numbers with six decimals, NaN as "NaN" whatever its sign; LF line ends only.
std::string to_csv(const Pipeline& pipeline);

// The exported points as one compact JSON array; non-finite numbers as null.
std::string to_json(const Pipeline& pipeline);

std::vector<VisualizationPoint> visualization_points(const Pipeline& pipeline);

}  // namespace zelvorin::pipeline
