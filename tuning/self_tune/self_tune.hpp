#pragma once
// The corpus self-tune loop: build a pipeline from the concepts, score it, rewrite every
// concept's quality from its initial quality and what the pipeline shows, prune weak concepts
// from categories that can spare them, until the score stops moving, the iteration limit is
// reached or the corpus no longer builds. Item i of every pipeline is concept i of the corpus.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/pipeline.hpp"
#include "pipeline/setup/config.hpp"
#include "tuning/quality/corpus_quality.hpp"
#include "tuning/self_tune/records.hpp"

namespace zelvorin::self_tune {

using corpus_quality::CorpusQuality;
using pipeline::Pipeline;
using pipeline::PipelineConfig;

// One embedding per concept, in order; it cannot fail.
using EmbedFn = std::function<std::vector<std::vector<double>>(std::span<const ConceptRecord>)>;

// The synthetic embedding of each concept's features, every concept with the same seed.
std::vector<std::vector<double>> embed_concepts(std::span<const ConceptRecord> concepts, std::uint64_t seed);

// PCA weight of each concept: max(quality, 0.05) / sqrt(size of its category), a NaN quality
// taking the floor 0.05.
std::vector<double> concept_weights(std::span<const ConceptRecord> concepts);

// The pipeline of the corpus, or nothing below 3 concepts or when the fit or build fails. A
// PCA configuration fits a PCA weighted by `concept_weights`; other kinds fit as configured.
std::optional<Pipeline> rebuild_concept_pipeline(std::span<const ConceptRecord> concepts, const EmbedFn& embed,
                                                 const PipelineConfig& base_config);

// Rewrites every quality from its initial value in `snapshot` (so updates never compound):
// bridge factor, curvature factor, smoothed home affinity, smoothed source confidence, then
// clamped to [0, 1].
void update_qualities(std::span<ConceptRecord> concepts, std::span<const double> snapshot, const Pipeline& pipeline,
                      const SelfTuneConfig& cfg);

// Marks the lowest-quality concepts below `min_quality_to_keep` (total order, ties in corpus
// order), never taking a category down to fewer than `min_concepts_per_category`; returns the
// marks and their number.
std::pair<std::vector<bool>, std::size_t> select_prunable(std::span<const ConceptRecord> concepts,
                                                          double min_quality_to_keep,
                                                          std::uint64_t min_concepts_per_category);

// Removes the marked concepts and the same snapshot entries, keeping order; the number removed.
std::size_t prune_concepts(std::vector<ConceptRecord>& corpus, std::vector<double>& snapshot,
                           const SelfTuneConfig& cfg);

struct SelfTuneResult {
  std::vector<ConceptRecord> corpus;
  SelfTuneReport report;
};

// The whole run; the only error is the validation message of `cfg`.
std::expected<SelfTuneResult, std::string> run_self_tune(std::vector<ConceptRecord> corpus, const EmbedFn& embed,
                                                         const PipelineConfig& base_config,
                                                         const CorpusQuality& scorer, const SelfTuneConfig& cfg);

}  // namespace zelvorin::self_tune
