/*
 * Turns embeddings into sphere-page points in two ways. build_visualization validates raw rows,
 * fits a PCA projection and converts each spherical projection to Cartesian.
 * pipeline_visualization instead starts from a built pipeline's Cartesian positions and derives
 * the spherical values from them. render_page then fills the page template with the points' JSON
 * text and the title.
 */
#include "viz/build.hpp"

#include "core/coords.hpp"
#include "embed/pca.hpp"
#include "pipeline/export.hpp"
#include "support/format.hpp"
#include "support/row_check.hpp"

namespace zelvorin::viz {

std::expected<VizData, VizError> build_visualization(const std::vector<std::string>& categories,
                                                     const std::vector<std::vector<double>>& embeddings,
                                                     const std::vector<std::string>& labels) {
  if (categories.size() != embeddings.size()) {
    return std::unexpected(VizError{text::format("categories length ({}) != embeddings length ({})", categories.size(),
                                                 embeddings.size())});
  }
  // Checked only after the counts match, so two rows with three categories report the length
  // mismatch, not this.
  if (embeddings.size() < 3) return std::unexpected(VizError{"need at least 3 embeddings"});
  // Non-finite cells are refused before the fit so the message names the first bad row and column
  // rather than a PCA failure.
  if (const auto bad = row_check::first_non_finite_cell(embeddings)) {
    return std::unexpected(
        VizError{text::format("embeddings[{}][{}] must be finite (no NaN or Inf)", bad->row, bad->column)});
  }
  auto fitted = embed::PcaProjection::fit(embeddings, embed::RadialStrategy::magnitude());
  if (!fitted) return std::unexpected(VizError{text::format("PCA fit failed: {}", fitted.error().message())});

  VizData data;
  data.evr = fitted->explained_variance_ratio();
  data.points.reserve(embeddings.size());
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    core::SphericalPoint s = fitted->project(embeddings[i]);
    core::CartesianPoint c = coords::spherical_to_cartesian(s);
    // Labels are matched by index; a point beyond the label list gets an empty label, which the
    // page shows as "Point i".
    data.points.push_back({categories[i], i < labels.size() ? labels[i] : std::string(), c.x, c.y, c.z, s.r, s.theta,
                           s.phi});
  }
  return data;
}

VizData pipeline_visualization(const pipeline::Pipeline& pipeline) {
  VizData data;
  data.evr = pipeline.explained_variance_ratio();
  std::vector<pipeline::VisualizationPoint> rows = pipeline::visualization_points(pipeline);
  data.points.reserve(rows.size());
  for (const pipeline::VisualizationPoint& row : rows) {
    // Spherical values are recomputed from the stored x, y and z, so the r, theta and phi shown on
    // the page match the plotted position.
    core::SphericalPoint s = coords::cartesian_to_spherical({row.x, row.y, row.z});
    data.points.push_back(
        {std::string(row.category), std::string(row.id), row.x, row.y, row.z, s.r, s.theta, s.phi});
  }
  return data;
}

std::string render_page(const VizData& data, std::string_view title) {
  return fill_template(viz_data_json(data), title);
}

}  // namespace zelvorin::viz
