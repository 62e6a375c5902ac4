/*
 * Turns a built pipeline's items into ExportedPoint records, and those records into CSV or JSON
 * text; it also makes light VisualizationPoint rows. exported_points walks the ids in item order.
 * For each id it pairs the build's Cartesian point with the spherical position the index stores,
 * when the index holds that id, and with the item's strength. to_csv and to_json are
 * exported_points fed to points_to_csv and points_to_json.
 */
#include "pipeline/export.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "support/contract.hpp"
#include "support/float_text.hpp"
#include "support/json/json_writer.hpp"

namespace zelvorin::pipeline {

namespace {

const std::array<double, 3>& point_of(const Pipeline& pipeline, std::size_t item) {
  // The ids and points are indexed alike, so this contract check stops a longer id list from
  // reading past the points.
  require(item < pipeline.points().size(), "item index past the pipeline's points");
  return pipeline.points()[item];
}

// Doubles each quote and leaves commas and line feeds inside the quotes. For example q" becomes
// "q""".
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_csv_number(std::string& out, double value) {
  // NaN's sign bit carries no meaning for a reader of the table.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // Six decimals, so -0.0 prints as -0.000000. The tests expect infinities as inf and -inf.
  text::append_fixed(out, value, 6);
}

}  // namespace

std::vector<ExportedPoint> exported_points(const Pipeline& pipeline) {
  const auto& ids = pipeline.ids();
  std::vector<ExportedPoint> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& p = point_of(pipeline, i);
    // The position stays 0, 0, 0 when the index has no entry for the id. The 1.0 strengths are
    // always overwritten below.
    ExportedPoint e{ids[i], std::string(pipeline.category_of(i)), 0, 0, 0, p[0], p[1], p[2], 1.0, 1.0};
    if (const index::IndexedItem* item = pipeline.index().get(ids[i])) {
      e.r = item->position.r;
      e.theta = item->position.theta;
      e.phi = item->position.phi;
    }
    const ItemStrength strength = pipeline.strength_of(ids[i]);
    e.certainty = strength.certainty;
    e.intensity = strength.intensity;
    out.push_back(std::move(e));
  }
  return out;
}

std::string to_csv(const Pipeline& pipeline) { return points_to_csv(exported_points(pipeline)); }

std::string points_to_csv(std::span<const ExportedPoint> points) {
  std::string out = "id,category,r,theta,phi,x,y,z,certainty,intensity\n";
  for (const ExportedPoint& e : points) {
    append_quoted(out, e.id);
    out += ',';
    append_quoted(out, e.category);
    // This order must match the header line, column for column.
    for (double v : {e.r, e.theta, e.phi, e.x, e.y, e.z, e.certainty, e.intensity}) {
      out += ',';
      append_csv_number(out, v);
    }
    out += '\n';
  }
  return out;
}

std::string to_json(const Pipeline& pipeline) { return points_to_json(exported_points(pipeline)); }

std::string points_to_json(std::span<const ExportedPoint> points) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const ExportedPoint& e : points) {
    w.begin_object();
    w.key("id");
    w.string(e.id);
    w.key("category");
    w.string(e.category);
    // The array order sets the JSON key order, which is the same as the CSV columns.
    const std::pair<std::string_view, double> numbers[] = {
        {"r", e.r}, {"theta", e.theta}, {"phi", e.phi}, {"x", e.x}, {"y", e.y},
        {"z", e.z}, {"certainty", e.certainty}, {"intensity", e.intensity}};
    for (const auto& [name, value] : numbers) {
      w.key(name);
      w.number(value);
    }
    w.end_object();
  }
  w.end_array();
  return out;
}

std::vector<VisualizationPoint> visualization_points(const Pipeline& pipeline) {
  const auto& ids = pipeline.ids();
  std::vector<VisualizationPoint> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& p = point_of(pipeline, i);
    // The views borrow the pipeline's strings, so the pipeline must outlive the rows.
    out.push_back({ids[i], pipeline.category_of(i), p[0], p[1], p[2]});
  }
  return out;
}

}  // namespace zelvorin::pipeline
