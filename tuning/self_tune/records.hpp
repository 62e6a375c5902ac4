#pragma once
// The values the self-tune loop works on and hands back: the concepts of a corpus, the loop's
// settings, why it stopped and what each iteration saw. Their external forms (Python dicts,
// JSON) all come from the field lists declared here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/synthetic.hpp"
#include "support/record.hpp"
#include "tuning/quality/corpus_quality.hpp"

namespace zelvorin::self_tune {

using corpus_quality::CorpusQualityBreakdown;

// One concept. Nothing here is validated: the loop carries odd values through unchanged.
struct ConceptRecord {
  std::string label;
  std::string category;  // the category of its item in every pipeline the loop builds
  std::vector<core::SyntheticFeature> features;  // input of the synthetic embedder
  double quality = 0;    // rewritten by every iteration that does not end the run
  double axis_coherence = 0;
  std::uint8_t bridge_degree = 0;
  double source_confidence = 0;
  double home_affinity = 0;
  std::optional<std::string> source;
  std::optional<std::string> openalex_id;

  bool operator==(const ConceptRecord&) const = default;
};

constexpr auto describe(record::Tag<ConceptRecord>) {
  return record::fields("ConceptRecord", record::required("label", &ConceptRecord::label),
                        record::required("category", &ConceptRecord::category),
                        record::required("features", &ConceptRecord::features),
                        record::required("quality", &ConceptRecord::quality),
                        record::required("axis_coherence", &ConceptRecord::axis_coherence),
                        record::required("bridge_degree", &ConceptRecord::bridge_degree),
                        record::required("source_confidence", &ConceptRecord::source_confidence),
                        record::required("home_affinity", &ConceptRecord::home_affinity),
                        record::field("source", &ConceptRecord::source),
                        record::field("openalex_id", &ConceptRecord::openalex_id));
}

struct SelfTuneConfig {
  std::uint64_t max_iterations = 10;
  double plateau_epsilon = 0.001;       // a smaller change of the composite is a plateau
  double min_quality_to_keep = 0.3;     // concepts below it are pruning candidates
  std::uint64_t min_concepts_per_category = 50;  // a category this small loses nothing
  double bridge_genuine_boost = 1.05;
  double bridge_artifact_penalty = 0.85;
  double curvature_outlier_penalty = 0.9;
  double curvature_z_threshold = 1.5;
  double home_affinity_smoothing = 0.5;   // factor = home_affinity * (1 - s) + s
  double source_confidence_smoothing = 0.8;

  // The first fault, in the order: the four [0, 1] factors, the boost, the plateau epsilon,
  // the iteration limit, then a NaN keep threshold (which no quality ever meets, so every
  // category would be pruned to its floor).
  std::expected<void, std::string> validate() const;

  bool operator==(const SelfTuneConfig&) const = default;
};

// Every key optional: an absent one keeps its default.
constexpr auto describe(record::Tag<SelfTuneConfig>) {
  using C = SelfTuneConfig;
  return record::fields("SelfTuneConfig", record::field("max_iterations", &C::max_iterations),
                        record::field("plateau_epsilon", &C::plateau_epsilon),
                        record::field("min_quality_to_keep", &C::min_quality_to_keep),
                        record::field("min_concepts_per_category", &C::min_concepts_per_category),
                        record::field("bridge_genuine_boost", &C::bridge_genuine_boost),
                        record::field("bridge_artifact_penalty", &C::bridge_artifact_penalty),
                        record::field("curvature_outlier_penalty", &C::curvature_outlier_penalty),
                        record::field("curvature_z_threshold", &C::curvature_z_threshold),
                        record::field("home_affinity_smoothing", &C::home_affinity_smoothing),
                        record::field("source_confidence_smoothing", &C::source_confidence_smoothing));
}

enum class StopReason { Plateau, MaxIterations, PruneFloorHit };

constexpr auto describe(record::Tag<StopReason>) {
  return record::variants<StopReason>("StopReason", {"plateau", "max_iterations", "prune_floor_hit"});
}

// One iteration that scored a pipeline.
struct SelfTuneIteration {
  std::uint64_t iteration = 0;
  std::uint64_t n_concepts = 0;  // at the start of the iteration, before pruning
  double composite_score = 0;
  CorpusQualityBreakdown breakdown;
  std::uint64_t n_pruned = 0;
  double mean_quality = 0;  // after the update and pruning
  double mean_quality_delta = 0;

  bool operator==(const SelfTuneIteration&) const = default;
};

constexpr auto describe(record::Tag<SelfTuneIteration>) {
  using I = SelfTuneIteration;
  return record::fields("SelfTuneIteration", record::required("iteration", &I::iteration),
                        record::required("n_concepts", &I::n_concepts),
                        record::required("composite_score", &I::composite_score),
                        record::required("breakdown", &I::breakdown), record::required("n_pruned", &I::n_pruned),
                        record::required("mean_quality", &I::mean_quality),
                        record::required("mean_quality_delta", &I::mean_quality_delta));
}

struct SelfTuneReport {
  std::vector<SelfTuneIteration> iterations;
  StopReason stopped_reason = StopReason::PruneFloorHit;
  std::optional<double> final_composite;  // absent when the final corpus does not build

  bool operator==(const SelfTuneReport&) const = default;
};

constexpr auto describe(record::Tag<SelfTuneReport>) {
  using R = SelfTuneReport;
  return record::fields("SelfTuneReport", record::required("iterations", &R::iterations),
                        record::required("stopped_reason", &R::stopped_reason),
                        record::field("final_composite", &R::final_composite));
}

}  // namespace zelvorin::self_tune
