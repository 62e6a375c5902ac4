/*
 * Turns corpus profiles into ten-value vectors and fits per-feature means and sample deviations
 * over the records of the most frequent metric. Both models keep the resulting TrainingState and
 * compare a query against every kept record by standardised Euclidean distance. Predictions must
 * follow a fit with at least one record; otherwise they return an error string naming the model.
 */
#include "tuning/meta/meta_model.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "support/order.hpp"

namespace zelvorin::meta_model {
namespace {

using corpus_features::CorpusFeatures;

// 2^-52: a deviation at or below it is rounding noise, not spread.
constexpr double kMinStd = 2.220446049250313e-16;

// The records carrying the dominant metric name, in input order.
std::vector<MetaTrainingRecord> dominant_records(std::span<const MetaTrainingRecord> records) {
  // std::string orders by unsigned bytes, a proper prefix first.
  std::map<std::string_view, std::size_t> counts;
  // The map holds views into the records, which outlive this function.
  for (const MetaTrainingRecord& r : records) ++counts[r.metric_name];
  // A single name keeps every record without a second pass.
  if (counts.size() == 1) return {records.begin(), records.end()};
  auto dominant = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    // With >= and ascending iteration, counts {a: 2, b: 2} end on b.
    if (it->second >= dominant->second) dominant = it;  // later names are greater: they win ties
  }
  std::vector<MetaTrainingRecord> kept;
  for (const MetaTrainingRecord& r : records) {
    if (r.metric_name == dominant->first) kept.push_back(r);
  }
  return kept;
}

FeatureVector standardised(const FeatureVector& x, const TrainingState& state) {
  FeatureVector z{};
  for (std::size_t j = 0; j < kFeatureCount; ++j) {
    const double std_j = state.feature_stds[j];
    // An ignored feature becomes 0 for the query and the record alike, so it adds nothing to the
    // distance.
    z[j] = std_j > kMinStd ? (x[j] - state.feature_means[j]) / std_j : 0.0;
  }
  return z;
}

// Reached only after predict has checked that records is non-empty.
const pipeline::PipelineConfig& fitted_first(const TrainingState& state) { return state.records.front().best_config; }

std::string before_fit(std::string_view model) {
  return std::string(model) + "::predict called before fit(); call .fit(records) with at least one record first";
}

}  // namespace

FeatureVector feature_vector(const CorpusFeatures& f) {
  // The comparison is false for NaN, zero and negatives, so all of them reach log1p as 0.
  const double members = f.mean_members_per_category > 0.0 ? f.mean_members_per_category : 0.0;  // NaN too
  return {std::log1p(static_cast<double>(f.n_items)),
          std::log1p(static_cast<double>(f.n_categories)),
          std::log1p(static_cast<double>(f.dim)),
          std::log1p(members),
          f.category_size_entropy,
          f.mean_sparsity,
          f.axis_utilization_entropy,
          f.noise_estimate,
          f.mean_intra_category_similarity,
          f.mean_inter_category_similarity};
}

void fit_records(TrainingState& state, std::span<const MetaTrainingRecord> records) {
  // The reset comes first, so an empty input leaves the default state, with means 0 and deviations
  // 1.
  state = TrainingState{};
  if (records.empty()) return;
  state.records = dominant_records(records);
  const std::size_t n = state.records.size();
  std::vector<FeatureVector> xs;
  xs.reserve(n);
  for (const MetaTrainingRecord& r : state.records) xs.push_back(feature_vector(r.features));
  for (std::size_t j = 0; j < kFeatureCount; ++j) {
    double sum = 0.0;
    for (const FeatureVector& x : xs) sum += x[j];
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (const FeatureVector& x : xs) squares += (x[j] - mean) * (x[j] - mean);
    // The n - 1 divisor gives the sample deviation. For values 1, 2, 6 the mean is 3 and the
    // squares sum to 14, so the deviation is sqrt 7. With one record the divisor is held at 1 and
    // squares is 0.
    const double deviation = std::sqrt(squares / static_cast<double>(std::max<std::size_t>(n - 1, 1)));
    state.feature_means[j] = mean;
    // An infinity makes the mean infinite and one difference NaN. The deviation is then NaN, which
    // fails the comparison and stores 0.
    state.feature_stds[j] = deviation > kMinStd ? deviation : 0.0;
  }
}

std::vector<double> distances(const TrainingState& state, const CorpusFeatures& query) {
  // Each record is standardised again on every call; nothing is cached.
  const FeatureVector q = standardised(feature_vector(query), state);
  std::vector<double> out;
  out.reserve(state.records.size());
  for (const MetaTrainingRecord& r : state.records) {
    const FeatureVector z = standardised(feature_vector(r.features), state);
    double sum = 0.0;
    for (std::size_t j = 0; j < kFeatureCount; ++j) sum += (q[j] - z[j]) * (q[j] - z[j]);
    out.push_back(std::sqrt(sum));
  }
  return out;
}

std::expected<pipeline::PipelineConfig, std::string> NearestNeighborMetaModel::predict(
    const CorpusFeatures& query) const {
  if (state_.records.empty()) return std::unexpected(before_fit("NearestNeighborMetaModel"));
  const std::vector<double> d = distances(state_, query);
  // The first of the least: what a stable ascending sort puts in front.
  const auto nearest = std::min_element(d.begin(), d.end(), TotalLess{});
  return state_.records[static_cast<std::size_t>(nearest - d.begin())].best_config;
}

std::expected<pipeline::PipelineConfig, std::string> DistanceWeightedMetaModel::predict(
    const CorpusFeatures& query) const {
  if (state_.records.empty()) return std::unexpected(before_fit("DistanceWeightedMetaModel"));
  const std::vector<double> d = distances(state_, query);
  const MetaTrainingRecord* best = nullptr;
  double best_weight = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const MetaTrainingRecord& r = state_.records[i];
    // A present lift is used even when best_score is finite.
    const double quality = r.score_lift.value_or(r.best_score);
    if (!std::isfinite(quality)) continue;
    // epsilon_ is at least kMinEpsilon, so distance 0 still gives a finite weight. For example,
    // quality 0.5 with epsilon 0.1 gives weight 5.
    const double weight = quality / (epsilon_ + d[i]);
    if (!std::isfinite(weight)) continue;
    // Strictly greater: the first of equal weights stays, as a stable descending sort keeps it.
    if (best == nullptr || total_greater(weight, best_weight)) {
      best = &r;
      best_weight = weight;
    }
  }
  // best stays null only when every record was passed over for a non-finite quality or weight.
  return best != nullptr ? best->best_config : fitted_first(state_);
}

}  // namespace zelvorin::meta_model
