/*
 * Tests for the hybrid re-rank step. Each candidate is rescored by cosine against the query, and
 * candidates with no vector or a different length are counted and dropped. The survivors are
 * reordered with store order kept on ties and cut to final_k. A single log event is expected when
 * anything was dropped or fewer results than asked remain. The helpers build hits and flatten ids
 * and event fields for comparison.
 */
#include "vectordb/hybrid.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace zelvorin::vectordb {
namespace {

// Metadata is left empty, and store_score defaults to 0.0 so a test can show that rescoring
// overwrites it.
SearchHit hit(std::string id, std::optional<std::vector<double>> v, double store_score = 0.0) {
  return SearchHit{std::move(id), std::move(v), {}, store_score};
}

std::vector<std::string> ids_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const auto& h : hits) ids.push_back(h.id);
  return ids;
}

// Keeps the fields in emitted order, so comparing to the expected list checks order as well as
// names and values.
std::vector<std::pair<std::string, std::string>> fields_of(const log::Event& e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : e.fields) out.emplace_back(f.name, f.value);
  return out;
}

TEST(HybridRerank, RescoresByClampedCosineAndDropsWhatItCannotScore) {
  DropCounts drops;
  const std::vector<double> query = {1, 0, 0};
  // "none" should raise no_vector and "short" (length 2 against 3) should raise dim_mismatch, each
  // by one.
  EXPECT_FALSE(rescore_hybrid_candidate(hit("none", std::nullopt), query, drops));
  EXPECT_FALSE(rescore_hybrid_candidate(hit("short", std::vector<double>{1, 0}), query, drops));
  EXPECT_EQ(drops.no_vector, 1u);
  EXPECT_EQ(drops.dim_mismatch, 1u);
  // {2,0,0} against {1,0,0}: dot 2 over norms 2·1 gives 1.0, whatever the store's 0.25 and the
  // stored vector's length.
  const auto kept = rescore_hybrid_candidate(hit("same", std::vector<double>{2, 0, 0}, 0.25), query, drops);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->score, 1.0) << "the store's score is replaced";
  const std::vector<double> zero = {0, 0, 0};
  // A zero query has a zero norm, and the expected score is 0.0 rather than a division by zero.
  EXPECT_EQ(rescore_hybrid_candidate(hit("z", std::vector<double>{1, 2, 3}), zero, drops)->score, 0.0);
}

TEST(HybridRerank, ReordersByNewScoreKeepingStoreOrderOnTies) {
  const std::vector<double> query = {1, 0};
  // Against {1,0}: low 0, tie-first 1/√2, best 1, tie-second 2/(2√2) = 1/√2, an exact tie kept in
  // candidate order.
  std::vector<SearchHit> candidates = {hit("low", std::vector<double>{0, 1}, 0.9),
                                       hit("tie-first", std::vector<double>{1, 1}, 0.8),
                                       hit("best", std::vector<double>{3, 0}, 0.1),
                                       hit("tie-second", std::vector<double>{2, 2}, 0.7)};
  log::CapturedLog log;
  // Four candidates, none dropped, three asked: no event is expected.
  const auto out = rerank_hybrid(candidates, query, 3, 4);
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"best", "tie-first", "tie-second"}));
  EXPECT_DOUBLE_EQ(out[1].score, std::sqrt(0.5));
  EXPECT_TRUE(log.events.empty()) << "nothing dropped, enough kept";
}

TEST(HybridRerank, EmitsOneEventByTheRules) {
  const std::vector<double> query = {1, 0};
  // a scores 1 and d scores 0, b has no vector and c has length 3, so two survive with one drop of
  // each kind.
  const std::vector<SearchHit> mixed = {hit("a", std::vector<double>{1, 0}), hit("b", std::nullopt),
                                        hit("c", std::vector<double>{1, 0, 0}), hit("d", std::vector<double>{0, 1})};
  struct Case {
    std::size_t final_k;
    std::optional<log::Level> level;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const std::vector<Case> cases = {
      // Two kept of three asked: WARN with all five fields.
      {3, log::Level::Warn,
       {{"recalled", "4"}, {"dropped_no_vector", "1"}, {"dropped_dim_mismatch", "1"}, {"final_k", "3"},
        {"recall_k", "20"}}},
      // Enough kept but some dropped: DEBUG with the two counters.
      {2, log::Level::Debug, {{"dropped_no_vector", "1"}, {"dropped_dim_mismatch", "1"}}},
      // Zero results are not fewer than zero asked.
      {0, log::Level::Debug, {{"dropped_no_vector", "1"}, {"dropped_dim_mismatch", "1"}}},
  };
  for (const auto& c : cases) {
    log::CapturedLog log;
    const auto out = rerank_hybrid(mixed, query, c.final_k, 20);
    // Only two candidates survive, so the output holds at most two.
    EXPECT_EQ(out.size(), std::min<std::size_t>(c.final_k, 2));
    ASSERT_EQ(log.events.size(), 1u) << c.final_k;
    const log::Event& e = log.events[0];
    EXPECT_EQ(e.target, "zelvorin_vectordb::bridge");
    EXPECT_EQ(e.level, *c.level);
    EXPECT_EQ(fields_of(e), c.fields);
    EXPECT_EQ(e.message, e.level == log::Level::Warn
                             ? "hybrid_search returned fewer results than requested; consider raising recall_k or "
                               "enabling vector storage on the backend"
                             : "hybrid_search dropped candidates missing `vector` or with mismatched dimensions; "
                               "re-rank couldn't score them");
  }
  // Fewer than asked with nothing dropped still warns.
  log::CapturedLog log;
  // One kept of five asked, zero dropped.
  rerank_hybrid({hit("a", std::vector<double>{1, 0})}, query, 5, 1);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].level, log::Level::Warn);
}

}  // namespace
}  // namespace zelvorin::vectordb
