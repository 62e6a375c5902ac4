#pragma once
// A fixed profile of 11 numbers describing a labelled corpus of embeddings (size, label
// structure, sparsity, noise and how well labels separate by cosine similarity), taken without
// building a pipeline. Training records keep it beside the best configuration found for the
// corpus, and the meta-models compare profiles.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "support/json/json_writer.hpp"
#include "support/record.hpp"

namespace zelvorin::corpus_features {

struct CorpusFeatures {
  std::uint64_t n_items = 0;
  std::uint64_t n_categories = 0;  // distinct labels
  std::uint64_t dim = 0;
  double mean_members_per_category = 0;
  double category_size_entropy = 0;           // of the label sizes, normalised to [0, 1]
  double mean_sparsity = 0;                   // the active fraction of all components
  double axis_utilization_entropy = 0;        // of the active components over the dimensions, normalised
  double noise_estimate = 0;                  // mean over items of the median inactive magnitude
  double mean_intra_category_similarity = 0;  // mean cosine of same-label pairs
  double mean_inter_category_similarity = 0;  // mean cosine of different-label pairs
  double category_separation_ratio = 0;       // intra / max(|inter|, 1e-12)

  // The profile with the activity threshold 0.05, or the first input fault: label and
  // embedding counts that differ, no item, an empty first embedding, a ragged embedding.
  // Embeddings are taken to be finite.
  static std::expected<CorpusFeatures, std::string> extract(std::span<const std::string> labels,
                                                            std::span<const std::vector<double>> embeddings);
  // As `extract`, with a component active when its magnitude exceeds `threshold`.
  static std::expected<CorpusFeatures, std::string> extract_with_threshold(
      std::span<const std::string> labels, std::span<const std::vector<double>> embeddings, double threshold);

  // The member "features" and this record's object, inside an object being written.
  void write_json_field(json::Writer& out) const;

  bool operator==(const CorpusFeatures&) const = default;
};

// Every field is required in the dict and JSON forms; the array form lists them in this order.
constexpr auto describe(record::Tag<CorpusFeatures>) {
  using F = CorpusFeatures;
  return record::fields(
      "CorpusFeatures", record::required("n_items", &F::n_items), record::required("n_categories", &F::n_categories),
      record::required("dim", &F::dim), record::required("mean_members_per_category", &F::mean_members_per_category),
      record::required("category_size_entropy", &F::category_size_entropy),
      record::required("mean_sparsity", &F::mean_sparsity),
      record::required("axis_utilization_entropy", &F::axis_utilization_entropy),
      record::required("noise_estimate", &F::noise_estimate),
      record::required("mean_intra_category_similarity", &F::mean_intra_category_similarity),
      record::required("mean_inter_category_similarity", &F::mean_inter_category_similarity),
      record::required("category_separation_ratio", &F::category_separation_ratio));
}

// The distinct labels numbered in order of first appearance (exact text comparison): each
// item's number and each label's item count.
struct LabelGroups {
  std::vector<std::size_t> of_item;
  std::vector<std::size_t> sizes;
};
LabelGroups group_labels(std::span<const std::string> labels);

inline constexpr double kActivityThreshold = 0.05;

// From this many items the pairwise pass runs on the pool.
inline constexpr std::size_t kParallelPairItems = 256;

enum class PairSelection { SameLabel, DifferentLabel };

// Mean cosine similarity over the unordered pairs i < j the selection picks; 0.0 below 2
// items or when no pair is picked. Rows of one length are a contract. The result does not
// depend on the number of threads: each item's pairs with the later items are summed into
// its own slot, and the slots are added in item order.
double mean_pair_similarity(std::span<const std::vector<double>> embeddings, std::span<const std::string> labels,
                            PairSelection selection);

}  // namespace zelvorin::corpus_features
