#pragma once
// Quality metrics: one number in [0, 1] per built pipeline, higher being better. The auto-tuner
// scores every candidate pipeline with the metric its caller names and keeps the best.
//
// Every metric only reads the pipeline and never fails: a pipeline without the structure a
// metric measures gets that metric's fixed score. The per-item work of the pipeline-level
// scores is split out into functions over plain inputs, so each rule can be checked on a
// hand-made layout.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/point.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/pipeline.hpp"

namespace zelvorin::quality_metric {

using pipeline::MetricTable;
using pipeline::Pipeline;

struct QualityComponent {
  std::string name;  // the part's metric name
  double weight = 0;  // normalised
  double value = 0;   // the part's score

  bool operator==(const QualityComponent&) const = default;
};

struct QualityBreakdown {
  double score = 0;
  std::vector<QualityComponent> components;  // empty for a single metric

  bool operator==(const QualityBreakdown&) const = default;
};

class QualityMetric {
 public:
  virtual ~QualityMetric() = default;
  virtual std::string_view name() const = 0;
  virtual double score(const Pipeline& pipeline) const = 0;
  // The score with no components; composites list their parts.
  virtual QualityBreakdown evaluate(const Pipeline& pipeline) const { return {score(pipeline), {}}; }
};

// Share of Genuine items among all bridge items; 1.0 without bridge items, 0.5 when none is Genuine.
class BridgeCoherence final : public QualityMetric {
 public:
  std::string_view name() const override { return "bridge_coherence"; }
  double score(const Pipeline& pipeline) const override;
};

// Share of category pairs joined by at least one Genuine bridge item.
class BridgeDiversity final : public QualityMetric {
 public:
  std::string_view name() const override { return "bridge_diversity"; }
  double score(const Pipeline& pipeline) const override;
};

// Modularity of the category partition on the items' k-nearest-neighbour graph.
class GraphModularity final : public QualityMetric {
 public:
  explicit GraphModularity(std::size_t k_neighbors = 15) : k_neighbors_(k_neighbors) {}
  std::string_view name() const override { return "graph_modularity"; }
  double score(const Pipeline& pipeline) const override;
  std::size_t k_neighbors() const { return k_neighbors_; }

 private:
  std::size_t k_neighbors_;
};

// Silhouette of the items against the category centroids.
class ClusterSilhouette final : public QualityMetric {
 public:
  std::string_view name() const override { return "cluster_silhouette"; }
  double score(const Pipeline& pipeline) const override;
};

// Mean territorial factor over all category pairs.
class TerritorialHealth final : public QualityMetric {
 public:
  std::string_view name() const override { return "territorial_health"; }
  double score(const Pipeline& pipeline) const override;
};

// A weighted sum of metrics. Weights that are not greater than 0 (NaN included) drop their
// metric; the rest are divided by their sum, so the kept weights add up to 1.
class CompositeMetric final : public QualityMetric {
 public:
  using Part = std::pair<std::unique_ptr<QualityMetric>, double>;

  CompositeMetric(std::string name, std::vector<Part> parts);

  std::string_view name() const override { return name_; }
  double score(const Pipeline& pipeline) const override;
  // One component per part: its metric's name, its normalised weight and its metric's score.
  QualityBreakdown evaluate(const Pipeline& pipeline) const override;
  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::string name_;
  std::vector<Part> parts_;
};

// bridge_diversity 0.3, territorial_health 0.25, cluster_silhouette 0.25, graph_modularity 0.2.
CompositeMetric default_composite();
// graph_modularity 0.4, bridge_diversity 0.35, territorial_health 0.25.
CompositeMetric connectivity_composite();

// The metric a name selects ("bridge_coherence", ..., "default_composite",
// "connectivity_composite"), or null for any other name.
std::unique_ptr<QualityMetric> metric_by_name(std::string_view name);

// Positions by item id and category indices by item label. Filled through the pipeline's
// once-only cell by the two metrics that read it; call `metric_table` rather than this.
MetricTable build_metric_table(const Pipeline& pipeline);
// The pipeline's table, built on first use.
const MetricTable& metric_table(const Pipeline& pipeline);

// ---- the rules over plain inputs --------------------------------------------------------------

double bridge_coherence(const pipeline::BridgeMap& bridges);
double bridge_diversity(const pipeline::BridgeMap& bridges, std::size_t n_categories);
double territorial_health(const pipeline::SpatialQuality& quality, std::size_t n_categories);

// Items below this count take the exact neighbour pass; from it on, the random-projection forest.
inline constexpr std::size_t kExactNeighbourLimit = 2000;

// The undirected k-nearest-neighbour edges (i < j) of the positions by angular distance,
// ascending; k is clamped to [1, n - 1]. Empty for fewer than 2 positions.
std::vector<std::pair<std::size_t, std::size_t>> neighbour_edges(std::span<const core::SphericalPoint> positions,
                                                                 std::size_t k_neighbors);
// Modularity of the partition given by `table.category_indices` on the table's neighbour graph.
double graph_modularity(const MetricTable& table, std::size_t n_categories, std::size_t k_neighbors);
// Silhouette of the table's items against the category centroids (indexed by category):
// the mean of (b - a) / max(a, b, eps) over the labelled items, mapped onto [0, 1].
double cluster_silhouette(const MetricTable& table, std::span<const core::SphericalPoint> centroids);

}  // namespace zelvorin::quality_metric
