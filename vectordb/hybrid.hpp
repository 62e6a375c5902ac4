#pragma once
// The bridge-side re-rank of a store's search candidates: each is scored again by the exact,
// clamped cosine similarity to the query, and candidates that cannot be scored are dropped and
// counted.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vectordb/record.hpp"

namespace zelvorin::vectordb {

// The target of the re-rank's log events.
inline constexpr std::string_view kBridgeLogTarget = "zelvorin_vectordb::bridge";

struct DropCounts {
  std::size_t no_vector = 0;      // returned without a stored vector
  std::size_t dim_mismatch = 0;   // vector length differs from the query's
};

// The candidate with its new score, or nothing when it cannot be scored (one counter raised).
std::optional<SearchHit> rescore_hybrid_candidate(SearchHit candidate, std::span<const double> query,
                                                  DropCounts& drops);

// Re-scores the candidates in the store's order, keeps the best final_k (equal scores in the
// store's order) and reports through the log: WARN when fewer than final_k remain, otherwise
// DEBUG when some candidate was dropped.
std::vector<SearchHit> rerank_hybrid(std::vector<SearchHit> candidates, std::span<const double> query,
                                     std::size_t final_k, std::size_t recall_k);

}  // namespace zelvorin::vectordb
