/*
 * Checks the kNN path query and its helpers against independent references. Graph edges are
 * compared with a brute-force sort of every distance, path lengths with Floyd-Warshall over those
 * same edges, and each path hop by hop with the graph cached in the index. Further tests pin the
 * cache's behaviour: reuse for the same graph_k, rebuild for another graph_k or node count,
 * emptying on insert, agreement under concurrent queries, and poisoning after a throw under its
 * lock. Smaller tests cover step labelling, id numbering and the angle filter behind
 * similar_above.
 */
#include "pipeline/queries/concept_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/coords.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline {
namespace {

using Rows = std::vector<std::vector<double>>;
using Edges = std::set<std::pair<std::size_t, std::size_t>>;

// Marks unreachable pairs in the all_pairs matrix, and stands for an unlimited angle in the
// SimilarAbove cases where min_cosine is -1 or below.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The largest possible graph_k, used to show that a neighbour count far above the item count still
// gives each item exactly n-1 neighbours.
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// The build is checked with EXPECT_TRUE because gtest's ASSERT macros only work in functions
// returning void.
Pipeline build(const testing::Corpus& corpus) {
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return std::move(*built);
}

// Two tight clusters on opposite sides of the origin: nearest neighbours never cross over.
testing::Corpus two_far_clusters(std::size_t per_cluster) {
  testing::Corpus corpus;
  // A fixed seed keeps the corpus the same on every run, and with it the graph_k at which the two
  // clusters first join.
  SplitMix64 rng(5);
  for (std::size_t i = 0; i < 2 * per_cluster; ++i) {
    const double side = i < per_cluster ? 10.0 : -10.0;
    std::vector<double> row = embed::gaussian_vector(rng, 3);
    // Each row is Gaussian jitter scaled by 0.05 around x = +10 or x = -10, so distances within a
    // cluster are far smaller than distances across clusters.
    for (double& x : row) x *= 0.05;
    row[0] += side;
    corpus.embeddings.push_back(std::move(row));
    // The labels let FarApartClustersHaveNoPath pick one id from each side.
    corpus.labels.push_back(i < per_cluster ? "near" : "far");
  }
  return corpus;
}

// Stores each adjacency entry as a (min, max) pair, so an undirected edge listed at both ends
// counts once and the set compares directly with brute_force_edges.
Edges edges_of(const KnnGraph& graph) {
  Edges edges;
  for (std::size_t i = 0; i < graph.adjacency.size(); ++i) {
    for (const auto& [j, w] : graph.adjacency[i]) edges.emplace(std::min(i, j), std::max(i, j));
  }
  return edges;
}

// Each item joined to its graph_k nearest other items, found by sorting every distance.
Edges brute_force_edges(const std::vector<const index::IndexedItem*>& items, std::size_t graph_k) {
  Edges edges;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::vector<std::pair<double, std::size_t>> others;
    for (std::size_t j = 0; j < items.size(); ++j) {
      // Distances are measured on the items' stored positions, the same measure the graph's edge
      // weights must equal.
      if (j != i) others.emplace_back(coords::angular_distance(items[i]->position, items[j]->position), j);
    }
    // Pairs sort by distance, then by index, so tied distances favour the lower index.
    std::sort(others.begin(), others.end());
    // Capping at others.size() (n-1) means any graph_k at or above the item count joins every
    // pair.
    for (std::size_t r = 0; r < std::min(graph_k, others.size()); ++r) {
      edges.emplace(std::min(i, others[r].second), std::max(i, others[r].second));
    }
  }
  return edges;
}

// All-pairs shortest path lengths by Floyd-Warshall.
std::vector<std::vector<double>> all_pairs(const std::vector<const index::IndexedItem*>& items, const Edges& edges) {
  const std::size_t n = items.size();
  // Pairs start at infinity and stay infinite when no chain of edges links them; the path test
  // reads that as "no path expected".
  std::vector<std::vector<double>> d(n, std::vector<double>(n, kInf));
  for (std::size_t i = 0; i < n; ++i) d[i][i] = 0;
  for (const auto& [a, b] : edges) {
    // Weights are recomputed from positions here, independent of the weights stored in the graph
    // under test.
    d[a][b] = d[b][a] = coords::angular_distance(items[a]->position, items[b]->position);
  }
  // The intermediate m must be the outermost loop: after round m, d[i][j] is the shortest path
  // through intermediates 0..m only.
  for (std::size_t m = 0; m < n; ++m) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) d[i][j] = std::min(d[i][j], d[i][m] + d[m][j]);
    }
  }
  return d;
}

// The path walks real edges of the graph, and its distances add up hop by hop.
void expect_walks_graph(const GraphPath& path, const KnnGraph& graph,
                        const std::unordered_map<std::string_view, std::size_t>& ids) {
  // ASSERT so that an empty path stops before front() and back() are read.
  ASSERT_FALSE(path.steps.empty());
  EXPECT_EQ(path.steps.front().cumulative_distance, 0.0);
  EXPECT_EQ(path.steps.front().hop_distance, 0.0);
  EXPECT_EQ(path.steps.back().cumulative_distance, path.total_distance);
  for (std::size_t s = 1; s < path.steps.size(); ++s) {
    // at() throws on a step id the map lacks, which fails the test.
    const std::size_t from = ids.at(path.steps[s - 1].id);
    const std::size_t to = ids.at(path.steps[s].id);
    const auto& list = graph.adjacency[from];
    auto edge = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == to; });
    ASSERT_NE(edge, list.end()) << "no edge " << from << " - " << to;
    // Exact equality: each hop must be the stored edge weight itself, not a recomputed one.
    EXPECT_EQ(path.steps[s].hop_distance, edge->second);
    // The cumulative distance must be the running sum in path order, with no tolerance.
    EXPECT_EQ(path.steps[s].cumulative_distance, path.steps[s - 1].cumulative_distance + edge->second);
  }
  // Raw paths from concept_path leave bridge_strength unset at every step.
  for (const GraphPathStep& step : path.steps) EXPECT_FALSE(step.bridge_strength.has_value());
}

TEST(ConceptPath, MatchesBruteForceShortestPaths) {
  const Pipeline p = build(testing::clustered(4, 15));
  const auto items = p.index().sectors().items();
  const auto ids = query::id_index_map(items);
  // graph_k 1 gives the sparsest graph, where some pairs may be unreachable; 3 and 10 give denser
  // ones.
  for (std::size_t graph_k : {1u, 3u, 10u}) {
    SCOPED_TRACE(graph_k);
    const KnnGraph graph = query::build_knn_graph(p.index().sectors(), items, ids, graph_k);
    const Edges edges = brute_force_edges(items, graph_k);
    // ASSERT because every later check assumes the graph has exactly the reference edges.
    ASSERT_EQ(edges_of(graph), edges);
    // Undirected, each pair once, lengths as measured.
    std::size_t entries = 0;
    for (const auto& list : graph.adjacency) entries += list.size();
    // Each undirected edge sits in both endpoints' lists; for example, 30 edges must give 60 list
    // entries, and a duplicate entry would break the count.
    EXPECT_EQ(entries, 2 * edges.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (const auto& [j, w] : graph.adjacency[i]) {
        EXPECT_EQ(w, coords::angular_distance(items[i]->position, items[j]->position));
      }
    }

    const auto reference = all_pairs(items, edges);
    // Strides 7 and 5 sample a grid of source and target pairs instead of querying all of them.
    for (std::size_t a = 0; a < items.size(); a += 7) {
      for (std::size_t b = 0; b < items.size(); b += 5) {
        const auto path = query::concept_path(p.index(), items[a]->id, items[b]->id, graph_k);
        // An infinite reference distance means no chain exists, so the query must return none.
        if (std::isinf(reference[a][b])) {
          EXPECT_FALSE(path.has_value()) << a << " -> " << b;
          continue;
        }
        ASSERT_TRUE(path.has_value()) << a << " -> " << b;
        EXPECT_EQ(path->steps.front().id, items[a]->id);
        EXPECT_EQ(path->steps.back().id, items[b]->id);
        // A tolerance, not equality: the query and Floyd-Warshall may add the same hops in a
        // different order, or take another path of equal length.
        EXPECT_NEAR(path->total_distance, reference[a][b], 1e-12);
        // The cache now holds the graph built for this loop's graph_k, so the path must walk that
        // graph's edges.
        const KnnGraph& cached = *p.index().knn_cache().entry->graph;
        expect_walks_graph(*path, cached, ids);
      }
    }
  }
}

TEST(ConceptPath, EdgeCases) {
  const Pipeline p = build(testing::clustered(3, 6));
  const std::string a = p.ids()[0];
  const std::string b = p.ids()[4];

  // The same id: one step of length 0.
  for (std::size_t graph_k : {0u, 5u}) {
    // graph_k 0 is included to show that the same-id answer needs no edges at all.
    const auto self = query::concept_path(p.index(), a, a, graph_k);
    ASSERT_TRUE(self.has_value());
    ASSERT_EQ(self->steps.size(), 1u);
    EXPECT_EQ(self->steps[0].id, a);
    EXPECT_EQ(self->steps[0].cumulative_distance, 0.0);
    EXPECT_EQ(self->steps[0].hop_distance, 0.0);
    EXPECT_EQ(self->total_distance, 0.0);
  }
  // graph_k 0 asks each item for itself only: no edges at all.
  EXPECT_FALSE(query::concept_path(p.index(), a, b, 0).has_value());
  // The previous call left the graph_k 0 graph in the cache, and every one of its lists must be
  // empty.
  for (const auto& list : p.index().knn_cache().entry->graph->adjacency) EXPECT_TRUE(list.empty());
  // Ids no item has.
  EXPECT_FALSE(query::concept_path(p.index(), "s-9999", b, 3).has_value());
  // An empty string is treated like any other id no item has.
  EXPECT_FALSE(query::concept_path(p.index(), a, "", 3).has_value());
}

TEST(ConceptPath, FarApartClustersHaveNoPath) {
  // With six items per side, graph_k 5 can give each item just its five cluster mates; graph_k 6
  // forces at least one neighbour from the other side, which joins the clusters.
  const Pipeline p = build(two_far_clusters(6));
  const auto items = p.index().sectors().items();
  std::string near, far;
  // Keeps the last id seen on each side; any single item per cluster serves.
  for (const auto* item : items) (p.category_for_id(item->id) == "near" ? near : far) = item->id;
  EXPECT_FALSE(query::concept_path(p.index(), near, far, 5).has_value());
  EXPECT_TRUE(query::concept_path(p.index(), near, far, 6).has_value());
}

TEST(ConceptPath, FewerThanTwoItemsHaveNoPath) {
  const testing::Corpus corpus = testing::clustered(1, 4);
  const Pipeline p = build(corpus);
  // A fresh index over the same projection starts with no items.
  EmbeddingIndex index(p.projection().clone());
  // Unlike EdgeCases, the same id gives no path here: the fewer-than-two-items rule applies before
  // the same-id answer.
  EXPECT_FALSE(query::concept_path(index, "s-0000", "s-0000", 3).has_value());
  index.insert("s-0000", corpus.embeddings[0]);
  EXPECT_FALSE(query::concept_path(index, "s-0000", "s-0000", 3).has_value());
  // Neither early return built a graph, so the cache was never filled.
  EXPECT_FALSE(index.knn_cache().entry.has_value());
}

TEST(ConceptPath, DuplicatePositionsGiveZeroLengthHop) {
  testing::Corpus corpus = testing::clustered(2, 5);
  // Row 10 is a copy of row 3, so the two items share a position.
  corpus.embeddings.push_back(corpus.embeddings[3]);
  corpus.labels.push_back(corpus.labels[3]);
  const Pipeline p = build(corpus);
  // With graph_k 1, item 3's nearest neighbour is its copy at distance 0, so the path is one
  // zero-length hop.
  const auto path = query::concept_path(p.index(), p.ids()[3], p.ids()[10], 1);
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->steps.size(), 2u);
  EXPECT_EQ(path->steps[1].hop_distance, 0.0);
  EXPECT_EQ(path->total_distance, 0.0);
}

TEST(ConceptPath, LargestGraphKSaturatesAndJoinsEveryPair) {
  const Pipeline p = build(testing::clustered(3, 5));
  const std::size_t n = p.size();
  // n-1, n and the largest size_t must all saturate to the complete graph.
  for (std::size_t graph_k : {n - 1, n, kMaxSize}) {
    SCOPED_TRACE(graph_k);
    ASSERT_TRUE(query::concept_path(p.index(), p.ids()[0], p.ids()[n - 1], graph_k).has_value());
    const auto& entry = p.index().knn_cache().entry;
    ASSERT_TRUE(entry.has_value());
    // The cache records graph_k as asked, not as saturated, so n and kMaxSize are different
    // entries.
    EXPECT_EQ(entry->graph_k, graph_k);
    for (const auto& list : entry->graph->adjacency) EXPECT_EQ(list.size(), n - 1);
  }
}

TEST(KnnGraphCache, ReusedRebuiltForAnotherGraphKAndForAnotherItemCount) {
  const Pipeline p = build(testing::clustered(3, 8));
  KnnCache& cache = p.index().knn_cache();
  const std::string a = p.ids()[0], b = p.ids()[6];  // one cluster

  ASSERT_FALSE(cache.entry.has_value());
  const auto first = query::concept_path(p.index(), a, b, 4);
  // Keeps the shared pointer so later calls can be checked for object identity, not just equal
  // contents.
  const auto graph4 = cache.entry->graph;
  EXPECT_EQ(cache.entry->graph_k, 4u);
  query::concept_path(p.index(), b, a, 4);
  // Pointer equality proves that the second call, with its ends reversed, did not rebuild.
  EXPECT_EQ(cache.entry->graph, graph4) << "same graph_k must reuse the graph";

  // The cache holds a single entry, so a new graph_k replaces the graph_k 4 graph.
  query::concept_path(p.index(), a, b, 2);
  EXPECT_EQ(cache.entry->graph_k, 2u);
  EXPECT_NE(cache.entry->graph, graph4);
  const auto again = query::concept_path(p.index(), a, b, 4);
  EXPECT_NE(cache.entry->graph, graph4) << "going back to a graph_k rebuilds";
  // The rebuilt graph is a new object with the same edges as the first.
  EXPECT_EQ(edges_of(*cache.entry->graph), edges_of(*graph4));
  ASSERT_TRUE(first.has_value() && again.has_value());
  EXPECT_EQ(again->total_distance, first->total_distance);

  // An entry for the right graph_k but another node count is not trusted.
  const auto stale = std::make_shared<const KnnGraph>(KnnGraph{query::empty_adjacency(p.size() + 1)});
  cache.entry = KnnCache::Entry{stale, 4};
  // The query must notice the node count mismatch and rebuild, not walk the planted empty lists.
  const auto rebuilt = query::concept_path(p.index(), a, b, 4);
  EXPECT_NE(cache.entry->graph, stale);
  EXPECT_EQ(cache.entry->graph->adjacency.size(), p.size());
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->total_distance, first->total_distance);
}

TEST(KnnGraphCache, InsertEmptiesIt) {
  const testing::Corpus corpus = testing::clustered(2, 6);
  const Pipeline p = build(corpus);
  EmbeddingIndex index(p.projection().clone());
  // Only the first eight corpus rows go in, leaving row 8 for the later insert.
  for (std::size_t i = 0; i < 8; ++i) index.insert(item_id(i), corpus.embeddings[i]);
  // Items 0, 2, 4 and 6 form one cluster, which graph_k 3 joins.
  ASSERT_TRUE(query::concept_path(index, item_id(0), item_id(6), 3).has_value());
  const auto held = index.knn_cache().entry->graph;
  // Any insert empties the cache, since the item count and neighbours change.
  index.insert(item_id(8), corpus.embeddings[8]);
  EXPECT_FALSE(index.knn_cache().entry.has_value());
  // The handle taken before the insert still owns its graph.
  EXPECT_EQ(held->adjacency.size(), 8u);
  ASSERT_TRUE(query::concept_path(index, item_id(0), item_id(8), 3).has_value());
  // The next query builds a graph sized to the nine items now stored.
  EXPECT_EQ(index.knn_cache().entry->graph->adjacency.size(), 9u);
}

TEST(KnnGraphCache, ConcurrentQueriesAgreeWithSerialOnes) {
  const Pipeline p = build(testing::clustered(4, 12));
  // graph_k values repeat across threads, so threads contend both for the same entry and to
  // replace it with another.
  const std::vector<std::size_t> graph_ks = {2, 5, 2, 5, 3, 2, 5, 3};
  const std::size_t n = p.size();

  std::vector<std::vector<std::optional<GraphPath>>> serial(graph_ks.size());
  for (std::size_t t = 0; t < graph_ks.size(); ++t) {
    for (std::size_t i = 0; i < n; i += 3) {
      // The target (i*7 + t) % n varies the queried pairs from thread to thread.
      serial[t].push_back(query::concept_path(p.index(), p.ids()[i], p.ids()[(i * 7 + t) % n], graph_ks[t]));
    }
  }
  // Emptying the cache makes the parallel run start cold and build its graphs under contention.
  p.index().knn_cache().entry.reset();

  std::vector<std::vector<std::optional<GraphPath>>> parallel(graph_ks.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < graph_ks.size(); ++t) {
    // t is captured by value, and each thread appends only to its own parallel[t], so no vector is
    // written by two threads.
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < n; i += 3) {
        parallel[t].push_back(query::concept_path(p.index(), p.ids()[i], p.ids()[(i * 7 + t) % n], graph_ks[t]));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (std::size_t t = 0; t < graph_ks.size(); ++t) {
    ASSERT_EQ(parallel[t].size(), serial[t].size());
    for (std::size_t q = 0; q < serial[t].size(); ++q) {
      ASSERT_EQ(parallel[t][q].has_value(), serial[t][q].has_value());
      if (serial[t][q]) {
        // Exact equality: a graph built for a given graph_k gives the same lengths whichever
        // thread built it.
        EXPECT_EQ(parallel[t][q]->total_distance, serial[t][q]->total_distance);
      }
    }
  }
  // Ordinary contention must never leave the cache poisoned.
  EXPECT_FALSE(p.index().knn_cache().poisoned);
}

TEST(KnnGraphCache, UnwindingUnderTheLockPoisonsIt) {
  const Pipeline p = build(testing::clustered(2, 5));
  KnnCache& cache = p.index().knn_cache();
  query::concept_path(p.index(), p.ids()[0], p.ids()[1], 3);
  ASSERT_TRUE(cache.entry.has_value());

  // A store that fails half way.
  EXPECT_THROW(cache.locked([](std::optional<KnnCache::Entry>& entry) {
    entry.reset();
    throw std::runtime_error("store failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(cache.poisoned);

  // Every later query fails its contract, and the lock is free again each time.
  for (std::size_t graph_k : {3u, 4u}) {
    try {
      query::concept_path(p.index(), p.ids()[0], p.ids()[1], graph_k);
      ADD_FAILURE() << "a poisoned cache must fail";
    } catch (const ContractFailure& failure) {
      // The failure carries the message "knn cache mutex poisoned".
      EXPECT_EQ(failure.message(), "knn cache mutex poisoned");
    }
  }
  // A query that needs no graph never touches the cache.
  EXPECT_FALSE(query::concept_path(p.index(), "s-9999", p.ids()[1], 3).has_value());
}

TEST(PathSteps, CarryCategoriesAndNoBridgeStrength) {
  const Pipeline p = build(testing::clustered(3, 6));
  // graph_k 17 is large enough here for a path to exist from the first id to the fourth.
  const auto path = query::concept_path(p.index(), p.ids()[0], p.ids()[3], 17);
  ASSERT_TRUE(path.has_value());
  std::vector<GraphPathStep> raw = path->steps;
  // A step whose id no item has, to show that its label falls back to "unknown".
  raw.push_back(GraphPathStep{"not-an-id", 1.5, 0.5, std::nullopt});
  const std::vector<ConceptPathStep> steps = collect_path_steps(raw, p);
  ASSERT_EQ(steps.size(), raw.size());
  for (std::size_t s = 0; s < raw.size(); ++s) {
    EXPECT_EQ(steps[s].id, raw[s].id);
    EXPECT_EQ(steps[s].category, p.category_for_id(raw[s].id));
    EXPECT_EQ(steps[s].cumulative_distance, raw[s].cumulative_distance);
    EXPECT_EQ(steps[s].hop_distance, raw[s].hop_distance);
    EXPECT_FALSE(steps[s].bridge_strength.has_value());
  }
  // categories() is indexed like ids(), so step 0, which is ids()[0], is labelled categories()[0].
  EXPECT_EQ(steps.front().category, p.categories()[0]);
  EXPECT_EQ(steps.back().category, "unknown");
}

TEST(IdIndexMap, RepeatedIdKeepsItsLastNumber) {
  const std::vector<index::IndexedItem> stored = {{std::nullopt, "a", {}, 0}, {std::nullopt, "b", {}, 0},
                                                  {std::nullopt, "a", {}, 0}};
  const std::vector<const index::IndexedItem*> items = {&stored[0], &stored[1], &stored[2]};
  const auto map = query::id_index_map(items);
  EXPECT_EQ(map.size(), 2u);
  // "a" is at positions 0 and 2; the later position overwrites the earlier, so the map holds 2.
  EXPECT_EQ(map.at("a"), 2u);
  EXPECT_EQ(map.at("b"), 1u);
}

TEST(SimilarAbove, KeepsItemsWithinTheAngleInItemOrder) {
  const testing::Corpus corpus = testing::clustered(3, 10);
  const Pipeline p = build(corpus);
  const auto items = p.index().sectors().items();
  // The query is item 4's own embedding, so its projection lands on item 4.
  const std::vector<double>& query = corpus.embeddings[4];
  const core::SphericalPoint projected = p.projection().project(query);

  struct Case {
    double min_cosine;
    double angle;  // what the threshold means on the sphere
  };
  // Each case pairs a threshold with its angle acos(min_cosine); -1 and -7 keep everything, and 1
  // and 3 keep only angle 0, which shows the clamp to [-1, 1].
  for (const Case& c : {Case{0.9, std::acos(0.9)}, Case{0.0, std::acos(0.0)}, Case{-0.5, std::acos(-0.5)},
                        Case{-1.0, kInf}, Case{-7.0, kInf}, Case{1.0, 0.0}, Case{3.0, 0.0}}) {
    SCOPED_TRACE(c.min_cosine);
    std::vector<std::string> expected;
    for (const auto* item : items) {
      // The bound is inclusive, matching "at most angle" in the filter.
      if (coords::angular_distance(projected, item->position) <= c.angle) expected.push_back(item->id);
    }
    std::vector<std::string> got;
    for (const auto& item : query::similar_above(p.index(), query, c.min_cosine)) got.push_back(item.id);
    EXPECT_EQ(got, expected);
  }
  // min_cosine 1 keeps the query's own item; -1 keeps every item, in item order.
  std::vector<std::string> all;
  for (const auto* item : items) all.push_back(item->id);
  std::vector<std::string> got;
  for (const auto& item : query::similar_above(p.index(), query, -1.0)) got.push_back(item.id);
  EXPECT_EQ(got, all);
  const auto exact = query::similar_above(p.index(), query, 1.0);
  // Other items at the same position may also be kept, so only membership of item 4 is checked.
  EXPECT_TRUE(std::any_of(exact.begin(), exact.end(), [&](const auto& item) { return item.id == p.ids()[4]; }));
  // NaN keeps none.
  EXPECT_TRUE(query::similar_above(p.index(), query, std::nan("")).empty());
}

TEST(SimilarAbove, ItemOrderIsShellByShell) {
  const std::vector<index::IndexedItem> stored = {
      {std::nullopt, "outer", {0.9, 0.1, 1.0}, 0}, {std::nullopt, "inner", {0.05, 0.1, 1.0}, 0},
      {std::nullopt, "middle", {0.5, 0.1, 1.0}, 0}};
  // A sector index built directly, with no pipeline, so the items' positions can be set by hand.
  index::SectorIndex sectors = index::SectorIndex::create(index::SectorIndexConfig{{}, 12, 6}.with_uniform_shells(10, 1.0));
  for (const auto& item : stored) sectors.insert(item);
  // The three items share their last two coordinates and differ only in the first; inserted outer,
  // inner, middle, they come back sorted by that coordinate, shell by shell.
  const auto kept = query::items_within_angle(sectors.items(), {1.0, 0.1, 1.0}, 0.01);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].id, "inner");
  EXPECT_EQ(kept[1].id, "middle");
  EXPECT_EQ(kept[2].id, "outer");
  EXPECT_TRUE(query::items_within_angle(sectors.items(), {1.0, 0.1, 1.0}, std::nan("")).empty());
}

}  // namespace
}  // namespace zelvorin::pipeline
