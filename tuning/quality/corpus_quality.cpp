/*
 * Scores a built pipeline by four sub-scores, each in [0, 1]: the clamped explained variance
 * ratio, bridge coherence, curvature health and normalised label entropy. They are mixed by the
 * weights divided by their sum. The constructor validates the weights once and caches that sum in
 * total_, so each later scoring only divides. breakdown computes the five numbers and records them
 * under the mutex as the latest. evaluate wraps breakdown and adds each part's share of the weight
 * sum, and last_breakdown reads the stored copy back.
 */
#include "tuning/quality/corpus_quality.hpp"

#include <algorithm>
#include <cmath>

#include "pipeline/navigator/navigator.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "tuning/quality/corpus_features.hpp"

namespace zelvorin::corpus_quality {
namespace {

double clamp_unit(double x) { return std::clamp(x, 0.0, 1.0); }

}  // namespace

std::expected<double, std::string> CorpusQualityWeights::validate() const {
  const double weights[] = {w_evr, w_bridge, w_curvature, w_balance};
  double sum = 0.0;
  for (double w : weights) {
    // Checked before the sign, so NaN and -inf both report as non-finite; -0.0 is not below zero
    // and passes both checks.
    if (!std::isfinite(w)) return std::unexpected(text::format("non-finite weight: {}", w));
    if (w < 0.0) return std::unexpected(text::format("negative weight: {}", w));
    sum += w;
  }
  // Finite weights can still add up past the largest double, and every use divides by the sum.
  if (!std::isfinite(sum)) return std::unexpected(text::format("non-finite weight sum: {}", sum));
  // The sum is finite and non-negative here, so this catches exactly the all-zero case, -0.0
  // weights included.
  if (!(sum > 0.0)) return std::unexpected(std::string("all weights are zero"));
  return sum;
}

double curvature_health(const pipeline::CategoryLayer& layer) {
  if (layer.categories.size() < 3) return 1.0;
  const auto profile = pipeline::navigator::curvature_report(layer, 0).categories;
  if (profile.empty()) return 1.0;
  double sum = 0.0;
  for (const auto& record : profile) {
    sum += std::isnan(record.z_score) ? 1.0 : std::min(std::abs(record.z_score), 1.0);
  }
  // Example: z-scores 0.5, -2 and NaN add 0.5 + 1 + 1 = 2.5, a mean of 0.833, so the health is
  // 0.167.
  return clamp_unit(1.0 - sum / static_cast<double>(profile.size()));
}

double category_balance(std::span<const std::string> labels) {
  // Counts in order of first appearance, so the entropy sum has one fixed order.
  const std::vector<std::size_t> counts = corpus_features::group_labels(labels).sizes;
  // Also covers empty input, where n would be zero; with one label log2(1) = 0 would be the
  // divisor below.
  if (counts.size() < 2) return 0.0;
  const double n = static_cast<double>(labels.size());
  double entropy = 0.0;
  for (std::size_t count : counts) {
    const double p = static_cast<double>(count) / n;
    entropy -= p * std::log2(p);
  }
  // Example: 90 and 10 of 100 labels give about 0.469 bits over log2(2) = 1, so 0.469.
  return clamp_unit(entropy / std::log2(static_cast<double>(counts.size())));
}

CorpusQuality::CorpusQuality(CorpusQualityWeights weights) : weights_(weights) {
  const auto valid = weights_.validate();
  // The message is the validator's name followed by its error text.
  if (!valid) contract_failure("CorpusQualityWeights::validate failed: " + valid.error());
  total_ = *valid;
}

CorpusQualityBreakdown CorpusQuality::breakdown(const Pipeline& pipeline) const {
  // Only this part is clamped on the way in; the weighted mix is clamped again below.
  const double evr = clamp_unit(pipeline.explained_variance_ratio());
  const double bridges = quality_metric::bridge_coherence(pipeline.layer().bridges);
  const double curvature = curvature_health(pipeline.layer());
  const double balance = category_balance(pipeline.categories());

  const CorpusQualityWeights& w = weights_;
  const double composite = clamp_unit(
      (((w.w_evr * evr + w.w_bridge * bridges) + w.w_curvature * curvature) + w.w_balance * balance) / total_);
  const CorpusQualityBreakdown out{evr, bridges, curvature, balance, composite};
  {
    // The sub-scores are computed outside the lock, so concurrent scorings overlap and whichever
    // locks last leaves its numbers stored.
    std::lock_guard lock(mutex_);
    last_ = out;
  }
  return out;
}

QualityBreakdown CorpusQuality::evaluate(const Pipeline& pipeline) const {
  const CorpusQualityBreakdown b = breakdown(pipeline);
  const CorpusQualityWeights& w = weights_;
  // Each weight is reported as its share of the sum, e.g. weights 0.5, 0.25, 1 and 0.25 become
  // 0.25, 0.125, 0.5 and 0.125.
  return {b.composite,
          {{"evr", w.w_evr / total_, b.evr},
           {"bridge_coherence", w.w_bridge / total_, b.bridge_coherence},
           {"curvature_health", w.w_curvature / total_, b.curvature_health},
           {"category_balance", w.w_balance / total_, b.category_balance}}};
}

std::optional<CorpusQualityBreakdown> CorpusQuality::last_breakdown() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace zelvorin::corpus_quality
