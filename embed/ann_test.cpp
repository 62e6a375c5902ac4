/*
 * Tests AnnIndex end to end: its contract messages, the rows it stores, the shape of its trees,
 * reproducibility on the seed, a node-for-node match against a recursive build written out here,
 * and recall against brute-force neighbours. The helpers make Gaussian or clustered rows, rank
 * exact neighbours and check that each tree partitions the rows. The written-out build has to draw
 * from SplitMix64 in the same order as TreeBuilder (a, b, at most ten redraws, then a Gaussian
 * normal only when the difference has no length, children left before right). It must also share
 * one generator across all trees of a case, as build_forest does.
 */
#include "embed/ann.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "embed/random_projection.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

using Rows = std::vector<std::vector<double>>;

// Every row is filled in order from one mt19937_64, so the same seed always gives the same rows.
Rows random_rows(std::size_t n, std::size_t dim, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Rows rows(n, std::vector<double>(dim));
  for (auto& r : rows)
    for (double& x : r) x = normal(gen);
  return rows;
}

// Points scattered around a few random centres, as embeddings of a few topics look.
Rows clustered_rows(std::size_t n, std::size_t dim, std::size_t clusters, double spread, std::uint64_t seed) {
  // Centres use `seed` and noise uses `seed + 1`, so the noise is not a copy of the centres; row i
  // belongs to centre i % clusters, so with 4 clusters rows 0, 4 and 8 share centre 0.
  const Rows centres = random_rows(clusters, dim, seed);
  Rows rows = random_rows(n, dim, seed + 1);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < dim; ++j) rows[i][j] = centres[i % clusters][j] + spread * rows[i][j];
  return rows;
}

// Runs over a's length, so b must be at least as long.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Divides by the plain square root of the sum of squares, which holds for the moderate values
// these tests pass.
std::vector<double> unit(std::vector<double> v) {
  const double n = std::sqrt(dot(v, v));
  for (double& x : v) x /= n;
  return v;
}

// Scores are negated so an ascending sort puts the largest dot product first, with ties going to
// the smaller index through pair order; k must not exceed the number of other rows.
std::set<std::size_t> exact_neighbours(const Rows& unit_rows, std::size_t row, std::size_t k) {
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t j = 0; j < unit_rows.size(); ++j)
    if (j != row) scored.emplace_back(-dot(unit_rows[row], unit_rows[j]), j);
  std::sort(scored.begin(), scored.end());
  std::set<std::size_t> out;
  for (std::size_t i = 0; i < k; ++i) out.insert(scored[i].second);
  return out;
}

// Every row appears in exactly one leaf of every tree and leaves respect the size bound.
void expect_partition(const AnnIndex& index, std::size_t max_leaf) {
  // Counts, for each tree separately, how many leaves hold each row.
  for (const AnnTree& tree : index.trees()) {
    std::vector<int> seen(index.size(), 0);
    for (const AnnNode& node : tree.nodes) {
      if (const auto* leaf = std::get_if<AnnLeaf>(&node)) {
        // An empty leaf would still pass the count check, so leaves are required to be non-empty.
        EXPECT_GE(leaf->indices.size(), 1u);
        EXPECT_LE(leaf->indices.size(), max_leaf);
        for (std::size_t i : leaf->indices) ++seen[i];
      } else {
        const auto& split = std::get<AnnSplit>(node);
        // Child positions must index into the same tree's node list.
        EXPECT_LT(split.left, tree.nodes.size());
        EXPECT_LT(split.right, tree.nodes.size());
      }
    }
    EXPECT_THAT(seen, ::testing::Each(1));
  }
}

// Returns the message of a ContractFailure thrown by f and a sentinel string when nothing is
// thrown; any other exception propagates out of the test.
std::string contract_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const ContractFailure& e) {
    return e.message();
  }
  return "<no contract failure>";
}

TEST(AnnIndex, ConfigurationContracts) {
  const Rows rows = random_rows(5, 3, 1);
  const std::string trees = "AnnConfig.n_trees must be > 0 (zero trees yields an index that returns no neighbors)";
  const std::string leaves = "AnnConfig.max_leaf_size must be > 0 (zero recurses forever on singleton partitions)";
  EXPECT_EQ(contract_message([&] { AnnIndex::build(rows, {0, 40, 1}); }), trees);
  // Both fields are invalid here, and the message shows that the tree count is checked first.
  EXPECT_EQ(contract_message([&] { AnnIndex::build(rows, {0, 0, 1}); }), trees);  // tree count checked first
  EXPECT_EQ(contract_message([&] { AnnIndex::build(rows, {8, 0, 1}); }), leaves);
  // The rows are valid, so the failure can only come from the configuration check in build_forest.
  EXPECT_EQ(contract_message([&] { AnnIndex::build_normalized(rows, {0, 40, 1}); }), trees);
}

TEST(AnnIndex, InputContracts) {
  EXPECT_EQ(contract_message([] { AnnIndex::build({}, kDefaultAnnConfig); }),
            "AnnIndex::build requires at least one vector");
  EXPECT_EQ(contract_message([] { AnnIndex::build_normalized({}, kDefaultAnnConfig); }),
            "AnnIndex::build_normalized requires at least one vector");
  // Rows 2 and 3 both have the wrong length, but only the first mismatch is reported.
  const Rows ragged = {{1, 0, 0}, {0, 1, 0}, {0, 1}, {1}};
  EXPECT_EQ(contract_message([&] { AnnIndex::build(ragged, kDefaultAnnConfig); }),
            "AnnIndex::build: vector 2 has dim 2, expected 3");
  EXPECT_EQ(contract_message([&] { AnnIndex::build_normalized(ragged, kDefaultAnnConfig); }),
            "AnnIndex::build_normalized: vector 2 has dim 2, expected 3");

  // With 10 rows the valid indices are 0 to 9, so 10 is the first index out of range.
  const AnnIndex index = AnnIndex::build(random_rows(10, 3, 2), kDefaultAnnConfig);
  const std::vector<double> short_query = {1, 0};
  EXPECT_THROW(index.search(short_query, 3), ContractFailure);
  EXPECT_THROW(index.neighbors_of(10, 3), ContractFailure);
  EXPECT_NO_THROW(index.neighbors_of(9, 3));
}

// 12 rows fit in one leaf of at most 40, so every tree is a single root leaf holding all rows in
// order and every row is a candidate.
TEST(AnnIndex, SmallCorpusIsOneLeafPerTreeAndScoresEveryRow) {
  const Rows rows = random_rows(12, 4, 3);
  const AnnIndex index = AnnIndex::build(rows, kDefaultAnnConfig);
  ASSERT_EQ(index.trees().size(), 8u);
  std::vector<std::size_t> all(12);
  for (std::size_t i = 0; i < 12; ++i) all[i] = i;
  for (const AnnTree& tree : index.trees()) {
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(std::get<AnnLeaf>(tree.nodes[0]).indices, all);
  }

  // k = 100 is more than the 11 candidates left once row 5 itself is skipped, so exactly 11 hits
  // come back.
  const auto hits = index.neighbors_of(5, 100);
  ASSERT_EQ(hits.size(), 11u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_NE(hits[i].first, 5u);
    if (i > 0) {
      EXPECT_GE(hits[i - 1].second, hits[i].second);
    }
  }
  Rows unit_rows;
  for (const auto& r : rows) unit_rows.push_back(unit(r));
  EXPECT_EQ(hits[0].first, *exact_neighbours(unit_rows, 5, 1).begin());

  EXPECT_TRUE(index.search(rows[0], 0).empty());
  EXPECT_TRUE(index.neighbors_of(0, 0).empty());
  // search skips no row, so all 12 rows are returned.
  EXPECT_EQ(index.search(rows[0], 100).size(), 12u);
  // The query is normalised, so its own row scores 1.
  const auto self = index.search(rows[3], 1);
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0].first, 3u);
  EXPECT_NEAR(self[0].second, 1.0, 1e-12);
}

TEST(AnnIndex, StoresUnitRowsAndKeepsZeroRows) {
  const Rows rows = {{3, 4, 0}, {0, 0, 0}, {0, 0, 2}};
  const AnnIndex index = AnnIndex::build(rows, kDefaultAnnConfig);
  // {3, 4, 0} has length 5, so its unit row is (0.6, 0.8, 0).
  EXPECT_THAT(std::vector<double>(index.row(0).begin(), index.row(0).end()), ::testing::ElementsAre(0.6, 0.8, 0.0));
  // The zero row has length 0, which is not above 2^-52, so it is stored unchanged.
  EXPECT_THAT(std::vector<double>(index.row(1).begin(), index.row(1).end()), ::testing::ElementsAre(0.0, 0.0, 0.0));
  // build_normalized keeps rows exactly as given.
  const AnnIndex raw = AnnIndex::build_normalized(rows, kDefaultAnnConfig);
  EXPECT_EQ(raw.row(0)[0], 3.0);

  // A zero query is not normalised: every score is 0.
  const auto hits = index.search(std::vector<double>{0, 0, 0}, 2);
  // k = 2 out of 3 candidate rows, so two hits are returned.
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) EXPECT_EQ(h.second, 0.0);
}

// Rows and queries whose squares overflow are measured at their own scale: a forest of scaled
// rows stores the unit rows of the rows themselves, and a scaled query finds what the query
// finds; so do rows short as they stand down to 2^-52.
TEST(AnnIndex, RowsScaledPastTheirSquaresStoreTheirUnitRows) {
  // 200 rows in 6-D scattered around 4 centres.
  const Rows rows = clustered_rows(200, 6, 4, 0.3, 5);
  const AnnIndex index = AnnIndex::build(rows, kDefaultAnnConfig);
  // At 1e200 the squares (about 1e400) overflow a double; at 1e-14 the rows stay longer than 2^-52
  // and so must still be normalised.
  for (const double factor : {1e200, 1e-14}) {
    SCOPED_TRACE(factor);
    Rows scaled = rows;
    for (auto& r : scaled) {
      for (double& x : r) x *= factor;
    }
    const AnnIndex built = AnnIndex::build(scaled, kDefaultAnnConfig);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t j = 0; j < 6; ++j) ASSERT_NEAR(built.row(i)[j], index.row(i)[j], 1e-15) << i;
    }
    // Both searches use the unscaled index, so only the scaling of the query differs between them.
    const std::vector<AnnHit> expected = index.search(rows[7], 10);
    const std::vector<AnnHit> found = index.search(scaled[7], 10);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t h = 0; h < found.size(); ++h) {
      EXPECT_EQ(found[h].first, expected[h].first);
      EXPECT_NEAR(found[h].second, expected[h].second, 1e-15);
    }
  }
}

// A row no longer than 2^-52 is copied unchanged, whether or not its squares underflow.
TEST(AnnIndex, RowsShorterThanTheBoundAreStoredAsTheyStand) {
  // Every third row is scaled: even indices (0, 6, 12, …) by 1e-20, odd ones (3, 9, …) by 1e-200,
  // where the squares underflow to zero.
  Rows rows = clustered_rows(40, 5, 2, 0.3, 9);
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    for (double& x : rows[i]) x *= i % 2 == 0 ? 1e-20 : 1e-200;
  }
  const AnnIndex index = AnnIndex::build(rows, kDefaultAnnConfig);
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    // Exact equality, because these rows must not be divided at all.
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(index.row(i)[j], rows[i][j]) << i;
  }
}

TEST(AnnIndex, IdenticalRowsBuildBalancedTrees) {
  // All 100 rows are equal, so every a − b difference is zero, the normal is Gaussian, all
  // projections are equal and no projection is below the threshold. The split therefore always
  // halves by list order: 100 → 50 → 25 → 12 → 6 on the leftmost path.
  const Rows rows(100, std::vector<double>{0.0, 1.0, 0.0});
  const AnnIndex index = AnnIndex::build(rows, {4, 10, 7});
  expect_partition(index, 10);
  for (const AnnTree& tree : index.trees()) {
    // Halving 100 by list order gives leaves of 6 or 7 rows, in list order.
    std::size_t at = 0;
    while (const auto* split = std::get_if<AnnSplit>(&tree.nodes[at])) at = split->left;
    const auto& first_leaf = std::get<AnnLeaf>(tree.nodes[at]);
    EXPECT_THAT(first_leaf.indices, ::testing::ElementsAre(0, 1, 2, 3, 4, 5));
  }
  const auto hits = index.neighbors_of(0, 3);
  ASSERT_EQ(hits.size(), 3u);
  for (const auto& h : hits) {
    EXPECT_NE(h.first, 0u);
    // Every stored row is the unit row (0, 1, 0), so each score is 1.
    EXPECT_DOUBLE_EQ(h.second, 1.0);
  }
}

TEST(AnnIndex, DuplicateRowFindsItsTwin) {
  // Equal rows project to the same value, so a hyperplane split never separates them; only the
  // halving fallback could.
  Rows rows = random_rows(500, 8, 4);
  rows[321] = rows[17];
  const AnnIndex index = AnnIndex::build(rows, {8, 10, 99});
  const auto hits = index.neighbors_of(17, 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].first, 321u);
  EXPECT_NEAR(hits[0].second, 1.0, 1e-12);
}

TEST(AnnIndex, TreesAreReproducibleOnTheirSeed) {
  // 600 rows with leaves of at most 20 force real splits, which makes the seed comparison
  // meaningful.
  const Rows rows = clustered_rows(600, 6, 5, 0.3, 5);
  const AnnIndex a = AnnIndex::build(rows, {3, 20, 11});
  const AnnIndex b = AnnIndex::build(rows, {3, 20, 11});
  const AnnIndex c = AnnIndex::build(rows, {3, 20, 12});
  expect_partition(a, 20);
  EXPECT_GT(a.trees()[0].nodes.size(), 1u);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a.trees() == c.trees());
  // Trees draw from one stream: tree 1 continues where tree 0 stopped, so they differ.
  EXPECT_FALSE(a.trees()[0] == a.trees()[1]);
  // Equal indexes must also give equal answers.
  EXPECT_EQ(a.neighbors_of(42, 10), b.neighbors_of(42, 10));
}

TEST(AnnIndex, RootSplitFollowsTheDrawOrder) {
  // Five distinct unit rows in 3-D, leaves of at most 2: the root must split on the two rows
  // drawn first (a, then b) at the upper median of the projections.
  const Rows rows = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, 0.8, 0}, {0, 0.6, 0.8}};
  // One tree with leaves of at most 2; 5 rows exceed that, so the root is a split.
  const AnnIndex index = AnnIndex::build(rows, {1, 2, 2024});

  // Replays the build's first draws. The root's list is 0 to 4, so a drawn position is also the
  // row index.
  SplitMix64 rng(2024);
  const std::size_t a = rng.next_u64() % 5;
  std::size_t b = rng.next_u64() % 5;
  for (int redraw = 0; redraw < 10 && b == a; ++redraw) b = rng.next_u64() % 5;
  ASSERT_NE(a, b);
  std::vector<double> normal(3);
  for (std::size_t i = 0; i < 3; ++i) normal[i] = rows[a][i] - rows[b][i];
  // a and b are distinct unit rows, so the difference is not zero and no Gaussian fallback is
  // drawn.
  normal = unit(normal);
  std::vector<double> p;
  for (const auto& r : rows) p.push_back(dot(r, normal));
  std::vector<double> sorted = p;
  std::sort(sorted.begin(), sorted.end());

  const auto& root = std::get<AnnSplit>(index.trees()[0].nodes[0]);
  EXPECT_THAT(root.normal, ::testing::Pointwise(::testing::DoubleNear(1e-15), normal));
  // The upper median of 5 projections is sorted[5 / 2] = sorted[2].
  EXPECT_NEAR(root.threshold, sorted[2], 1e-15);
  // Every row sits in the subtree its projection selects.
  std::vector<std::size_t> left_rows;
  for (std::size_t i = 0; i < 5; ++i)
    if (p[i] < root.threshold) left_rows.push_back(i);
  std::vector<std::size_t> in_left;
  // Walks the root's left subtree with an explicit stack and gathers the rows in its leaves.
  std::vector<std::size_t> pending = {root.left};
  while (!pending.empty()) {
    const AnnNode& node = index.trees()[0].nodes[pending.back()];
    pending.pop_back();
    if (const auto* leaf = std::get_if<AnnLeaf>(&node)) {
      in_left.insert(in_left.end(), leaf->indices.begin(), leaf->indices.end());
    } else {
      pending.push_back(std::get<AnnSplit>(node).left);
      pending.push_back(std::get<AnnSplit>(node).right);
    }
  }
  std::sort(in_left.begin(), in_left.end());
  EXPECT_EQ(in_left, left_rows);
  expect_partition(index, 2);
}

// Trees written out recursively, each node in pre-order: a split's normal and threshold, or a
// leaf's rows. The build must give these nodes exactly, tree after tree from one generator.
struct FlatNode {
  bool leaf = false;
  std::vector<std::size_t> rows;
  std::vector<double> normal;
  double threshold = 0;
  bool operator==(const FlatNode&) const = default;
};

// The sum starts from -0.0, the exact additive identity: it leaves the first term, including its
// zero sign, unchanged, and an empty range gives -0.0.
double dot_from_negative_zero(const std::vector<double>& a, const std::vector<double>& b) {
  double s = -0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
  return s;
}

// Recursive reference build in pre-order, left subtree before right, which consumes the generator
// in the same order as the library's explicit stack.
void reference_node(const Rows& rows, const std::vector<std::size_t>& list, std::size_t max_leaf, SplitMix64& rng,
                    std::vector<FlatNode>& out) {
  const std::size_t m = list.size();
  if (m <= max_leaf) {
    out.push_back({true, list, {}, 0});
    return;
  }
  const std::size_t a = list[rng.next_u64() % m];
  std::size_t b = list[rng.next_u64() % m];
  // The same cap of ten redraws; if every redraw hits a again, the difference is zero and the
  // Gaussian branch below runs.
  for (int again = 0; b == a && again < 10; ++again) b = list[rng.next_u64() % m];
  std::vector<double> normal(rows[a].size());
  for (std::size_t i = 0; i < normal.size(); ++i) normal[i] = rows[a][i] - rows[b][i];
  const double len = std::sqrt(dot_from_negative_zero(normal, normal));
  if (len > 2.220446049250313e-16) {
    for (double& x : normal) x /= len;
  }
  // Strict < here and strict > above: a length of exactly 2^-52 is neither divided nor replaced.
  if (len < 2.220446049250313e-16) {
    normal = gaussian_vector(rng, rows[0].size());
    const double g = std::sqrt(dot_from_negative_zero(normal, normal));
    if (g > 2.220446049250313e-16) {
      for (double& x : normal) x /= g;
    }
  }
  std::vector<double> p;
  for (std::size_t i : list) p.push_back(dot_from_negative_zero(rows[i], normal));
  std::vector<double> sorted = p;
  // strong_order gives a definite order to -0.0 versus +0.0 and to NaNs, so the chosen median is
  // one exact bit pattern. The upper median is index m / 2, e.g. index 2 for both m = 4 and m = 5.
  std::sort(sorted.begin(), sorted.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
  const double threshold = sorted[m / 2];
  std::vector<std::size_t> left, right;
  // A NaN projection fails the < test, so it goes right.
  for (std::size_t h = 0; h < m; ++h) (p[h] < threshold ? left : right).push_back(list[h]);
  if (left.empty() || right.empty()) {
    left.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(m / 2));
    right.assign(list.begin() + static_cast<std::ptrdiff_t>(m / 2), list.end());
  }
  out.push_back({false, {}, normal, threshold});
  reference_node(rows, left, max_leaf, rng, out);
  reference_node(rows, right, max_leaf, rng, out);
}

// Rebuilds the pre-order node sequence by following child positions; at() throws on a position
// outside the node list.
void flatten(const AnnTree& tree, std::size_t at, std::vector<FlatNode>& out) {
  if (const auto* leaf = std::get_if<AnnLeaf>(&tree.nodes.at(at))) {
    out.push_back({true, leaf->indices, {}, 0});
    return;
  }
  const auto& split = std::get<AnnSplit>(tree.nodes.at(at));
  out.push_back({false, {}, split.normal, split.threshold});
  flatten(tree, split.left, out);
  flatten(tree, split.right, out);
}

TEST(AnnIndex, TreesFollowTheNodeProcedureWrittenOut) {
  Rows mixed = random_rows(70, 4, 31);
  // Rows 40 to 51 copy rows 0, 1 and 2 in turn, four copies each, and row 69 is zero.
  for (std::size_t i = 0; i < 12; ++i) mixed[40 + i] = mixed[i % 3];  // duplicates: redraws and Gaussian normals
  mixed[69] = {0, 0, 0, 0};
  const Rows identical(23, std::vector<double>{0.5, -1, 2});
  struct Case {
    const Rows* rows;
    AnnConfig config;
  };
  // Wide enough that the upper nodes compute their projections on the thread pool.
  const Rows wide = random_rows(1200, 128, 41);
  // Cases cover small leaves (3, and 1 for singleton leaves), identical rows, and 1200 rows of 128
  // values.
  for (const Case& c : {Case{&mixed, {3, 3, 77}}, Case{&mixed, {2, 1, 5}}, Case{&identical, {2, 2, 9}},
                        Case{&wide, {2, 30, 13}}}) {
    // Normalised by the same > 2^-52 rule, so the reference sees the rows the index stores.
    Rows unit_rows = *c.rows;
    for (auto& r : unit_rows) {
      const double len = std::sqrt(dot_from_negative_zero(r, r));
      if (len > 2.220446049250313e-16) {
        for (double& x : r) x /= len;
      }
    }
    const AnnIndex index = AnnIndex::build(*c.rows, c.config);
    std::vector<std::size_t> all(unit_rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // One generator for all trees of a case, as build_forest shares one SplitMix64 across its
    // trees.
    SplitMix64 rng(c.config.seed);
    ASSERT_EQ(index.trees().size(), c.config.n_trees);
    for (const AnnTree& tree : index.trees()) {
      std::vector<FlatNode> want, got;
      reference_node(unit_rows, all, c.config.max_leaf_size, rng, want);
      flatten(tree, 0, got);
      // The defaulted == compares normals and thresholds as exact doubles.
      EXPECT_TRUE(got == want) << "tree differs from the written-out build";
    }
  }
}

struct RecallCase {
  const char* name;
  std::size_t n;
  std::size_t dim;
  double min_recall;
};

// The case's name is its test name.
void PrintTo(const RecallCase& c, std::ostream* os) { *os << c.name; }

class AnnRecall : public ::testing::TestWithParam<RecallCase> {};

TEST_P(AnnRecall, FindsMostExactNeighbours) {
  const RecallCase& c = GetParam();
  // 10 clusters with spread 0.35 and a fixed seed.
  const Rows rows = clustered_rows(c.n, c.dim, 10, 0.35, 6);
  Rows unit_rows;
  for (const auto& r : rows) unit_rows.push_back(unit(r));
  const AnnIndex index = AnnIndex::build(rows, kDefaultAnnConfig);
  expect_partition(index, 40);

  constexpr std::size_t k = 10;
  std::size_t found = 0, total = 0;
  // Every seventh row is a query; for n = 2000 that is rows 0 to 1995, which is 286 queries.
  for (std::size_t q = 0; q < c.n; q += 7) {
    const auto exact = exact_neighbours(unit_rows, q, k);
    const auto hits = index.neighbors_of(q, k);
    ASSERT_LE(hits.size(), k);
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].second, hits[i].second);
    for (const auto& h : hits) {
      // Reported scores must match the exact dot product of the unit rows.
      EXPECT_NEAR(h.second, dot(unit_rows[q], unit_rows[h.first]), 1e-12);
      found += exact.count(h.first);
    }
    // k is added even when fewer hits come back, so short answers count as misses.
    total += k;
  }
  EXPECT_GE(static_cast<double>(found) / static_cast<double>(total), c.min_recall);
}

// Each case names its own corpus size, dimension and minimum recall: 0.97 in 3-D and 0.8 in 16-D.
INSTANTIATE_TEST_SUITE_P(Corpora, AnnRecall,
                         ::testing::Values(RecallCase{"sphere3d", 2000, 3, 0.97}, RecallCase{"clusters16d", 1500, 16, 0.8}));

}  // namespace
}  // namespace zelvorin::embed
