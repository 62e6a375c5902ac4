/*
 * Checks the category queries against hand-built layers and against a brute-force search. layer_of
 * builds a CategoryLayer from a list of directed edges and sorts each category's list by weight;
 * the tests then set bridges, exclusivity and Voronoi cells on the layer directly. all_routes
 * lists every simple route by depth-first search and serves as the reference for cheapest costs.
 * expect_consistent works out each path's distances and confidence again from the graph. The final
 * test runs the same checks on a layer built by the full pipeline from a clustered test corpus.
 */
#include "pipeline/queries/category_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Passed as k to ask for every neighbour, and to show that a huge k neither overflows nor
// truncates.
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

struct Edge {
  std::size_t from = 0;
  std::size_t to = 0;
  double weight = 0;
  // Left at zero when an edge is written with three values, so such edges carry no strength.
  double max_strength = 0;
};

std::string name_of(std::size_t i) { return "c" + std::to_string(i); }

// A layer of n categories "c0", "c1", ... with the given directed edges, each category's list
// ordered by weight as the build orders it; exclusivity 1 (territorial factor 1), no Voronoi cells.
CategoryLayer layer_of(std::size_t n, const std::vector<Edge>& edges) {
  CategoryLayer layer;
  layer.adjacency.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    CategorySummary summary;
    summary.name = name_of(i);
    layer.categories.push_back(summary);
    layer.name_index.emplace(summary.name, i);
  }
  for (const Edge& e : edges) {
    layer.adjacency[e.from].push_back(CategoryEdge{.target = e.to, .max_strength = e.max_strength, .weight = e.weight});
  }
  // The stable sort keeps edges of equal weight in the order they were given, which the neighbour
  // tests rely on: c1 stays before c2.
  for (auto& list : layer.adjacency) {
    std::stable_sort(list.begin(), list.end(),
                     [](const CategoryEdge& a, const CategoryEdge& b) { return total_less(a.weight, b.weight); });
  }
  layer.spatial_quality.exclusivity.assign(n, 1.0);
  return layer;
}

// Only the item index is set, since the tests compare bridges by that index alone.
BridgeItem bridge(std::size_t item) {
  BridgeItem b;
  b.item_index = item;
  return b;
}

std::vector<std::size_t> route_of(const CategoryPath& path) {
  std::vector<std::size_t> route;
  for (const CategoryPathHop& hop : path.steps) route.push_back(hop.category_index);
  return route;
}

// Every simple route from `from` to `to` with its cost summed from the source onward, the order
// in which the search adds up costs, so the cheapest cost compares exactly.
struct Route {
  std::vector<std::size_t> hops;
  double cost = 0;
};

// Depth-first over every edge, skipping categories already on the route so that only simple routes
// are collected; the number of routes grows quickly, so it is used on small graphs only.
void walk(const CategoryLayer& layer, std::size_t to, Route& current, std::vector<Route>& found) {
  const std::size_t here = current.hops.back();
  if (here == to) {
    found.push_back(current);
    return;
  }
  for (const CategoryEdge& e : layer.adjacency[here]) {
    if (std::ranges::find(current.hops, e.target) != current.hops.end()) continue;
    Route next = current;
    next.hops.push_back(e.target);
    next.cost = current.cost + e.weight;
    walk(layer, to, next, found);
  }
}

// Empty when `to` cannot be reached; when from equals to, it holds the single zero-cost route
// {from}.
std::vector<Route> all_routes(const CategoryLayer& layer, std::size_t from, std::size_t to) {
  Route start{{from}, 0.0};
  std::vector<Route> found;
  walk(layer, to, start, found);
  return found;
}

// The path agrees with the graph it came from: each hop follows an edge, cumulative distances
// are the running sums, and the confidence is the floored product of the hop confidences.
void expect_consistent(const CategoryLayer& layer, const CategoryPath& path) {
  ASSERT_FALSE(path.steps.empty());
  double running = 0.0;
  double confidence = 1.0;
  for (std::size_t i = 0; i < path.steps.size(); ++i) {
    const CategoryPathHop& hop = path.steps[i];
    EXPECT_EQ(hop.category_name, layer.categories[hop.category_index].name);
    EXPECT_EQ(hop.cumulative_distance, running) << "hop " << i;
    if (i + 1 == path.steps.size()) {
      EXPECT_TRUE(hop.bridges_to_next.empty());
      EXPECT_EQ(hop.hop_confidence, 0.0);
      break;
    }
    const auto& edges = layer.adjacency[hop.category_index];
    const auto edge = std::ranges::find_if(
        edges, [&](const CategoryEdge& e) { return e.target == path.steps[i + 1].category_index; });
    // ASSERT stops the check here, since the edge is read just below.
    ASSERT_NE(edge, edges.end()) << "hop " << i << " follows no edge";
    running += edge->weight;
    // 0.01 mirrors the floor the query applies.
    confidence *= std::max(hop.hop_confidence, 0.01);
  }
  EXPECT_EQ(path.total_distance, running);
  EXPECT_EQ(path.path_confidence, confidence);
}

TEST(CategoryPath, UnknownNamesGiveNone) {
  const CategoryLayer layer = layer_of(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  struct Case {
    const char* source;
    const char* target;
  };
  // Lookup is exact, so "C0" misses "c0", and one unknown side is enough to give none.
  for (const Case& c : {Case{"nope", "c1"}, Case{"c0", "nope"}, Case{"x", "y"}, Case{"", "c0"}, Case{"C0", "c1"}}) {
    EXPECT_FALSE(category_concept_path(layer, c.source, c.target)) << c.source << " -> " << c.target;
  }
  EXPECT_TRUE(category_neighbors(layer, "nope", kHuge).empty());
  // In an empty layer even a same-name query gives none, because lookup fails before the
  // same-category shortcut.
  EXPECT_FALSE(category_concept_path(CategoryLayer{}, "c0", "c0"));
}

TEST(CategoryPath, SameCategoryIsOneHopOfNoDistance) {
  // The self-edge on c1 and the bridges for (1, 1) must not leak into the one-hop result.
  CategoryLayer layer = layer_of(3, {{0, 1, 1.0, 0.9}, {1, 0, 1.0, 0.9}, {1, 1, 0.5, 0.9}});
  layer.bridges[{1, 1}] = {bridge(7)};
  const auto path = category_concept_path(layer, "c1", "c1");
  ASSERT_TRUE(path);
  ASSERT_EQ(path->steps.size(), 1u);
  EXPECT_EQ(path->steps[0].category_index, 1u);
  EXPECT_EQ(path->steps[0].category_name, "c1");
  EXPECT_EQ(path->steps[0].cumulative_distance, 0.0);
  EXPECT_TRUE(path->steps[0].bridges_to_next.empty());
  EXPECT_EQ(path->steps[0].hop_confidence, 0.0);
  EXPECT_EQ(path->total_distance, 0.0);
  EXPECT_EQ(path->path_confidence, 1.0);
}

// Hop confidence = min(max_strength * territorial factor * (1.2 for Voronoi neighbours), 1), and
// the path's confidence floors it at 0.01.
TEST(CategoryPath, TwoCategoriesHopConfidence) {
  struct Case {
    const char* what;
    double max_strength;
    double exclusivity_source;
    double exclusivity_target;
    bool voronoi_neighbours;
    double hop;
    double path;
  };
  // Traced through the cases: plain gives 0.5 * 1 = 0.5; voronoi boost gives 0.5 * 1.2 = 0.6;
  // capped at one gives 0.9 * 1.2 = 1.08, cut to 1; no bridges keeps hop 0, but the path counts it
  // as 0.01. The exclusivity cases expect a factor of 0.5 for exclusivities 0.25 and 1, and 0.05
  // when the source's is 0.
  const Case cases[] = {
      {"plain", 0.5, 1.0, 1.0, false, 0.5, 0.5},
      {"territorial factor", 0.5, 0.25, 1.0, false, 0.25, 0.25},
      {"territorial floor", 1.0, 0.0, 1.0, false, 0.05, 0.05},
      {"voronoi boost", 0.5, 1.0, 1.0, true, 0.5 * 1.0 * 1.2, 0.5 * 1.0 * 1.2},
      {"capped at one", 0.9, 1.0, 1.0, true, 1.0, 1.0},
      {"no bridges", 0.0, 1.0, 1.0, true, 0.0, 0.01},
      {"below the floor", 0.005, 1.0, 1.0, false, 0.005, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the 0 -> 1 edge carries the case's strength; the reverse edge exists but is never on
    // the route.
    CategoryLayer layer = layer_of(2, {{0, 1, 0.75, c.max_strength}, {1, 0, 0.5, 0.0}});
    layer.spatial_quality.exclusivity = {c.exclusivity_source, c.exclusivity_target};
    // Both cells exist so the boost lookup has a cell to read, but only cell 0 lists a neighbour.
    layer.spatial_quality.voronoi_cells.resize(2);
    if (c.voronoi_neighbours) layer.spatial_quality.voronoi_cells[0].neighbors = {1};
    const auto path = category_concept_path(layer, "c0", "c1");
    ASSERT_TRUE(path);
    ASSERT_EQ(route_of(*path), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(path->total_distance, 0.75);
    EXPECT_EQ(path->steps[1].cumulative_distance, 0.75);
    EXPECT_EQ(path->steps[0].hop_confidence, c.hop);
    EXPECT_EQ(path->path_confidence, c.path);
  }
}

// The boost reads the Voronoi cell of the step's source only, and a layer may have fewer cells
// than categories.
TEST(CategoryPath, VoronoiBoostReadsTheSourceCell) {
  CategoryLayer layer = layer_of(2, {{0, 1, 1.0, 0.5}, {1, 0, 1.0, 0.5}});
  layer.spatial_quality.voronoi_cells.resize(2);
  layer.spatial_quality.voronoi_cells[1].neighbors = {0};
  EXPECT_EQ(category_concept_path(layer, "c0", "c1")->steps[0].hop_confidence, 0.5);
  EXPECT_EQ(category_concept_path(layer, "c1", "c0")->steps[0].hop_confidence, 0.5 * 1.2);
  // Dropping cell 1 removes the neighbour list that boosted c1 -> c0, so that hop falls back to
  // 0.5.
  layer.spatial_quality.voronoi_cells.resize(1);
  EXPECT_EQ(category_concept_path(layer, "c1", "c0")->steps[0].hop_confidence, 0.5);
}

// The strength comes from the first edge toward the next category, even when a later duplicate
// edge is the cheaper one the search followed.
TEST(CategoryPath, HopConfidenceUsesTheFirstEdgeInListOrder) {
  CategoryLayer layer = layer_of(2, {});
  // Set directly and unsorted, so the costlier edge comes first: the search follows the weight-1.0
  // edge while the confidence reads 0.3 from the first edge.
  layer.adjacency[0] = {CategoryEdge{.target = 1, .max_strength = 0.3, .weight = 2.0},
                        CategoryEdge{.target = 1, .max_strength = 0.8, .weight = 1.0}};
  const auto path = category_concept_path(layer, "c0", "c1");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->total_distance, 1.0);
  EXPECT_EQ(path->steps[0].hop_confidence, 0.3);
}

TEST(CategoryPath, BridgesToNextAreTheFirstThreeOfThePair) {
  // The direct edge c0 -> c2 costs 5.0, more than the 2.0 through c1, so the route goes through c1
  // and the path confidence is 0.9 * 0.4 = 0.36.
  CategoryLayer layer = layer_of(3, {{0, 1, 1.0, 0.9}, {1, 2, 1.0, 0.4}, {0, 2, 5.0, 0.9}});
  // Five items, of which only 10, 11 and 12 should survive.
  for (std::size_t item = 10; item < 15; ++item) layer.bridges[{0, 1}].push_back(bridge(item));
  layer.bridges[{1, 0}] = {bridge(99)};  // the opposite direction is not this hop's
  const auto path = category_concept_path(layer, "c0", "c2");
  ASSERT_TRUE(path);
  ASSERT_EQ(route_of(*path), (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(path->steps[0].bridges_to_next.size(), 3u);
  for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(path->steps[0].bridges_to_next[b].item_index, 10 + b);
  EXPECT_TRUE(path->steps[1].bridges_to_next.empty());  // no list for (1, 2)
  EXPECT_EQ(path->steps[1].hop_confidence, 0.4);        // the edge's strength stands without a list
  EXPECT_TRUE(path->steps[2].bridges_to_next.empty());
  EXPECT_EQ(path->path_confidence, 0.9 * 0.4);
  expect_consistent(layer, *path);
}

TEST(CategoryPath, DetourTakenOnlyWhenStrictlyCheaper) {
  struct Case {
    double direct;
    std::vector<std::size_t> route;
  };
  // Via c2 costs 0.25 + 0.5 = 0.75 exactly; an equal direct edge, reached first, is kept.
  for (const Case& c : {Case{1.0, {0, 2, 1}}, Case{0.75, {0, 1}}, Case{0.5, {0, 1}}}) {
    // Direct costs 1.0, 0.75 and 0.5 against the fixed 0.75 detour: only 1.0 takes the detour.
    const CategoryLayer layer = layer_of(3, {{0, 1, c.direct}, {0, 2, 0.25}, {2, 1, 0.5}});
    const auto path = category_concept_path(layer, "c0", "c1");
    ASSERT_TRUE(path);
    EXPECT_EQ(route_of(*path), c.route) << "direct " << c.direct;
    EXPECT_EQ(path->total_distance, std::min(c.direct, 0.75));
    expect_consistent(layer, *path);
  }
}

// Routes of exactly equal cost may come out either way; whichever does is a cheapest route.
TEST(CategoryPath, TiesGiveACheapestRoute) {
  const CategoryLayer layer =
      layer_of(5, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {0, 3, 2.0}, {3, 4, 1.0}});
  const auto path = category_concept_path(layer, "c0", "c4");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->total_distance, 3.0);
  const std::vector<std::vector<std::size_t>> cheapest = {{0, 1, 3, 4}, {0, 2, 3, 4}, {0, 3, 4}};
  EXPECT_NE(std::ranges::find(cheapest, route_of(*path)), cheapest.end());
  expect_consistent(layer, *path);
}

TEST(CategoryPath, UnreachableTargetGivesNone) {
  struct Case {
    const char* what;
    std::vector<Edge> edges;
  };
  // Each case leaves c1 without a finite route from c0; the last three show that an edge with an
  // infinite or NaN cost does not count as a way in.
  const Case cases[] = {
      {"no edges", {}},
      {"edges lead only away from the target", {{1, 0, 1.0}, {2, 0, 1.0}}},
      {"separate components", {{0, 2, 1.0}, {2, 0, 1.0}, {1, 3, 1.0}, {3, 1, 1.0}}},
      {"infinite cost", {{0, 1, kInf}}},
      {"NaN cost", {{0, 1, kNaN}}},
      {"NaN cost on the only way in", {{0, 2, 1.0}, {2, 1, kNaN}}},
  };
  for (const Case& c : cases) {
    // Four categories let the components case split {c0, c2} from {c1, c3}.
    const CategoryLayer layer = layer_of(4, c.edges);
    EXPECT_FALSE(category_concept_path(layer, "c0", "c1")) << c.what;
  }
}

// A NaN edge never enters the search, so a finite route around it is still found.
TEST(CategoryPath, NaNEdgeIsSteppedAround) {
  const CategoryLayer layer = layer_of(3, {{0, 1, kNaN}, {0, 2, 1.0}, {2, 1, 1.0}});
  const auto path = category_concept_path(layer, "c0", "c1");
  ASSERT_TRUE(path);
  EXPECT_EQ(route_of(*path), (std::vector<std::size_t>{0, 2, 1}));
  EXPECT_EQ(path->total_distance, 2.0);
}

// Random directed graphs against an exhaustive search of every simple route.
TEST(CategoryPath, MatchesExhaustiveSearchOnRandomGraphs) {
  // A fixed seed keeps the 60 trials the same on every run.
  SplitMix64 rng(5);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = 2 + rng.next_index(6);
    std::vector<Edge> edges;
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) {
        // No self-edges; each ordered pair gets an edge with probability 0.45, a weight of 3 *
        // next_f64() and a random strength.
        if (a != b && rng.next_f64() < 0.45) edges.push_back({a, b, rng.next_f64() * 3.0, rng.next_f64()});
      }
    }
    const CategoryLayer layer = layer_of(n, edges);
    for (std::size_t s = 0; s < n; ++s) {
      for (std::size_t t = 0; t < n; ++t) {
        if (s == t) continue;
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + name_of(s) + " -> " + name_of(t));
        const std::vector<Route> routes = all_routes(layer, s, t);
        const auto path = category_concept_path(layer, name_of(s), name_of(t));
        if (routes.empty()) {
          EXPECT_FALSE(path);
          continue;
        }
        // min_element returns the first of any equal-cost routes, so the exact route comparison
        // below assumes that random weights make no two routes tie.
        const Route best = *std::ranges::min_element(routes, {}, &Route::cost);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->total_distance, best.cost);
        EXPECT_EQ(route_of(*path), best.hops);
        expect_consistent(layer, *path);
      }
    }
  }
}

TEST(CategoryPath, EdgePastTheCategoriesIsAContractFailure) {
  CategoryLayer layer = layer_of(2, {{0, 1, 1.0}});
  // Target 5 lies past the two categories, so expanding c0 during the search throws.
  layer.adjacency[0].push_back(CategoryEdge{.target = 5, .weight = 2.0});
  EXPECT_THROW((void)category_concept_path(layer, "c0", "c1"), ContractFailure);
  // An index entry past the categories fails in the lookup itself, for both queries.
  layer.name_index["ghost"] = 9;
  EXPECT_THROW((void)category_concept_path(layer, "ghost", "c1"), ContractFailure);
  EXPECT_THROW((void)category_neighbors(layer, "ghost", 1), ContractFailure);
}

TEST(CategoryNeighbors, FirstKEdgesInListOrder) {
  // c0's list by weight: c3 (0.5), c1 (1.0), c2 (1.0, after c1 as listed), c4 (2.0).
  const CategoryLayer layer =
      layer_of(5, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 0.5}, {0, 4, 2.0}, {1, 0, 1.0}, {2, 0, 1.0}});
  struct Case {
    std::size_t k;
    std::vector<std::string> names;
  };
  const std::vector<std::string> all = {"c3", "c1", "c2", "c4"};
  // k = 0 gives nothing, and 5 or kHuge, both past the four edges, give the whole list without
  // overflow.
  for (const Case& c : {Case{0, {}}, Case{1, {"c3"}}, Case{3, {"c3", "c1", "c2"}}, Case{4, all}, Case{5, all},
                        Case{kHuge, all}}) {
    std::vector<std::string> names;
    for (const CategorySummary* summary : category_neighbors(layer, "c0", c.k)) names.push_back(summary->name);
    EXPECT_EQ(names, c.names) << "k = " << c.k;
  }
  EXPECT_TRUE(category_neighbors(layer, "c3", kHuge).empty());  // no edges out of c3
}

TEST(CategoryNeighbors, PointIntoTheLayer) {
  const CategoryLayer layer = layer_of(3, {{1, 2, 1.0}, {1, 0, 2.0}});
  // c1's list sorted by weight is c2 (1.0) then c0 (2.0).
  const auto neighbours = category_neighbors(layer, "c1", 2);
  ASSERT_EQ(neighbours.size(), 2u);
  // Each pointer is the address of the summary stored in the layer, not of a copy.
  EXPECT_EQ(neighbours[0], &layer.categories[2]);
  EXPECT_EQ(neighbours[1], &layer.categories[0]);
}

// On a built layer: every pair's path agrees with the exhaustive search, and the neighbours are
// every other category, cheapest first, when k is large.
TEST(CategoryPath, BuiltLayerAgreesWithExhaustiveSearch) {
  const auto corpus = testing::clustered(5, 12);
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  ASSERT_TRUE(built);
  const CategoryLayer& layer = built->layer();
  const std::size_t n = layer.categories.size();
  // The clustered corpus is expected to yield exactly five categories.
  ASSERT_EQ(n, 5u);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::size_t t = 0; t < n; ++t) {
      const std::string& from = layer.categories[s].name;
      const std::string& to = layer.categories[t].name;
      SCOPED_TRACE(from + " -> " + to);
      const auto path = category_concept_path(layer, from, to);
      if (s == t) {
        ASSERT_TRUE(path);
        EXPECT_EQ(path->steps.size(), 1u);
        continue;
      }
      const std::vector<Route> routes = all_routes(layer, s, t);
      // A path exists exactly when the brute force finds some route.
      ASSERT_EQ(path.has_value(), !routes.empty());
      if (!path) continue;
      // Only the cost is compared, so any of several equal-cost routes passes.
      EXPECT_EQ(path->total_distance, std::ranges::min_element(routes, {}, &Route::cost)->cost);
      expect_consistent(layer, *path);
      for (const CategoryPathHop& hop : path->steps) {
        EXPECT_GE(hop.hop_confidence, 0.0);
        EXPECT_LE(hop.hop_confidence, 1.0);
        EXPECT_LE(hop.bridges_to_next.size(), 3u);
      }
    }
    const auto neighbours = category_neighbors(layer, layer.categories[s].name, kHuge);
    // With kHuge every out-edge becomes a neighbour, in list order, and never the category itself.
    ASSERT_EQ(neighbours.size(), layer.adjacency[s].size());
    for (std::size_t e = 0; e < neighbours.size(); ++e) {
      EXPECT_EQ(neighbours[e], &layer.categories[layer.adjacency[s][e].target]);
      EXPECT_NE(neighbours[e], &layer.categories[s]);
    }
  }
}

}  // namespace
}  // namespace zelvorin::pipeline
