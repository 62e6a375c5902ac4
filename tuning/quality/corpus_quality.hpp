#pragma once
// How well a labelled corpus organises itself on the sphere once built into a pipeline: four
// sub-scores in [0, 1] (projection fidelity, bridge coherence, curvature health, category
// balance) combined with caller-chosen weights. The self-tune loop scores every rebuilt
// pipeline with it and reads the five numbers of the latest scoring back.

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/pipeline.hpp"
#include "support/record.hpp"
#include "tuning/quality/quality_metric.hpp"

namespace zelvorin::corpus_quality {

using pipeline::Pipeline;
using quality_metric::QualityBreakdown;

// Weights need not sum to 1; every use divides by their sum.
struct CorpusQualityWeights {
  double w_evr = 0.30;
  double w_bridge = 0.30;
  double w_curvature = 0.20;
  double w_balance = 0.20;

  // The sum of the weights, or the first fault in the order w_evr, w_bridge, w_curvature,
  // w_balance: "non-finite weight: x", "negative weight: x"; then "non-finite weight sum: inf"
  // and "all weights are zero".
  std::expected<double, std::string> validate() const;

  bool operator==(const CorpusQualityWeights&) const = default;
};

// Every key optional: an absent weight keeps its default.
constexpr auto describe(record::Tag<CorpusQualityWeights>) {
  return record::fields("CorpusQualityWeights", record::field("w_evr", &CorpusQualityWeights::w_evr),
                        record::field("w_bridge", &CorpusQualityWeights::w_bridge),
                        record::field("w_curvature", &CorpusQualityWeights::w_curvature),
                        record::field("w_balance", &CorpusQualityWeights::w_balance));
}

// The five numbers of one evaluation.
struct CorpusQualityBreakdown {
  double evr = 0;
  double bridge_coherence = 0;
  double curvature_health = 0;
  double category_balance = 0;
  double composite = 0;

  bool operator==(const CorpusQualityBreakdown&) const = default;
};

constexpr auto describe(record::Tag<CorpusQualityBreakdown>) {
  return record::fields("CorpusQualityBreakdown", record::required("evr", &CorpusQualityBreakdown::evr),
                        record::required("bridge_coherence", &CorpusQualityBreakdown::bridge_coherence),
                        record::required("curvature_health", &CorpusQualityBreakdown::curvature_health),
                        record::required("category_balance", &CorpusQualityBreakdown::category_balance),
                        record::required("composite", &CorpusQualityBreakdown::composite));
}

// 1 - mean over the categories of min(|curvature z-score|, 1), a NaN z-score counting as 1;
// 1.0 below 3 categories, where no curvature is measured.
double curvature_health(const pipeline::CategoryLayer& layer);

// Entropy of the label counts over log2 of the number of distinct labels; 0.0 below 2 labels.
double category_balance(std::span<const std::string> labels);

class CorpusQuality {
 public:
  // Weights that do not validate are a broken contract: callers validate first and report.
  explicit CorpusQuality(CorpusQualityWeights weights);

  const CorpusQualityWeights& weights() const { return weights_; }

  // The composite with its four weighted parts "evr", "bridge_coherence", "curvature_health",
  // "category_balance"; stores the five numbers as the latest breakdown.
  QualityBreakdown evaluate(const Pipeline& pipeline) const;
  // The composite alone; stores the latest breakdown exactly as `evaluate` does.
  double score(const Pipeline& pipeline) const { return evaluate(pipeline).score; }
  // The five numbers of this evaluation, stored as the latest breakdown too. A caller sharing the
  // scorer across threads reads its own numbers here, not another thread's from `last_breakdown`.
  CorpusQualityBreakdown breakdown(const Pipeline& pipeline) const;
  // A copy of the latest breakdown; none before the first evaluation.
  std::optional<CorpusQualityBreakdown> last_breakdown() const;

 private:
  CorpusQualityWeights weights_;
  double total_ = 0;  // the weights' sum, found once by their validation
  // The only state that changes: evaluations may run through shared references on any thread.
  mutable std::mutex mutex_;
  mutable std::optional<CorpusQualityBreakdown> last_;
};

}  // namespace zelvorin::corpus_quality
