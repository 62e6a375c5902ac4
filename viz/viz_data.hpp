#pragma once
// The points the sphere page shows and their JSON form, the page's data.

#include <string>
#include <vector>

#include "support/json/json_writer.hpp"

namespace zelvorin::viz {

struct VizPoint {
  std::string cat;
  std::string label;
  double x = 0;
  double y = 0;
  double z = 0;
  double r = 0;
  double theta = 0;
  double phi = 0;

  // One compact object: x, y, z, r, theta, phi, cat, label in that order.
  void serialize(json::Writer& out) const;
};

struct VizData {
  double evr = 0;
  std::vector<VizPoint> points;
};

// The data as compact JSON, made safe to stand inside an inline script element: "</" becomes
// "<\/" and "<!--" becomes "\u003c!--", so no text can close the element or switch the HTML
// parser into its escaped script states. Both only occur inside strings, where the replacements
// read back as the same characters.
std::string viz_data_json(const VizData& data);

}  // namespace zelvorin::viz
