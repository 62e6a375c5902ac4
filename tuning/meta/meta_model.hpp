#pragma once
// Meta-models: predict a pipeline configuration for an untuned corpus from its feature profile
// and the training records of earlier corpora.
//
// Both models share one fitting routine and one feature space: ten values per profile,
// standardised by the kept records' means and sample standard deviations, compared by
// Euclidean distance. A feature whose deviation is not above 2^-52 (a constant, or one with a
// NaN or infinity among the records) is ignored for records and query alike.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/setup/config.hpp"
#include "tuning/meta/meta_record.hpp"
#include "tuning/quality/corpus_features.hpp"

namespace zelvorin::meta_model {

inline constexpr std::size_t kFeatureCount = 10;
using FeatureVector = std::array<double, kFeatureCount>;

// log1p of the three counts and of the members per category (NaN and negatives as 0), then
// the six entropies, fractions and similarities as they are. The separation ratio takes no part.
FeatureVector feature_vector(const corpus_features::CorpusFeatures& features);

// What a fit leaves behind: the records of the dominant metric, in input order, and the
// per-feature means and deviations over them (0 marks an ignored feature).
struct TrainingState {
  std::vector<MetaTrainingRecord> records;
  FeatureVector feature_means{};
  FeatureVector feature_stds = filled(1.0);

  static constexpr FeatureVector filled(double value) {
    FeatureVector out{};
    out.fill(value);
    return out;
  }
};

// Replaces the state whole. Of several metric names, only the records of the most frequent
// are kept; equal counts go to the name greatest in byte order. No records: the empty state.
void fit_records(TrainingState& state, std::span<const MetaTrainingRecord> records);

// Distance from the query to every kept record, in record order.
std::vector<double> distances(const TrainingState& state, const corpus_features::CorpusFeatures& query);

// The configuration of the nearest record; among equally near ones (IEEE total order), the
// earliest.
class NearestNeighborMetaModel {
 public:
  static constexpr std::string_view kName = "nearest_neighbor";

  void fit(std::span<const MetaTrainingRecord> records) { fit_records(state_, records); }
  std::expected<pipeline::PipelineConfig, std::string> predict(const corpus_features::CorpusFeatures& query) const;
  std::string_view name() const { return kName; }
  const TrainingState& state() const { return state_; }

 private:
  TrainingState state_;
};

// The configuration of the record with the greatest quality / (epsilon + distance), quality
// being the score lift when present, else the best score. Records whose quality or weight is
// not finite are passed over; when every record is, the first kept record's configuration.
class DistanceWeightedMetaModel {
 public:
  static constexpr std::string_view kName = "distance_weighted";
  static constexpr double kMinEpsilon = 1e-12;

  // The epsilon is raised to kMinEpsilon (a NaN becomes kMinEpsilon; +inf is kept).
  explicit DistanceWeightedMetaModel(double epsilon = 0.1) : epsilon_(epsilon > kMinEpsilon ? epsilon : kMinEpsilon) {}

  void fit(std::span<const MetaTrainingRecord> records) { fit_records(state_, records); }
  std::expected<pipeline::PipelineConfig, std::string> predict(const corpus_features::CorpusFeatures& query) const;
  std::string_view name() const { return kName; }
  const TrainingState& state() const { return state_; }
  double epsilon() const { return epsilon_; }

 private:
  TrainingState state_;
  double epsilon_;
};

}  // namespace zelvorin::meta_model
