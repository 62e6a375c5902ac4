/*
 * Runs the self-tune loop and its steps. run_self_tune saves each concept's starting quality as a
 * snapshot. Each iteration then builds a pipeline from the corpus and scores it, and unless the
 * score has plateaued, it rewrites every quality from the snapshot and the pipeline's bridges and
 * curvature, then prunes weak concepts. The corpus and the snapshot stay index-aligned throughout,
 * because bridge items are looked up by item index and each quality is recomputed from
 * snapshot[i]. A last build after the loop gives the report's final composite.
 */
#include "tuning/self_tune/self_tune.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "embed/pca.hpp"
#include "pipeline/navigator/navigator.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"
#include "tuning/quality/corpus_features.hpp"

namespace zelvorin::self_tune {
namespace {

using pipeline::BridgeClassification;

// Keeps every PCA weight above zero, so a zero, negative or NaN quality still counts a little in
// the fit.
constexpr double kWeightFloor = 0.05;

std::vector<std::string> categories_of(std::span<const ConceptRecord> concepts) {
  std::vector<std::string> categories;
  categories.reserve(concepts.size());
  for (const ConceptRecord& c : concepts) categories.push_back(c.category);
  return categories;
}

// Sum of the qualities in corpus order over max(count, 1).
double mean_quality(std::span<const ConceptRecord> concepts) {
  double sum = 0.0;
  for (const ConceptRecord& c : concepts) sum += c.quality;
  // An empty corpus gives 0 / 1 = 0 rather than NaN, which is the mean an iteration records when
  // it prunes everything.
  return sum / static_cast<double>(std::max<std::size_t>(concepts.size(), 1));
}

// The classification of every bridge item, pairs in ascending order, so an item that bridges
// under several pairs takes the classification of its last pair on every run.
std::unordered_map<std::size_t, BridgeClassification> bridge_table(const pipeline::CategoryLayer& layer) {
  std::unordered_map<std::size_t, BridgeClassification> table;
  for (const auto& [pair, items] : layer.bridges) {
    for (const pipeline::BridgeItem& item : items) table[item.item_index] = item.classification;
  }
  return table;
}

// The curvature z-score of every category; empty below 3 categories, where none is measured.
std::unordered_map<std::string, double> curvature_table(const pipeline::CategoryLayer& layer) {
  std::unordered_map<std::string, double> table;
  if (layer.categories.size() < 3) return table;
  for (const auto& record : pipeline::navigator::curvature_report(layer, 0).categories) {
    table[record.category] = record.z_score;
  }
  return table;
}

// The cause of a failed build is not kept: the loop only needs to know.
std::optional<Pipeline> built_or_nothing(std::expected<Pipeline, pipeline::PipelineError> built) {
  if (!built) return std::nullopt;
  return std::move(*built);
}

// x * (1 - s) + s: the smoothing moves a factor toward 1.
double smoothed(double x, double s) { return x * (1.0 - s) + s; }

}  // namespace

std::vector<std::vector<double>> embed_concepts(std::span<const ConceptRecord> concepts, std::uint64_t seed) {
  std::vector<std::vector<double>> embeddings;
  embeddings.reserve(concepts.size());
  for (const ConceptRecord& c : concepts) embeddings.push_back(core::synthetic_embedding(c.features, seed));
  return embeddings;
}

std::vector<double> concept_weights(std::span<const ConceptRecord> concepts) {
  const std::vector<std::string> categories = categories_of(concepts);
  // group_labels gives each item's group index and each group's size. A concept of quality 0.64 in
  // a category of 4 gets 0.64 / sqrt(4) = 0.32.
  const corpus_features::LabelGroups groups = corpus_features::group_labels(categories);
  std::vector<double> weights;
  weights.reserve(concepts.size());
  for (std::size_t i = 0; i < concepts.size(); ++i) {
    // A comparison rather than std::max, so a NaN quality, for which > is false, takes the floor.
    const double q = concepts[i].quality > kWeightFloor ? concepts[i].quality : kWeightFloor;  // NaN: the floor
    weights.push_back(q / std::sqrt(static_cast<double>(groups.sizes[groups.of_item[i]])));
  }
  return weights;
}

std::optional<Pipeline> rebuild_concept_pipeline(std::span<const ConceptRecord> concepts, const EmbedFn& embed,
                                                 const PipelineConfig& base_config) {
  // A corpus of fewer than 3 concepts never builds; run_self_tune reports the nullopt as the prune
  // floor.
  if (concepts.size() < 3) return std::nullopt;
  std::vector<std::string> categories = categories_of(concepts);
  std::vector<std::vector<double>> embeddings = embed(concepts);
  // Only PCA gets the quality-weighted fit. Any other projection kind is built from the base
  // config alone, so qualities do not shape its projection.
  if (base_config.projection_kind != pipeline::ProjectionKind::Pca) {
    return built_or_nothing(Pipeline::with_config(std::move(categories), std::move(embeddings), base_config));
  }
  // Weights come from the current qualities, so each iteration's update and pruning change the
  // next fit.
  auto pca =
      embed::PcaProjection::fit_weighted(embeddings, concept_weights(concepts), embed::RadialStrategy::magnitude());
  if (!pca) return std::nullopt;
  return built_or_nothing(Pipeline::with_projection(std::move(categories), std::move(embeddings),
                                                    pipeline::AnyProjection(std::move(*pca)), base_config));
}

void update_qualities(std::span<ConceptRecord> concepts, std::span<const double> snapshot, const Pipeline& pipeline,
                      const SelfTuneConfig& cfg) {
  // snapshot[i] must be concept i's starting quality; prune_concepts removes entries from both
  // vectors together to keep that pairing.
  require(snapshot.size() == concepts.size(), "one snapshot quality per concept");
  // Both tables come from this pipeline's layer, whose item i is concept i, so the pipeline must
  // have been built from exactly this corpus in this order.
  const auto bridges = bridge_table(pipeline.layer());
  const auto curvature = curvature_table(pipeline.layer());
  for (std::size_t i = 0; i < concepts.size(); ++i) {
    ConceptRecord& c = concepts[i];
    // Starts from the snapshot, not c.quality, so repeated updates never compound. With default
    // settings: snapshot 0.4 and a genuine bridge give 0.42; home 0 smooths to 0.5 and source 1 to
    // 1.0; q = 1.0 * (0.42 * 0.5) = 0.21.
    double h = snapshot[i];
    if (auto found = bridges.find(i); found != bridges.end()) {
      h = h * (found->second == BridgeClassification::Genuine ? cfg.bridge_genuine_boost
                                                               : cfg.bridge_artifact_penalty);
    }
    if (auto found = curvature.find(c.category);
        found != curvature.end() && std::abs(found->second) > cfg.curvature_z_threshold) {
      h = h * cfg.curvature_outlier_penalty;
    }
    const double home = smoothed(c.home_affinity, cfg.home_affinity_smoothing);
    const double source = smoothed(c.source_confidence, cfg.source_confidence_smoothing);
    // The tests compare results exactly and write their expected values in this same
    // multiplication order, so reordering the product could change the last bit and break them.
    const double q = source * (h * home);
    c.quality = q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);  // NaN stays NaN
  }
}

std::pair<std::vector<bool>, std::size_t> select_prunable(std::span<const ConceptRecord> concepts,
                                                          double min_quality_to_keep,
                                                          std::uint64_t min_concepts_per_category) {
  // Indices are ordered by quality under total_less; the tests pin NaN after every number and -0.0
  // before 0.0. stable_sort keeps equal qualities in corpus order.
  std::vector<std::size_t> order(concepts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(concepts[a].quality, concepts[b].quality); });
  // The string_view keys point into the concepts' category strings, which outlive this map.
  std::unordered_map<std::string_view, std::uint64_t> count;
  for (const ConceptRecord& c : concepts) ++count[c.category];

  std::vector<bool> marks(concepts.size(), false);
  std::size_t marked = 0;
  for (std::size_t at : order) {
    // The walk ends at the first quality not below the threshold, since every later one is at
    // least as high. A NaN quality never triggers the break, so a NaN concept, sorted last, is
    // marked only if every number before it was below the threshold.
    if (min_quality_to_keep <= concepts[at].quality) break;
    std::uint64_t& left = count[concepts[at].category];
    // A category already at its floor is skipped, but the walk continues for other categories.
    // With floor 2, a category of 2 keeps both concepts, while one of 3 loses only its weakest.
    if (left > min_concepts_per_category) {
      marks[at] = true;
      --left;
      ++marked;
    }
  }
  return {std::move(marks), marked};
}

std::size_t prune_concepts(std::vector<ConceptRecord>& corpus, std::vector<double>& snapshot,
                           const SelfTuneConfig& cfg) {
  require(snapshot.size() == corpus.size(), "one snapshot quality per concept");
  if (corpus.empty()) return 0;
  const auto [marks, marked] = select_prunable(corpus, cfg.min_quality_to_keep, cfg.min_concepts_per_category);
  // With nothing marked, both vectors are left untouched and nothing is moved.
  if (marked == 0) return 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    if (marks[i]) continue;
    // In-place compaction: kept entries slide down in order, and snapshot moves in step, so
    // snapshot[k] stays paired with corpus[k].
    if (kept != i) {
      corpus[kept] = std::move(corpus[i]);
      snapshot[kept] = snapshot[i];
    }
    ++kept;
  }
  corpus.resize(kept);
  snapshot.resize(kept);
  return marked;
}

std::expected<SelfTuneResult, std::string> run_self_tune(std::vector<ConceptRecord> corpus, const EmbedFn& embed,
                                                         const PipelineConfig& base_config,
                                                         const CorpusQuality& scorer, const SelfTuneConfig& cfg) {
  if (auto valid = cfg.validate(); !valid) return std::unexpected(valid.error());

  std::vector<double> snapshot;
  snapshot.reserve(corpus.size());
  // Each concept's quality on entry. Every later update rebuilds from these values rather than
  // from the previous iteration's.
  for (const ConceptRecord& c : corpus) snapshot.push_back(c.quality);

  SelfTuneReport report;
  // The stop checks run in this order: iteration limit, empty corpus, failed build. With
  // max_iterations 1, the loop stops after one full iteration without building again.
  for (std::uint64_t i = 0;; ++i) {
    if (i >= cfg.max_iterations) {
      report.stopped_reason = StopReason::MaxIterations;
      break;
    }
    // An emptied corpus is reported as the prune floor without attempting a build.
    if (corpus.empty()) {
      report.stopped_reason = StopReason::PruneFloorHit;
      break;
    }
    std::optional<Pipeline> built = rebuild_concept_pipeline(corpus, embed, base_config);
    // A build fails below 3 concepts, so a corpus of 1 or 2 on entry comes back unchanged with no
    // iterations recorded.
    if (!built) {
      report.stopped_reason = StopReason::PruneFloorHit;
      break;
    }
    // This evaluation's own numbers: the scorer may be shared with other threads.
    const CorpusQualityBreakdown breakdown = scorer.breakdown(*built);
    const double composite = breakdown.composite;

    const std::size_t n = corpus.size();
    // The mean before this iteration's update. A plateau record stores it as mean_quality, with
    // delta 0.
    const double mean_before = mean_quality(corpus);
    // Strict: a NaN composite, or a difference equal to the epsilon, is no plateau.
    if (i >= 1 && std::abs(composite - report.iterations.back().composite_score) < cfg.plateau_epsilon) {
      report.iterations.push_back({i, n, composite, breakdown, 0, mean_before, 0.0});
      report.stopped_reason = StopReason::Plateau;
      break;
    }
    update_qualities(corpus, snapshot, *built, cfg);
    // The pipeline is released before pruning, since only the update needs it.
    built.reset();
    const std::size_t pruned = prune_concepts(corpus, snapshot, cfg);
    const double mean_after = mean_quality(corpus);
    // The delta spans this iteration's update and pruning. An emptied corpus gives mean_after 0
    // and a delta of -mean_before.
    report.iterations.push_back({i, n, composite, breakdown, pruned, mean_after, mean_after - mean_before});
  }

  // Built from the corpus as the loop left it: after a plateau, the corpus the last record scored;
  // after the limit, the updated and pruned one. When it does not build, final_composite stays
  // empty.
  if (std::optional<Pipeline> final_build = rebuild_concept_pipeline(corpus, embed, base_config)) {
    report.final_composite = scorer.score(*final_build);
  }
  return SelfTuneResult{std::move(corpus), std::move(report)};
}

}  // namespace zelvorin::self_tune
