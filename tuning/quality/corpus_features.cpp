/*
 * Computes the eleven-number corpus profile. Extraction validates counts and dimensions and
 * numbers the labels by first appearance. One pass over all components then counts active ones per
 * axis and takes each row's upper-median inactive magnitude. A shared pairwise cosine pass, also
 * used by mean_pair_similarity, fills the similarity means. The pairwise pass sums into per-item
 * slots, so its totals do not depend on how the pool splits the items.
 */
#include "tuning/quality/corpus_features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/coords.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/json/record_json.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"

namespace zelvorin::corpus_features {
namespace {

// Floor for ln k, so that a single group divides 0 by a small positive number instead of by zero.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// -sum p ln p over the shares count / total (empty shares add nothing), over max(ln k, eps).
double normalised_entropy(std::span<const std::size_t> counts, std::size_t total, std::size_t k) {
  // Example: counts 2, 1, 1 of 4 over k = 3 give -(0.5 ln 0.5 + 2 × 0.25 ln 0.25) = 1.0397, and
  // 1.0397 / ln 3 = 0.9464.
  double entropy = 0.0;
  for (std::size_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / static_cast<double>(total);
    entropy -= p * std::log(p);
  }
  return entropy / std::max(std::log(static_cast<double>(k)), kEpsilon);
}

// Running cosine totals and pair counts for same-label and different-label pairs; kept once per
// item inside pair_sums, then as the grand total.
struct PairSums {
  double same_sum = 0;
  std::size_t same_count = 0;
  double different_sum = 0;
  std::size_t different_count = 0;
};

// Both selections in one pass: each item's pairs with the later items go into its own slot,
// summed in j order; the slots are then added in item order, so the pool's split of the items
// cannot change a bit of the result.
PairSums pair_sums(std::span<const std::vector<double>> embeddings, std::span<const std::size_t> group_of) {
  const std::size_t n = embeddings.size();
  // One slot per item, written only by the block that owns that item, so blocks never share a
  // slot.
  std::vector<PairSums> slots(n);
  // The pool from kParallelPairItems items on, whatever the dimension.
  const std::size_t work = n >= kParallelPairItems ? parallel::kParallelWork : 0;
  parallel::for_blocks(n, 8, work, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      PairSums& slot = slots[i];
      // Only j > i is visited, so each unordered pair is counted once: n items give n(n-1)/2
      // pairs, 6 for n = 4.
      for (std::size_t j = i + 1; j < n; ++j) {
        const auto cosine = coords::cosine_similarity(embeddings[i], embeddings[j]);
        // Extract has already checked that rows have equal lengths; mean_pair_similarity checks
        // only the label count, so equal lengths remain its caller's contract.
        require(cosine.has_value(), "corpus embeddings share fixed dimensionality");
        // Group numbers are compared instead of label strings, so each pair costs one integer
        // comparison.
        if (group_of[i] == group_of[j]) {
          slot.same_sum += *cosine;
          ++slot.same_count;
        } else {
          slot.different_sum += *cosine;
          ++slot.different_count;
        }
      }
    }
  });
  PairSums total;
  // Adding in fixed item order matters because floating sums depend on order; this keeps the
  // result bit-identical for any thread count.
  for (const PairSums& slot : slots) {
    total.same_sum += slot.same_sum;
    total.same_count += slot.same_count;
    total.different_sum += slot.different_sum;
    total.different_count += slot.different_count;
  }
  return total;
}

// An empty selection gives 0.0 instead of 0/0.
double mean_of(double sum, std::size_t count) { return count == 0 ? 0.0 : sum / static_cast<double>(count); }

}  // namespace

// Example: labels a, a, b, c give of_item 0, 0, 1, 2 and sizes 2, 1, 1. The map keys are views
// into the caller's strings, which outlive it.
LabelGroups group_labels(std::span<const std::string> labels) {
  LabelGroups groups;
  std::unordered_map<std::string_view, std::size_t> slot;
  groups.of_item.reserve(labels.size());
  for (const std::string& label : labels) {
    // emplace leaves an existing entry unchanged, so a repeated label keeps its first number; a
    // new label takes the next number, sizes.size().
    const auto [it, added] = slot.emplace(label, groups.sizes.size());
    if (added) groups.sizes.push_back(0);
    ++groups.sizes[it->second];
    groups.of_item.push_back(it->second);
  }
  return groups;
}

double mean_pair_similarity(std::span<const std::vector<double>> embeddings, std::span<const std::string> labels,
                            PairSelection selection) {
  // This runs before the label check, so fewer than two items return 0.0 even when the label count
  // differs.
  if (embeddings.size() < 2) return 0.0;
  require(labels.size() == embeddings.size(), "one label per embedding");
  const PairSums sums = pair_sums(embeddings, group_labels(labels).of_item);
  return selection == PairSelection::SameLabel ? mean_of(sums.same_sum, sums.same_count)
                                               : mean_of(sums.different_sum, sums.different_count);
}

std::expected<CorpusFeatures, std::string> CorpusFeatures::extract(std::span<const std::string> labels,
                                                                   std::span<const std::vector<double>> embeddings) {
  return extract_with_threshold(labels, embeddings, kActivityThreshold);
}

std::expected<CorpusFeatures, std::string> CorpusFeatures::extract_with_threshold(
    std::span<const std::string> labels, std::span<const std::vector<double>> embeddings, double threshold) {
  // Checks run in this order and the first failure is returned, so a count mismatch is reported
  // even for an empty or ragged corpus.
  if (labels.size() != embeddings.size()) {
    return std::unexpected(text::format("categories length {} does not match embeddings length {}", labels.size(),
                                        embeddings.size()));
  }
  if (embeddings.empty()) return std::unexpected(std::string("cannot extract features from an empty corpus"));
  // The first row sets the dimension every other row must match.
  const std::size_t dim = embeddings.front().size();
  if (dim == 0) return std::unexpected(std::string("embeddings must have positive dimensionality"));
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    if (embeddings[i].size() != dim) {
      return std::unexpected(
          text::format("ragged embeddings: row {} length {} != dim {}", i, embeddings[i].size(), dim));
    }
  }

  const std::size_t n = embeddings.size();
  const LabelGroups groups = group_labels(labels);
  const std::size_t k = groups.sizes.size();

  CorpusFeatures f;
  f.n_items = n;
  f.n_categories = k;
  f.dim = dim;
  // Example: 4 items over 3 labels give 1.333.
  f.mean_members_per_category = static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(k, 1));
  // With one label there is no spread to measure, so the entropy is set to 0.
  f.category_size_entropy = k >= 2 ? normalised_entropy(groups.sizes, n, k) : 0.0;

  std::vector<std::size_t> active_per_axis(dim, 0);
  std::size_t active = 0;
  double noise_sum = 0.0;
  std::size_t noisy_items = 0;
  std::vector<double> inactive;
  for (const std::vector<double>& row : embeddings) {
    inactive.clear();
    for (std::size_t d = 0; d < dim; ++d) {
      const double magnitude = std::abs(row[d]);
      // Strictly greater: a magnitude equal to the threshold counts as inactive.
      if (magnitude > threshold) {
        ++active_per_axis[d];
        ++active;
      } else {
        inactive.push_back(magnitude);
      }
    }
    // A row with every component active adds no noise term and is not counted in the noise mean.
    if (inactive.empty()) continue;
    noise_sum += select_upper_median(inactive);
    ++noisy_items;
  }
  f.noise_estimate = mean_of(noise_sum, noisy_items);
  // Example: 8 active components out of 4 items × 4 dimensions give 0.5.
  f.mean_sparsity = static_cast<double>(active) / static_cast<double>(n * dim);
  // Example: active counts 3, 1, 3, 1 per axis out of 8 give an entropy of 1.2555, and 1.2555 / ln
  // 4 = 0.9056. One dimension, or no active component, gives 0.
  f.axis_utilization_entropy = dim != 1 && active > 0 ? normalised_entropy(active_per_axis, active, dim) : 0.0;

  // A single item has no pair, so both similarity means keep their default of 0.
  if (n >= 2) {
    const PairSums sums = pair_sums(embeddings, groups.of_item);
    f.mean_intra_category_similarity = mean_of(sums.same_sum, sums.same_count);
    f.mean_inter_category_similarity = mean_of(sums.different_sum, sums.different_count);
  }
  // The 1e-12 floor keeps the ratio finite when the inter mean is 0, as with a single label;
  // 0.8349 / 0.0554 gives about 15.06.
  f.category_separation_ratio =
      f.mean_intra_category_similarity / std::max(std::abs(f.mean_inter_category_similarity), 1e-12);
  return f;
}

// Writes the key, then the object from the same field list the record description drives, so the
// nested form matches the standalone JSON form.
void CorpusFeatures::write_json_field(json::Writer& out) const {
  out.key("features");
  json::write(out, *this);
}

}  // namespace zelvorin::corpus_features
