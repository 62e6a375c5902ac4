#pragma once
// A built pipeline: one corpus projected onto the sphere, filed in a sector index, with its
// category layer. It is immutable once built; the only interior state is the neighbour-graph
// cache of the index and the metric table, both of which fill on first use.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/point.hpp"
#include "index/sector.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "pipeline/setup/config.hpp"
#include "support/contract.hpp"
#include "support/variant_queries.hpp"

namespace zelvorin::pipeline {

// One failed trial of the auto-tuner: the configuration tried and the message that ended it.
struct TuneFailure {
  PipelineConfig config;
  std::string error;
};

// The error of the build, of the queries and of the auto-tuner; `message` is its text form.
class PipelineError : public VariantQueries<PipelineError> {
 public:
  struct LengthMismatch {
    std::size_t categories;
    std::size_t embeddings;
  };
  struct TooFewEmbeddings {
    std::size_t count;
  };
  struct Projection {
    ProjectionError error;
  };
  struct UnknownCategory {
    std::string name;
  };
  struct UnknownId {
    std::string id;
  };
  struct NoSuccessfulTrials {
    std::vector<TuneFailure> failures;
  };
  struct InvalidSearchSpace {
    std::string message;
  };
  using Detail = std::variant<LengthMismatch, TooFewEmbeddings, Projection, UnknownCategory, UnknownId,
                              NoSuccessfulTrials, InvalidSearchSpace>;

  static PipelineError length_mismatch(std::size_t categories, std::size_t embeddings) {
    return PipelineError(LengthMismatch{categories, embeddings});
  }
  static PipelineError too_few_embeddings(std::size_t count) { return PipelineError(TooFewEmbeddings{count}); }
  static PipelineError projection(ProjectionError error) { return PipelineError(Projection{std::move(error)}); }
  static PipelineError unknown_category(std::string name) { return PipelineError(UnknownCategory{std::move(name)}); }
  static PipelineError unknown_id(std::string id) { return PipelineError(UnknownId{std::move(id)}); }
  static PipelineError no_successful_trials(std::vector<TuneFailure> failures) {
    return PipelineError(NoSuccessfulTrials{std::move(failures)});
  }
  static PipelineError invalid_search_space(std::string message) {
    return PipelineError(InvalidSearchSpace{std::move(message)});
  }

  explicit PipelineError(Detail detail) : detail_(std::move(detail)) {}

  const Detail& detail() const { return detail_; }

  // The fixed message, e.g. "need at least 3 embeddings, got 2".
  std::string message() const;

 private:
  Detail detail_;
};

enum class WarningSeverity : std::uint8_t { Info = 0, Warning = 1, Critical = 2 };

// "Info", "Warning" or "Critical".
std::string_view severity_name(WarningSeverity severity);

struct ProjectionWarning {
  std::string message;
  double evr = 0;  // the ratio itself, not the percentage the message shows
  WarningSeverity severity = WarningSeverity::Info;
};

// The warning a build attaches for this explained variance ratio: none from 0.35 up, Info
// from 0.25, Warning from 0.15, Critical below that and for NaN.
std::optional<ProjectionWarning> projection_warning(double evr);

// "s-" and the item's position, zero-filled to four digits: 0 -> "s-0000", 12345 -> "s-12345".
std::string item_id(std::size_t index);

// The neighbour graph of the concept-path query: one list of (node, edge length) per item.
struct KnnGraph {
  std::vector<std::vector<std::pair<std::size_t, double>>> adjacency;
};

// The cached graph and the neighbour count it was built for. The mutex is held only to look
// the entry up or to replace it; a handle taken keeps the graph alive after the cache drops it.
struct KnnCache {
  struct Entry {
    std::shared_ptr<const KnnGraph> graph;
    std::size_t graph_k = 0;
  };
  std::mutex mutex;
  std::optional<Entry> entry;
  // Set by a query that failed its contract while holding the lock; later queries refuse the
  // cache as a broken contract rather than trust a half-written entry.
  bool poisoned = false;

  // Runs `f(entry)` under the mutex. A poisoned cache is a contract failure; anything that
  // unwinds out of `f` leaves the entry in an unknown state, so it poisons the cache.
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(mutex);
    require(!poisoned, "knn cache mutex poisoned");
    try {
      return std::forward<F>(f)(entry);
    } catch (...) {
      poisoned = true;
      throw;
    }
  }
};

// The fitted projection and the sector index it files items into; the pipeline reads its
// projection from here, so the fit (kernel PCA's and the layout's training rows among it) is
// held once.
class EmbeddingIndex {
 public:
  // An empty index over 12 x 6 sectors with shells 0, 0.1, ..., 1.0.
  explicit EmbeddingIndex(AnyProjection projection);

  // Files one item under its rich projection and its embedding's norm; empties the graph cache.
  void insert(const std::string& id, std::span<const double> embedding);
  // Files one item already projected with this index's projection, with its embedding's norm.
  void insert_projected(const std::string& id, core::ProjectedPoint projected, double magnitude);

  // The stored item with this id, or null.
  const index::IndexedItem* get(std::string_view id) const { return sectors_.get(id); }

  const AnyProjection& projection() const { return projection_; }
  const index::SectorIndex& sectors() const { return sectors_; }
  // Interior state: the concept-path query reads and replaces the entry under the mutex.
  KnnCache& knn_cache() const { return *knn_cache_; }

 private:
  AnyProjection projection_;
  index::SectorIndex sectors_;
  std::unique_ptr<KnnCache> knn_cache_;  // behind a pointer so the index stays movable
};

// Lookup table of the quality metrics that need item positions and category indices.
struct MetricTable {
  std::vector<core::SphericalPoint> positions;                // per item, found by id; zero when absent
  std::vector<std::optional<std::size_t>> category_indices;  // per item; none for a dropped label
};

// Certainty and intensity of one item, as the queries and the exports report them.
struct ItemStrength {
  double certainty = 1.0;
  double intensity = 1.0;
};

// The stored rich projection's certainty and intensity; 1.0 and the embedding's norm without one.
ItemStrength strength_of(const index::IndexedItem& item);


class Pipeline {
 public:
  // Fits the configuration's projection and assembles; a fit error becomes `Projection`.
  static std::expected<Pipeline, PipelineError> create(std::vector<std::string> categories,
                                                       std::vector<std::vector<double>> embeddings);
  static std::expected<Pipeline, PipelineError> with_config(std::vector<std::string> categories,
                                                            std::vector<std::vector<double>> embeddings,
                                                            PipelineConfig config);
  // Assembles over a PCA fitted elsewhere; the configuration's projection kind is not consulted.
  static std::expected<Pipeline, PipelineError> with_pca(std::vector<std::string> categories,
                                                         std::vector<std::vector<double>> embeddings,
                                                         embed::PcaProjection pca);
  static std::expected<Pipeline, PipelineError> with_pca_and_config(std::vector<std::string> categories,
                                                                    std::vector<std::vector<double>> embeddings,
                                                                    embed::PcaProjection pca,
                                                                    PipelineConfig config);
  static std::expected<Pipeline, PipelineError> with_projection(std::vector<std::string> categories,
                                                                std::vector<std::vector<double>> embeddings,
                                                                AnyProjection projection, PipelineConfig config);
  // The common build: checks the lengths, files and projects every item, builds the layer and
  // attaches the warning. Reads the embeddings only.
  static std::expected<Pipeline, PipelineError> assemble(std::vector<std::string> categories,
                                                         std::span<const std::vector<double>> embeddings,
                                                         AnyProjection projection, PipelineConfig config);

  const AnyProjection& projection() const { return index_.projection(); }
  const EmbeddingIndex& index() const { return index_; }
  const std::vector<std::string>& categories() const { return categories_; }
  const std::vector<std::array<double, 3>>& points() const { return points_; }
  const std::vector<std::string>& ids() const { return ids_; }
  const CategoryLayer& layer() const { return layer_; }
  const std::vector<ProjectionWarning>& warnings() const { return warnings_; }
  const PipelineConfig& config() const { return config_; }
  double min_certainty() const { return min_certainty_; }
  double min_confidence() const { return min_confidence_; }
  std::size_t size() const { return ids_.size(); }

  // The fitted projection's explained variance ratio, taken once at the build.
  double explained_variance_ratio() const { return evr_; }

  // Item views. The label of item i, or "unknown" past the labels.
  std::string_view category_of(std::size_t item) const;
  // The stored rich projection's certainty and intensity; 1.0 and the embedding's norm without
  // one; 1.0 and 1.0 for an id no item has.
  ItemStrength strength_of(std::string_view id) const;
  // The position of the item an id "s-<digits>" (an optional plus sign allowed) names, if any.
  // A stored item's id names its own position.
  std::optional<std::size_t> item_of_id(std::string_view id) const;
  // The label of the item an id names, or "unknown".
  std::string_view category_for_id(std::string_view id) const;
  // Names of the layer's kept categories in order of first appearance.
  std::vector<std::string> unique_categories() const;

  // The metric table, filled by `fill` on the first call only; later calls (and concurrent
  // ones, which wait for the first) return the table it made.
  const MetricTable& metric_table(const std::function<MetricTable(const Pipeline&)>& fill) const;
  // The table when it has been filled, else null.
  const MetricTable* metric_table_if_filled() const;

 private:
  struct MetricSlot {
    std::once_flag once;
    std::optional<MetricTable> table;
    std::atomic<bool> filled{false};
  };

  Pipeline(EmbeddingIndex index, std::vector<std::string> categories,
           std::vector<std::array<double, 3>> points, std::vector<std::string> ids, CategoryLayer layer,
           std::vector<ProjectionWarning> warnings, PipelineConfig config, double evr);

  EmbeddingIndex index_;
  std::vector<std::string> categories_;
  std::vector<std::array<double, 3>> points_;
  std::vector<std::string> ids_;
  CategoryLayer layer_;
  std::vector<ProjectionWarning> warnings_;
  PipelineConfig config_;
  double min_certainty_ = 0.0;
  double min_confidence_ = 0.0;
  double evr_ = 0.0;
  std::unique_ptr<MetricSlot> metric_slot_;  // behind a pointer so the pipeline stays movable
};

}  // namespace zelvorin::pipeline
