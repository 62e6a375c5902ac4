/*
 * Tests for InMemoryStore, each operation driven to completion with wait. They cover upsert's
 * replace rules and batch refusal, search's guarded cosine against a serial reference, and the
 * scan order seeing every write. They also cover vectors whose squares overflow, the cursor
 * grammar and paging, metadata merging, tasks that do nothing until waited, and concurrent readers
 * seeing whole batches. The helpers build records, upsert while asserting success, and list every
 * id in listing order.
 */
#include "vectordb/in_memory_store.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/row_length.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::vectordb {
namespace {

VectorRecord rec(std::string id, std::vector<double> v, Metadata m = {}) {
  return VectorRecord{std::move(id), std::move(v), std::move(m)};
}

// An ASSERT inside a void helper returns only from the helper, so a failed upsert does not stop
// the calling test.
void put(const InMemoryStore& store, std::vector<VectorRecord> records) {
  ASSERT_TRUE(wait(store.upsert(records)).has_value());
}

std::vector<std::string> listed_ids(const InMemoryStore& store) {
  // The largest limit puts every record on one page, and no cursor starts at offset 0.
  auto page = wait(store.list_page(std::numeric_limits<std::size_t>::max(), std::nullopt));
  std::vector<std::string> ids;
  for (const auto& r : page.value().records) ids.push_back(r.id);
  return ids;
}

TEST(InMemoryStore, UpsertKeepsFirstPlaceAndReplacesWholeRecord) {
  InMemoryStore store("docs", 2);
  put(store, {rec("a", {1, 0}, {{"k", JsonValue(1)}}), rec("b", {0, 1})});
  // "c" is new and goes last. "a" is replaced in place and keeps its first position. The second
  // "c" in the same batch replaces the first, so the count stays 3.
  put(store, {rec("c", {1, 1}), rec("a", {0, 2}, {{"other", JsonValue("x")}}), rec("c", {3, 3})});
  EXPECT_EQ(wait(store.count()).value(), 3u);
  EXPECT_EQ(listed_ids(store), (std::vector<std::string>{"a", "b", "c"}));
  auto page = wait(store.list_page(10, std::nullopt)).value();
  EXPECT_EQ(page.records[0].vector, (std::vector<double>{0, 2}));
  EXPECT_EQ(page.records[0].metadata, (Metadata{{"other", JsonValue("x")}})) << "metadata is replaced, not merged";
  EXPECT_EQ(page.records[2].vector, (std::vector<double>{3, 3})) << "the later duplicate in a batch wins";
}

TEST(InMemoryStore, WrongLengthStopsTheBatchWhereItIs) {
  InMemoryStore store("docs", 3);
  // "b" has length 2 and stops the batch: "a" is already stored and "c" is never reached.
  auto result = wait(store.upsert(std::vector{rec("a", {1, 0, 0}), rec("b", {1, 0}), rec("c", {0, 0, 1})}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "dimension mismatch: expected 3, got 2");
  EXPECT_EQ(listed_ids(store), (std::vector<std::string>{"a"}));
}

TEST(InMemoryStore, NonFiniteValueRefusesTheWholeBatch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each bad value is found before the lock is taken, so "a", which precedes "b", is not stored
  // either, while the earlier "kept" stays.
  for (const double bad : {nan, inf, -inf}) {
    InMemoryStore store("docs", 2);
    put(store, {rec("kept", {1, 0})});
    auto result = wait(store.upsert(std::vector{rec("a", {1, 0}), rec("b", {0.5, bad}), rec("c", {0, 1})}));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<VectorStoreError::InvalidConfiguration>());
    EXPECT_NE(result.error().message().find("'b'"), std::string::npos) << result.error().message();
    EXPECT_EQ(listed_ids(store), (std::vector<std::string>{"kept"})) << "nothing of the batch is stored";
  }
}

TEST(InMemoryStore, SearchScoresByGuardedUnclampedCosine) {
  InMemoryStore store("docs", 3);
  // Query {3,0,0}: x scores 3/(3·1) = 1, diag 3/(3√2), neg −6/(3·2) = −1. The norms of zero and
  // tiny (1e-300) fall below kNormGuard, so both score 0.
  put(store, {rec("x", {1, 0, 0}), rec("diag", {1, 1, 0}), rec("neg", {-2, 0, 0}), rec("zero", {0, 0, 0}),
              rec("tiny", {1e-300, 0, 0})});
  auto hits = wait(store.search(std::vector<double>{3, 0, 0}, 10)).value();
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].id, "x");
  EXPECT_EQ(hits[0].score, 1.0);
  EXPECT_EQ(hits[1].id, "diag");
  EXPECT_DOUBLE_EQ(hits[1].score, 1 / std::sqrt(2.0));
  EXPECT_EQ(hits[4].id, "neg");
  EXPECT_EQ(hits[4].score, -1.0);
  // The order of the two zero scorers between themselves is not fixed here, so only their scores
  // are checked, along with the fact that hits still carry vectors.
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(hits[i].score, 0.0) << hits[i].id << ": a norm below the guard scores 0";
    ASSERT_TRUE(hits[i].vector.has_value());
  }
  // A zero query fails the guard for every record.
  const auto from_zero = wait(store.search(std::vector<double>{0, 0, 0}, 10)).value();
  for (const auto& hit : from_zero) EXPECT_EQ(hit.score, 0.0);
  // k = 0 keeps nothing.
  EXPECT_TRUE(wait(store.search(std::vector<double>{1, 0, 0}, 0)).value().empty());
}

TEST(InMemoryStore, SearchRefusesWrongQueryLength) {
  InMemoryStore store("docs", 3);
  auto result = wait(store.search(std::vector<double>{1, 0}, 3));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "dimension mismatch: expected 3, got 2");
}

// The hits of a parallel search equal a serial scan of the same records: sorted by score under
// the total order, ties by the map's order (the serial scan can only see ties through ids, so
// scores are made distinct apart from deliberate exact duplicates, which must come as a group).
// Record counts and dimensions leave every remainder of the rows and values taken together.
TEST(InMemoryStore, ParallelSearchMatchesSerialScan) {
  // 255 is one below kParallelSearchRecords and 256 is at it, so both the serial and the pooled
  // path run. 13 records at dimension 3 stays serial.
  for (const auto& [n, dim] : std::vector<std::pair<std::size_t, std::size_t>>{
           {255, 6}, {256, 6}, {1000, 6}, {260, 37}, {1003, 384}, {13, 3}}) {
    InMemoryStore store("docs", dim);
    // A fixed seed makes every run score the same records.
    SplitMix64 rng(7);
    std::vector<VectorRecord> records;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> v(dim);
      for (double& x : v) x = rng.next_f64() * 2 - 1;
      // A copy of the previous row gives an exact score tie. Every 97th row (from index 3) is
      // zeroed and scores 0.
      if (i % 50 == 1) v = records[i - 1].vector;  // an exact tie
      if (i % 97 == 3) std::fill(v.begin(), v.end(), 0.0);
      records.push_back(rec("r" + std::to_string(i), v, {{"i", JsonValue(i)}}));
    }
    put(store, records);
    std::vector<double> query(dim);
    for (double& x : query) x = rng.next_f64() * 2 - 1;
    const core::RowLength qn = core::row_length(query);
    std::vector<std::pair<double, std::string>> expected;
    for (const auto& r : records) {
      // The reference scores use guarded_cosine record by record, and the block scoring in search
      // must match it exactly, since scores are compared with ASSERT_EQ.
      expected.emplace_back(guarded_cosine(query, qn, r.vector, core::row_length(r.vector)), r.id);
    }
    // The sort is stable, so equal scores keep insertion order in the reference. Only scores are
    // compared position by position, because the store ranks ties by map order.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return total_greater(a.first, b.first); });

    // With n + 5 more than the store holds, search returns all n.
    for (const std::size_t k : {std::size_t{1}, std::size_t{17}, n, n + 5}) {
      const auto hits = wait(store.search(query, k)).value();
      ASSERT_EQ(hits.size(), std::min(k, n));
      for (std::size_t i = 0; i < hits.size(); ++i) {
        ASSERT_EQ(hits[i].score, expected[i].first) << "n=" << n << " dim=" << dim << " k=" << k << " at " << i;
        // Ids are "r" plus the record's index, so stripping the "r" finds the source record.
        const auto& r = records[std::stoul(hits[i].id.substr(1))];
        EXPECT_EQ(hits[i].vector, r.vector);
        EXPECT_EQ(hits[i].metadata, r.metadata);
      }
      // Sets of ids agree up to the last kept score (ties may cut either way there).
      std::multiset<std::string> got, want;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        // Hits tied with the last kept score are skipped, because which of the tied records make
        // the cut may differ between the store and the reference.
        if (hits[i].score == hits.back().score) continue;
        got.insert(hits[i].id);
        want.insert(expected[i].second);
      }
      EXPECT_EQ(got, want);
    }
    // The same query twice gives the same order, ties included.
    const auto once = wait(store.search(query, n));
    // No write comes between the two searches, so both walk the same scan order and ties come out
    // identically.
    const auto twice = wait(store.search(query, n));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(once.value()[i].id, twice.value()[i].id);
  }
}

// A search sees every write made since the one before it: replaced vectors, new ids, the
// records a refused batch stored before its bad record, merged metadata; and searches that
// start together right after a write agree.
TEST(InMemoryStore, SearchSeesEveryWriteSinceTheLastSearch) {
  InMemoryStore store("docs", 2);
  std::vector<VectorRecord> records;
  // r_i = {−1, 0.001·i} scores −1/√(1+(0.001·i)²) against {1,0}, which rises with i, so r299 is
  // best.
  for (int i = 0; i < 300; ++i) records.push_back(rec("r" + std::to_string(i), {-1, 0.001 * i}));
  put(store, records);
  const std::vector<double> query = {1, 0};
  const auto best = [&] { return wait(store.search(query, 1)).value().at(0); };
  EXPECT_EQ(best().id, "r299");

  // Replacing r7 moves its vector, so the next search must rebuild the scan order to see the new
  // score of 1.0.
  put(store, {rec("r7", {1, 0})});
  EXPECT_EQ(best().id, "r7");
  EXPECT_EQ(best().vector, (std::vector<double>{1, 0}));
  EXPECT_EQ(best().score, 1.0);

  // r7 becomes {−1,0} and "new" is stored before "bad" (length 1) stops the batch. "new" now
  // scores 1, and there are 300 + 1 records.
  ASSERT_FALSE(wait(store.upsert(std::vector{rec("r7", {-1, 0}), rec("new", {2, 0}), rec("bad", {1})})).has_value());
  EXPECT_EQ(best().id, "new");
  EXPECT_EQ(wait(store.search(query, 400)).value().size(), 301u);

  const std::vector<MetadataUpdate> updates = {{"new", {{"tag", JsonValue("x")}}}};
  ASSERT_TRUE(wait(store.update_metadata(updates)).has_value());
  EXPECT_EQ(best().metadata, (Metadata{{"tag", JsonValue("x")}}));

  // "tie" also scores exactly 1.0. The four concurrent searches race to rebuild the stale scan
  // order, which happens once under scan_mutex_.
  put(store, {rec("tie", {5, 0})});
  std::vector<std::string> firsts(4);
  std::vector<std::thread> readers;
  for (std::string& first : firsts) readers.emplace_back([&] { first = best().id; });
  for (std::thread& t : readers) t.join();
  // Which of the two tied records leads depends on map order, so either is accepted, provided
  // every reader agrees.
  EXPECT_TRUE(firsts[0] == "new" || firsts[0] == "tie") << firsts[0];
  EXPECT_EQ(firsts, std::vector<std::string>(4, firsts[0])) << "an exact tie at 1.0 ranks alike in every search";
}

// Vectors whose squares overflow are scored at their own scale: stored vectors and queries scaled
// by 1e200, or longer than the largest double, score as their unscaled copies. (Scaled by
// 1e-200 a vector's norm falls below the guard and it scores 0, as any near-zero vector does.)
TEST(InMemoryStore, VectorsWhoseSquaresOverflowScoreAsTheirUnscaledCopies) {
  const std::vector<std::vector<double>> vectors = {{1, 0, 0}, {1, 1, 0}, {-2, 0.5, 1}, {0.3, -0.2, 0.9}};
  const std::vector<double> query{0.5, 1, -0.25};
  const auto scaled = [](std::vector<double> v, double factor) {
    for (double& x : v) x *= factor;
    return v;
  };
  // Builds a fresh store from the vectors scaled by one factor, searches with the query scaled by
  // another, and returns id and score in rank order.
  const auto scores_of = [&](double stored_factor, double query_factor) {
    InMemoryStore store("docs", 3);
    std::vector<VectorRecord> records;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      records.push_back(rec("r" + std::to_string(i), scaled(vectors[i], stored_factor)));
    }
    put(store, records);
    std::vector<std::pair<std::string, double>> out;
    const auto hits = wait(store.search(scaled(query, query_factor), 10)).value();
    for (const auto& hit : hits) out.emplace_back(hit.id, hit.score);
    return out;
  };
  const auto expected = scores_of(1, 1);
  struct Case {
    double stored, query;
  };
  // 1e200 squared is 1e400, beyond the largest double (about 1.8e308), so every case overflows a
  // plain sum of squares.
  for (const Case c : {Case{1e200, 1}, Case{1, 1e200}, Case{1e200, 1e200}, Case{1e300, 1e100}}) {
    SCOPED_TRACE(testing::Message() << "stored scaled by " << c.stored << ", query by " << c.query);
    const auto got = scores_of(c.stored, c.query);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, expected[i].first);
      // Ids must rank identically, while scores may differ by rounding from the rescaled
      // computation.
      EXPECT_NEAR(got[i].second, expected[i].second, 1e-15);
    }
  }

  // Longer than the largest double: the norm is infinite, the direction is still there.
  InMemoryStore store("docs", 2);
  // big's squares overflow, and its norm √2·1.7e308 ≈ 2.4e308 is itself beyond the largest double.
  put(store, {rec("one", {1, 0}), rec("big", {1.7e308, 1.7e308}), rec("minus", {-1, 0})});
  const auto hits = wait(store.search(std::vector<double>{1, 1}, 3)).value();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].id, "big");
  EXPECT_NEAR(hits[0].score, 1.0, 1e-15);
  // The score search reported equals guarded_cosine exactly, even on the rescaled path.
  EXPECT_EQ(guarded_cosine(std::vector<double>{1, 1}, core::row_length(std::vector<double>{1, 1}), hits[0].vector.value(),
                           core::row_length(hits[0].vector.value())),
            hits[0].score);
}

TEST(InMemoryStore, CursorGrammar) {
  InMemoryStore store("docs", 1);
  // Five records r0 to r4, listed in insertion order.
  for (int i = 0; i < 5; ++i) put(store, {rec("r" + std::to_string(i), {1.0 + i})});
  struct Case {
    std::string cursor;
    std::optional<std::size_t> offset;  // none: refused
  };
  // Leading zeros and the largest 64-bit value are accepted. One past that overflows, and spaces,
  // a lone or doubled "+", a minus sign, hex and non-digits are refused.
  const std::vector<Case> cases = {
      {"2", 2},   {"+2", 2},    {"002", 2},   {"0", 0},    {"+0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"", {}},   {"+", {}},    {"-1", {}},   {" 2", {}},  {"2 ", {}},
      {"2a", {}}, {"++2", {}},  {"0x2", {}},  {"18446744073709551616", {}},
      {"\xd9\xa2", {}},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    // parse_cursor and list_page must agree on every case.
    EXPECT_EQ(parse_cursor(c.cursor), c.offset) << '"' << c.cursor << '"';
    auto page = wait(store.list_page(2, c.cursor));
    if (c.offset) {
      ASSERT_TRUE(page.has_value()) << c.cursor;
      // Offset 2 with limit 2 gives r2 and r3, and the next offset 4 is below 5, so the cursor is
      // "4".
      if (*c.offset == 2) {
        ASSERT_EQ(page->records.size(), 2u);
        EXPECT_EQ(page->records[0].id, "r2");
        EXPECT_EQ(page->next_cursor, "4");
      }
    } else {
      ASSERT_FALSE(page.has_value()) << c.cursor;
      EXPECT_EQ(page.error().message(), "invalid configuration: invalid pagination cursor: " + c.cursor);
    }
  }
}

TEST(InMemoryStore, PagesWalkEveryRecordOnceAndEndWithoutCursor) {
  InMemoryStore store("docs", 1);
  for (int i = 0; i < 5; ++i) put(store, {rec("r" + std::to_string(i), {1.0 + i})});
  struct Case {
    std::size_t limit;
    std::optional<std::string> cursor;
    std::size_t records;
    std::optional<std::string> next;
  };
  // A page ends without a cursor once offset plus records taken reaches 5. A zero limit takes
  // nothing, so the next cursor equals the offset and a caller following it would never advance.
  const std::vector<Case> cases = {
      {2, std::nullopt, 2, "2"}, {2, "4", 1, std::nullopt},  // ends at the last record
      {3, "2", 3, std::nullopt},                              // ends exactly at the last record
      {2, "5", 0, std::nullopt}, {2, "99", 0, std::nullopt},  // at or past the end
      {0, "3", 0, "3"},          {0, std::nullopt, 0, "0"},   // a zero limit repeats the offset
      {0, "5", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = wait(store.list_page(c.limit, c.cursor)).value();
    EXPECT_EQ(page.records.size(), c.records) << c.limit << " " << c.cursor.value_or("-");
    EXPECT_EQ(page.next_cursor, c.next) << c.limit << " " << c.cursor.value_or("-");
  }
  std::vector<std::string> walked;
  std::optional<std::string> cursor;
  // With limit 2 the cursors run none, "2", "4", then none: three pages.
  do {
    auto page = wait(store.list_page(2, cursor)).value();
    for (const auto& r : page.records) walked.push_back(r.id);
    cursor = page.next_cursor;
  } while (cursor);
  EXPECT_EQ(walked, listed_ids(store));
  EXPECT_EQ(walked.size(), 5u);
}

TEST(InMemoryStore, MetadataUpdateMergesAndSkipsUnknownIds) {
  InMemoryStore store("docs", 2);
  put(store, {rec("a", {1, 2}, {{"keep", JsonValue(true)}, {"over", JsonValue(1)}})});
  // "missing" is skipped, "over" is overwritten, "keep" survives and "new" is added.
  const std::vector<MetadataUpdate> updates = {
      {"missing", {{"x", JsonValue(1)}}},
      {"a", {{"over", JsonValue(-2)}, {"new", JsonValue(0.5)}}},
  };
  ASSERT_TRUE(wait(store.update_metadata(updates)).has_value());
  auto page = wait(store.list_page(10, std::nullopt)).value();
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0].metadata,
            (Metadata{{"keep", JsonValue(true)}, {"over", JsonValue(-2)}, {"new", JsonValue(0.5)}}));
  EXPECT_EQ(page.records[0].vector, (std::vector<double>{1, 2}));
  EXPECT_EQ(wait(store.count()).value(), 1u);
  // The norm is untouched too: the record still scores as before.
  EXPECT_DOUBLE_EQ(wait(store.search(std::vector<double>{1, 2}, 1)).value()[0].score, 1.0);
}

TEST(InMemoryStore, OperationsDoNothingUntilDriven) {
  InMemoryStore store("docs", 1);
  const std::vector<VectorRecord> batch = {rec("a", {1})};
  // upsert only returns a task, so nothing is stored until it is waited on.
  auto pending = store.upsert(batch);
  EXPECT_EQ(wait(store.count()).value(), 0u);
  ASSERT_TRUE(wait(std::move(pending)).has_value());
  EXPECT_EQ(wait(store.count()).value(), 1u);
}

// Readers running beside a writer see whole batches: the store only ever holds a multiple of
// the batch size, in search, listing and count alike.
TEST(InMemoryStore, ReadersSeeAllOfABatchOrNone) {
  constexpr std::size_t kBatch = 40;
  constexpr std::size_t kBatches = 60;
  InMemoryStore store("docs", 4);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::size_t b = 0; b < kBatches; ++b) {
      std::vector<VectorRecord> batch;
      for (std::size_t i = 0; i < kBatch; ++i) {
        // Values start at 1 so no vector is zero. Ids are unique, so each batch adds exactly 40
        // records.
        const double x = static_cast<double>(b * kBatch + i + 1);
        batch.push_back(rec("r" + std::to_string(b * kBatch + i), {x, 1, 0, -x}));
      }
      ASSERT_TRUE(wait(store.upsert(batch)).has_value());
    }
    done = true;
  });
  const std::vector<double> query = {1, 0, 0, 0};
  std::size_t seen_partial = 0, reads = 0;
  // Reading goes on until the writer finishes and at least three reads have run, so a writer that
  // finishes first still leaves reads to check.
  while (!done || reads < 3) {
    // Search, listing and count each take the lock separately, so each total must be a multiple of
    // 40, though the three may differ from one another.
    const std::size_t hits = wait(store.search(query, std::numeric_limits<std::size_t>::max())).value().size();
    const std::size_t listed = wait(store.list_page(std::numeric_limits<std::size_t>::max(), std::nullopt))
                                   .value()
                                   .records.size();
    const std::size_t counted = wait(store.count()).value();
    seen_partial += (hits % kBatch != 0) + (listed % kBatch != 0) + (counted % kBatch != 0);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(seen_partial, 0u);
  // 40 × 60 = 2400 records once the writer has finished.
  EXPECT_EQ(wait(store.count()).value(), kBatch * kBatches);
}

}  // namespace
}  // namespace zelvorin::vectordb
