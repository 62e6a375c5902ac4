/*
 * Groups items into categories by label, keeping only labels with enough items, then fills each
 * kept category's summary: the mean of its members' embeddings, that mean's projected centroid,
 * and the members' mean angle from it. The stages run in order: group_items, then summarize, then
 * caps_of reading the spreads as cap half-angles, then copy_spatial_fields writing the spatial
 * figures back by category index.
 */
#include "pipeline/layer/category.hpp"

#include <string_view>
#include <utility>

#include "core/coords.hpp"
#include "core/finite_mean.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline::category {

namespace {

// Below this a Voronoi cell counts as empty, so its category has no density.
constexpr double kMinVoronoiArea = 1e-15;

// Element-wise mean of the members' embeddings, in the dimension of the input's first embedding;
// finite while they are, however near the largest double their entries lie.
std::vector<double> mean_embedding(const std::vector<std::size_t>& members,
                                   std::span<const std::vector<double>> embeddings) {
  // The dimension comes from the first embedding of the whole input, which may belong to an item
  // in no kept category; summarize's index checks on a non-empty member list ensure the input has
  // that first embedding.
  const std::size_t dim = embeddings.front().size();
  return core::finite_mean(members.size(), dim, [&](std::size_t k) -> const std::vector<double>& {
    const std::vector<double>& e = embeddings[members[k]];
    require(e.size() == dim, "category member embedding differs in length from the first embedding");
    return e;
  });
}

// Mean angle of the members' positions from the centroid; a lone member has no spread.
double angular_spread(const std::vector<std::size_t>& members, std::span<const SphericalPoint> positions,
                      const SphericalPoint& centroid) {
  if (members.size() < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t m : members) sum += coords::angular_distance(positions[m], centroid);
  return sum / static_cast<double>(members.size());
}

}  // namespace

Grouping group_items(std::span<const std::string> labels, std::size_t min_category_size) {
  // Provisional categories in order of first appearance; the views point into `labels`.
  std::unordered_map<std::string_view, std::size_t> provisional_index;
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> provisional;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // try_emplace inserts only for a new label, offering the next free slot, so a repeated label
    // finds its slot and its items join in ascending input order.
    auto [slot, inserted] = provisional_index.try_emplace(labels[i], provisional.size());
    if (inserted) provisional.emplace_back(labels[i], std::vector<std::size_t>{});
    provisional[slot->second].second.push_back(i);
  }

  Grouping out;
  for (auto& [name, members] : provisional) {
    // Kept categories are numbered by out.categories.size(), so dropped labels leave no gap: with
    // sizes x=2, y=3, z=4 and a minimum of 3, y becomes 0 and z 1; a minimum of 0 or 1 keeps every
    // label.
    if (members.size() < min_category_size) continue;
    out.name_index.emplace(std::string(name), out.categories.size());
    CategorySummary& summary = out.categories.emplace_back();
    summary.name = std::string(name);
    summary.member_count = members.size();
    summary.member_indices = std::move(members);
  }
  return out;
}

void summarize(std::vector<CategorySummary>& categories, std::span<const std::vector<double>> embeddings,
               std::span<const SphericalPoint> positions, const AnyProjection& projection) {
  for (CategorySummary& c : categories) {
    require(!c.member_indices.empty(), "category has no members");
    for (std::size_t m : c.member_indices) {
      require(m < embeddings.size(), "category member index beyond the embeddings");
      require(m < positions.size(), "category member index beyond the positions");
    }
    c.mean_embedding = mean_embedding(c.member_indices, embeddings);
    c.centroid = projection.project(c.mean_embedding);
    c.angular_spread = angular_spread(c.member_indices, positions, c.centroid);
    // Cohesion is 1 at zero spread and 0.5 at a spread of 1 radian.
    c.cohesion = 1.0 / (1.0 + c.angular_spread);
    c.member_count = c.member_indices.size();
    // These fields are reset to zero here and filled (all but bridge_quality) only by
    // copy_spatial_fields, so that call must come after this one.
    c.cap_area = 0.0;
    c.exclusivity = 0.0;
    c.voronoi_area = 0.0;
    c.density = 0.0;
    c.bridge_quality = 0.0;
  }
}

Caps caps_of(std::span<const CategorySummary> categories) {
  Caps caps;
  caps.centroids.reserve(categories.size());
  caps.half_angles.reserve(categories.size());
  for (const CategorySummary& c : categories) {
    caps.centroids.push_back(c.centroid);
    // The half-angle is summarize's spread, so caps read before summarize are all zero-width.
    caps.half_angles.push_back(c.angular_spread);
  }
  return caps;
}

void copy_spatial_fields(std::vector<CategorySummary>& categories, const SpatialQuality& quality) {
  require(quality.cap_areas.size() >= categories.size(), "cap areas do not cover every category");
  require(quality.exclusivity.size() >= categories.size(), "exclusivities do not cover every category");
  for (std::size_t i = 0; i < categories.size(); ++i) {
    CategorySummary& c = categories[i];
    c.cap_area = quality.cap_areas[i];
    c.exclusivity = quality.exclusivity[i];
    c.voronoi_area = i < quality.voronoi_cells.size() ? quality.voronoi_cells[i].area : 0.0;
    // The floor is strict: an area of exactly 1e-15 gives density 0, while 3 members over an area
    // of 0.5 give 6.
    c.density = c.voronoi_area > kMinVoronoiArea
                    ? static_cast<double>(c.member_count) / c.voronoi_area
                    : 0.0;
  }
}

}  // namespace zelvorin::pipeline::category
