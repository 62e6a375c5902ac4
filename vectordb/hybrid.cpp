/*
 * Re-scores a store's search candidates by exact cosine similarity to the query, keeps the best
 * final_k and reports the outcome to the log. rerank_hybrid passes each candidate through
 * rescore_hybrid_candidate, which drops and counts those without a vector or without a cosine
 * result. It then sorts the survivors by score and truncates them, and report chooses WARN, DEBUG
 * or nothing from the counts.
 */
#include "vectordb/hybrid.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/coords.hpp"
#include "support/format.hpp"
#include "support/log.hpp"
#include "support/order.hpp"

namespace zelvorin::vectordb {

namespace {

// Log field values are text, so a count of 12 becomes "12".
log::Field count_field(std::string name, std::size_t value) { return {std::move(name), text::format("{}", value)}; }

void report(std::size_t recalled, const DropCounts& drops, std::size_t kept, std::size_t final_k,
            std::size_t recall_k) {
  // Returns before building any fields when logging is off.
  if (!log::enabled()) return;
  // A shortfall wins: WARN is emitted even when nothing was dropped, and DEBUG comes only when the
  // full final_k was kept but some candidate was dropped; otherwise nothing is logged.
  if (kept < final_k) {
    log::emit({std::string(kBridgeLogTarget), log::Level::Warn,
               "hybrid_search returned fewer results than requested; consider raising recall_k or enabling vector "
               "storage on the backend",
               {count_field("recalled", recalled), count_field("dropped_no_vector", drops.no_vector),
                count_field("dropped_dim_mismatch", drops.dim_mismatch), count_field("final_k", final_k),
                count_field("recall_k", recall_k)}});
  } else if (drops.no_vector > 0 || drops.dim_mismatch > 0) {
    log::emit({std::string(kBridgeLogTarget), log::Level::Debug,
               "hybrid_search dropped candidates missing `vector` or with mismatched dimensions; re-rank couldn't "
               "score them",
               {count_field("dropped_no_vector", drops.no_vector),
                count_field("dropped_dim_mismatch", drops.dim_mismatch)}});
  }
}

}  // namespace

std::optional<SearchHit> rescore_hybrid_candidate(SearchHit candidate, std::span<const double> query,
                                                  DropCounts& drops) {
  if (!candidate.vector) {
    ++drops.no_vector;
    return std::nullopt;
  }
  // Any empty cosine result is counted as a dimension mismatch.
  const auto score = coords::cosine_similarity(query, *candidate.vector);
  if (!score) {
    ++drops.dim_mismatch;
    return std::nullopt;
  }
  candidate.score = *score;
  return candidate;
}

std::vector<SearchHit> rerank_hybrid(std::vector<SearchHit> candidates, std::span<const double> query,
                                     std::size_t final_k, std::size_t recall_k) {
  // Taken before any drops, so recalled is the store's hit count, for example 12 when 1 of 12 is
  // dropped.
  const std::size_t recalled = candidates.size();
  DropCounts drops;
  std::vector<SearchHit> kept;
  kept.reserve(recalled);
  for (SearchHit& candidate : candidates) {
    if (auto scored = rescore_hybrid_candidate(std::move(candidate), query, drops)) kept.push_back(std::move(*scored));
  }
  // Descending by score; the sort is stable, so equal scores stay in store order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SearchHit& a, const SearchHit& b) { return total_greater(a.score, b.score); });
  // A final_k of 0 leaves nothing, and since 0 < 0 is false, no WARN follows.
  if (kept.size() > final_k) kept.resize(final_k);
  report(recalled, drops, kept.size(), final_k, recall_k);
  return kept;
}

}  // namespace zelvorin::vectordb
