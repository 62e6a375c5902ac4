/*
 * Builds a Pipeline from category labels and embedding rows. Every constructor ends in assemble,
 * which checks the input, projects each row onto the sphere in parallel, fills a sector index with
 * generated ids, converts positions to Cartesian points, builds the category layer and adds a
 * warning when the explained variance is low. with_config fits a projection first, while the other
 * constructors take one that is already built. The file also formats errors as text, maps "s-" ids
 * back to item positions, and computes a per-pipeline metric table once and caches it.
 */
#include "pipeline/pipeline.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/coords.hpp"
#include "embed/projection.hpp"
#include "pipeline/layer/layer_build.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/overloaded.hpp"
#include "support/parallel.hpp"
#include "support/row_check.hpp"

namespace zelvorin::pipeline {

namespace {

// The warning thresholds are fixed: the routing threshold of the configuration plays no part.
constexpr double kNoWarningFrom = 0.35;
// Together these split evr into bands: 0.35 and up gives no warning, [0.25, 0.35) Info, [0.15,
// 0.25) Warning, and anything lower Critical.
constexpr double kInfoFrom = 0.25;
constexpr double kWarningFrom = 0.15;
constexpr int kRecommendedPercent = 35;

// The direction grid: 12 columns of 2π/12 around the azimuth and 6 rows of π/6 from pole to
// pole, so every sector spans 30° both ways, as wide at the equator as it is tall.
constexpr std::size_t kSectorColumns = 12;
constexpr std::size_t kSectorRows = 6;
// The radial shells: a radius is the embedding's length (the magnitude strategy), so boundaries
// at every tenth from 0 to 1 (0, 0.1, ..., 1.0) file shorter embeddings by tenths of the unit
// length, and unit-length ones, on the last boundary, in the shell from 1 up.
constexpr std::size_t kShellTenths = 10;
constexpr double kUnitLength = 1.0;

index::SectorIndex pipeline_sector_index() {
  index::SectorIndexConfig config{{}, kSectorColumns, kSectorRows};
  // A 12 × 6 direction grid with ten equal shells from 0 up to length 1.
  return index::SectorIndex::create(config.with_uniform_shells(kShellTenths, kUnitLength));
}

}  // namespace

std::string PipelineError::message() const {
  // Picks the text for whichever error alternative the variant holds.
  return std::visit(
      Overloaded{
          [](const LengthMismatch& e) {
            return text::format("categories length ({}) must equal embeddings length ({})", e.categories,
                                e.embeddings);
          },
          [](const TooFewEmbeddings& e) { return text::format("need at least 3 embeddings, got {}", e.count); },
          [](const Projection& e) { return text::format("projection fit failed: {}", e.error.message()); },
          [](const UnknownCategory& e) { return text::format("unknown category: {}", e.name); },
          [](const UnknownId& e) { return text::format("unknown id: {}", e.id); },
          [](const NoSuccessfulTrials& e) {
            return text::format("auto_tune produced no successful trials ({} failures)", e.failures.size());
          },
          [](const InvalidSearchSpace& e) { return text::format("invalid search space: {}", e.message); },
      },
      detail_);
}

std::string_view severity_name(WarningSeverity severity) {
  switch (severity) {
    case WarningSeverity::Info:
      return "Info";
    case WarningSeverity::Warning:
      return "Warning";
    case WarningSeverity::Critical:
      return "Critical";
  }
  // Reached only by a value outside the three enumerators.
  contract_failure("unknown warning severity");
}

// Worked cases: 0.30 falls in the Info band, 0.20 in Warning, 0.10 in Critical, and 0.40 returns
// nothing.
std::optional<ProjectionWarning> projection_warning(double evr) {
  if (evr >= kNoWarningFrom) return std::nullopt;
  const double percent = evr * 100.0;
  // Written so that NaN fails every comparison and lands on Critical.
  if (evr >= kInfoFrom) {
    return ProjectionWarning{
        text::format("EVR={:.1}% \xE2\x80\x94 below recommended {}%. Results usable with caution.", percent,
                     kRecommendedPercent),
        evr, WarningSeverity::Info};
  }
  if (evr >= kWarningFrom) {
    return ProjectionWarning{text::format("EVR={:.1}% \xE2\x80\x94 projection is lossy. Bridge counts may be "
                                          "inflated. Certainty-weighted results recommended.",
                                          percent),
                             evr, WarningSeverity::Warning};
  }
  return ProjectionWarning{text::format("EVR={:.1}% \xE2\x80\x94 projection captures very little variance. "
                                        "Category routing and bridges are unreliable. Use inner spheres.",
                                        percent),
                           evr, WarningSeverity::Critical};
}

// Pads to at least four digits: 7 becomes "s-0007" and 12345 becomes "s-12345".
std::string item_id(std::size_t index) {
  std::string digits = std::to_string(index);
  std::string id = "s-";
  if (digits.size() < 4) id.append(4 - digits.size(), '0');
  id += digits;
  return id;
}

EmbeddingIndex::EmbeddingIndex(AnyProjection projection)
    : projection_(std::move(projection)),
      sectors_(pipeline_sector_index()),
      knn_cache_(std::make_unique<KnnCache>()) {}

void EmbeddingIndex::insert(const std::string& id, std::span<const double> embedding) {
  // Records the row's L2 norm as the item's magnitude, next to its projection.
  insert_projected(id, projection_.project_rich(embedding), embed::linalg::l2_norm(embedding));
}

void EmbeddingIndex::insert_projected(const std::string& id, core::ProjectedPoint projected, double magnitude) {
  const core::SphericalPoint position = projected.position;
  sectors_.insert(index::IndexedItem{std::move(projected), id, position, magnitude});
  // The index is being filled by its only owner, so no other thread can hold the lock; a
  // poisoned cache is left as it is.
  if (!knn_cache_->poisoned) knn_cache_->entry.reset();
}

Pipeline::Pipeline(EmbeddingIndex index, std::vector<std::string> categories,
                   std::vector<std::array<double, 3>> points, std::vector<std::string> ids, CategoryLayer layer,
                   std::vector<ProjectionWarning> warnings, PipelineConfig config, double evr)
    : index_(std::move(index)),
      categories_(std::move(categories)),
      points_(std::move(points)),
      ids_(std::move(ids)),
      layer_(std::move(layer)),
      warnings_(std::move(warnings)),
      config_(std::move(config)),
      evr_(evr),
      metric_slot_(std::make_unique<MetricSlot>()) {}

std::expected<Pipeline, PipelineError> Pipeline::create(std::vector<std::string> categories,
                                                        std::vector<std::vector<double>> embeddings) {
  // The same as with_config, using a default configuration.
  return with_config(std::move(categories), std::move(embeddings), PipelineConfig{});
}

std::expected<Pipeline, PipelineError> Pipeline::with_config(std::vector<std::string> categories,
                                                             std::vector<std::vector<double>> embeddings,
                                                             PipelineConfig config) {
  // The fit's own checks come first (the families that need one length check it themselves).
  auto fitted = AnyProjection::fit(embeddings, categories, config);
  // A failed fit comes back wrapped as a Projection error.
  if (!fitted) return std::unexpected(PipelineError::projection(std::move(fitted.error())));
  return assemble(std::move(categories), embeddings, std::move(*fitted), std::move(config));
}

std::expected<Pipeline, PipelineError> Pipeline::with_pca(std::vector<std::string> categories,
                                                          std::vector<std::vector<double>> embeddings,
                                                          embed::PcaProjection pca) {
  return with_pca_and_config(std::move(categories), std::move(embeddings), std::move(pca), PipelineConfig{});
}

std::expected<Pipeline, PipelineError> Pipeline::with_pca_and_config(std::vector<std::string> categories,
                                                                     std::vector<std::vector<double>> embeddings,
                                                                     embed::PcaProjection pca,
                                                                     PipelineConfig config) {
  // Uses the given PCA as it is, with no fitting step.
  return assemble(std::move(categories), embeddings, AnyProjection(std::move(pca)), std::move(config));
}

std::expected<Pipeline, PipelineError> Pipeline::with_projection(std::vector<std::string> categories,
                                                                 std::vector<std::vector<double>> embeddings,
                                                                 AnyProjection projection, PipelineConfig config) {
  return assemble(std::move(categories), embeddings, std::move(projection), std::move(config));
}

std::expected<Pipeline, PipelineError> Pipeline::assemble(std::vector<std::string> categories,
                                                          std::span<const std::vector<double>> embeddings,
                                                          AnyProjection projection, PipelineConfig config) {
  const std::size_t n = embeddings.size();
  // The length check comes before the count check, so a mismatch is reported even when there are
  // fewer than three rows.
  if (categories.size() != n) return std::unexpected(PipelineError::length_mismatch(categories.size(), n));
  if (n < 3) return std::unexpected(PipelineError::too_few_embeddings(n));
  // Rows of another length than the first are refused with the projection's own error, so
  // they never reach a projection's or the layer's length contracts.
  if (auto same = row_check::check_row_lengths(embeddings, embeddings.front().size()); !same) {
    return std::unexpected(PipelineError::projection(embed::ProjectionError::inconsistent_dimension(same.error())));
  }

  // Each item is projected once, into its own slot, so the result does not depend on the thread
  // count; the index is then filled in item order.
  std::vector<core::ProjectedPoint> projected(n);
  std::vector<double> magnitudes(n);
  // Every row now has this length.
  const std::size_t dim = embeddings.front().size();
  // Each block writes only its own indices, so the blocks need no locking.
  parallel::for_blocks(n, 64, n * (dim + 1) * 3, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      projected[i] = projection.project_rich(embeddings[i]);
      magnitudes[i] = embed::linalg::l2_norm(embeddings[i]);
    }
  });
  std::vector<core::SphericalPoint> positions(n);
  // Positions are copied out before the projected points are moved into the index.
  for (std::size_t i = 0; i < n; ++i) positions[i] = projected[i].position;

  EmbeddingIndex index(std::move(projection));
  std::vector<std::string> ids;
  ids.reserve(n);
  // Item i gets item_id(i), which item_of_id maps back to i.
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = item_id(i);
    index.insert_projected(id, std::move(projected[i]), magnitudes[i]);
    ids.push_back(std::move(id));
  }

  std::vector<std::array<double, 3>> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    const core::CartesianPoint c = coords::spherical_to_cartesian(positions[i]);
    points[i] = {c.x, c.y, c.z};
  }

  // The projection was moved into the index, so it is read back from there.
  const AnyProjection& fitted = index.projection();
  const double evr = fitted.explained_variance_ratio();
  CategoryLayer layer = build_category_layer(categories, embeddings, positions, fitted, evr, config);

  std::vector<ProjectionWarning> warnings;
  if (auto warning = projection_warning(evr)) warnings.push_back(std::move(*warning));

  return Pipeline(std::move(index), std::move(categories), std::move(points),
                  std::move(ids), std::move(layer), std::move(warnings), std::move(config), evr);
}

std::string_view Pipeline::category_of(std::size_t item) const {
  // An out-of-range item gives "unknown" instead of failing.
  return item < categories_.size() ? std::string_view(categories_[item]) : std::string_view("unknown");
}

ItemStrength strength_of(const index::IndexedItem& item) {
  // An item with no projection data gets certainty 1 and uses its magnitude as intensity.
  if (item.projected) return {item.projected->certainty, item.projected->intensity};
  return {1.0, item.magnitude};
}

ItemStrength Pipeline::strength_of(std::string_view id) const {
  const index::IndexedItem* item = index_.get(id);
  // An unknown id gives certainty 1 and intensity 1.
  return item == nullptr ? ItemStrength{1.0, 1.0} : pipeline::strength_of(*item);
}

// Accepts "s-", an optional '+', then only decimal digits: "s-0042" and "s-42" both give 42, while
// "s-", "s--3" and any number not below the item count give nothing.
std::optional<std::size_t> Pipeline::item_of_id(std::string_view id) const {
  constexpr std::string_view kPrefix = "s-";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = id.substr(kPrefix.size());
  // from_chars does not accept a leading '+', so it is removed here first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value too large for 64 bits fails here, not by wrapping around.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value >= ids_.size()) return std::nullopt;
  return static_cast<std::size_t>(value);
}

std::string_view Pipeline::category_for_id(std::string_view id) const {
  const std::optional<std::size_t> item = item_of_id(id);
  return item ? category_of(*item) : std::string_view("unknown");
}

// Names come in layer order, one for each category.
std::vector<std::string> Pipeline::unique_categories() const {
  std::vector<std::string> names;
  names.reserve(layer_.categories.size());
  for (const CategorySummary& summary : layer_.categories) names.push_back(summary.name);
  return names;
}

const MetricTable& Pipeline::metric_table(const std::function<MetricTable(const Pipeline&)>& fill) const {
  // call_once runs fill at most once, even when callers race; later calls ignore their fill and
  // return the stored table. If fill throws, nothing is stored and a later call tries again.
  std::call_once(metric_slot_->once, [&] {
    metric_slot_->table.emplace(fill(*this));
    // This release store pairs with the acquire load in metric_table_if_filled, so a reader that
    // sees true also sees the table.
    metric_slot_->filled.store(true, std::memory_order_release);
  });
  return *metric_slot_->table;
}

const MetricTable* Pipeline::metric_table_if_filled() const {
  // Reads the slot only after the filling call has published it.
  return metric_slot_->filled.load(std::memory_order_acquire) ? &*metric_slot_->table : nullptr;
}

}  // namespace zelvorin::pipeline
