/*
 * Tests SectorIndex against the contract in its header: filing into shells and sectors (including
 * out-of-range and NaN coordinates), construction errors, lookup by id, and nearest-by-angle
 * search. Nearest results are checked two ways. One compares ids and distances with a brute-force
 * ranking. The other compares bit for bit with reference_nearest, which rebuilds the candidate set
 * and candidate order expected on each side of kScanLimit. Ids have the form "s-<i>", so a hit
 * maps back to its point index, and random_points gives the same directions for the same seed.
 * Other tests cover replacement on reinsert, NaN positions ranking last, and concurrent const
 * readers.
 */
#include "index/sector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/vec3.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"

namespace zelvorin::index {
namespace {

using core::kPi;
using core::kTwoPi;
using core::SphericalPoint;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pipeline's index: 12 x 6 sectors, shell boundaries 0, 0.1, ..., 1.0.
SectorIndexConfig pipeline_config() { return SectorIndexConfig{{}, 12, 6}.with_uniform_shells(10, 1.0); }

// Items carry no projection and a magnitude of 1.0 unless given; only the id and position matter
// for filing and search.
IndexedItem item(std::string id, SphericalPoint position, double magnitude = 1.0) {
  return IndexedItem{std::nullopt, std::move(id), position, magnitude};
}

// reference_nearest reads the number back with stoul on substr(2), so the prefix must stay two
// characters long.
std::string id_of(std::size_t i) { return "s-" + std::to_string(i); }

std::vector<SphericalPoint> random_points(std::size_t n, std::uint64_t seed) {
  // Seeded, so every run sees the same points; callers vary the seed to get independent sets.
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> radius(0.0, 1.2);
  std::vector<SphericalPoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Three independent normal samples give a direction spread evenly over the sphere; only theta
    // and phi are kept, because the radius is replaced next.
    SphericalPoint p = coords::cartesian_to_spherical({normal(gen), normal(gen), normal(gen)});
    // Radii in [0, 1.2) reach every shell of pipeline_config, including shell 11 at or above the
    // 1.0 boundary.
    p.r = radius(gen);
    out.push_back(p);
  }
  return out;
}

SectorIndex filled(const SectorIndexConfig& config, const std::vector<SphericalPoint>& points) {
  SectorIndex index = SectorIndex::create(config);
  // Items are inserted in increasing i, so insertion order matches id number; reference_nearest
  // relies on this for sector members.
  for (std::size_t i = 0; i < points.size(); ++i) index.insert(item(id_of(i), points[i]));
  return index;
}

std::vector<std::string> ids(const std::vector<SectorHit>& hits) {
  std::vector<std::string> out;
  for (const SectorHit& h : hits) out.push_back(h.first.id);
  return out;
}

TEST(SectorIndexConfig, UniformShells) {
  SectorIndexConfig config = SectorIndexConfig{{}, 12, 6}.with_uniform_shells(10, 1.0);
  ASSERT_EQ(config.shell_boundaries.size(), 11u);
  for (std::size_t i = 0; i <= 10; ++i) EXPECT_EQ(config.shell_boundaries[i], static_cast<double>(i) * 1.0 / 10);
  EXPECT_EQ(config.shell_boundaries[3], 0.3);  // 3 * 1.0 / 10, not 3 * 0.1

  // Uniform boundaries are appended after existing ones, never replacing them, and count 0 leaves
  // the list untouched.
  SectorIndexConfig kept = SectorIndexConfig{{7.0}, 1, 1}.with_uniform_shells(0, 1.0);
  EXPECT_EQ(kept.shell_boundaries, std::vector<double>{7.0});
  EXPECT_EQ(SectorIndexConfig({{7.0}, 1, 1}).with_uniform_shells(2, 4.0).shell_boundaries,
            (std::vector<double>{7.0, 0.0, 2.0, 4.0}));
}

TEST(ShellIndex, BoundariesAreSortedAndDeduplicated) {
  // Five inputs collapse to three: the repeated 0.5 goes, and -0.0 and 0.0 compare equal, so only
  // one of them survives.
  ShellIndex shells =
      ShellIndexBuilder().with_boundary(0.5).with_boundary(0.1).with_boundary(0.5).with_boundary(-0.0).with_boundary(0.0).build();
  ASSERT_EQ(shells.boundaries().size(), 3u);
  EXPECT_TRUE(std::signbit(shells.boundaries()[0]));  // -0.0 sorts first and stands for both zeros
  EXPECT_EQ(shells.boundaries()[1], 0.1);
  EXPECT_EQ(shells.boundaries()[2], 0.5);
  // n distinct boundaries make n + 1 shells, and no boundaries leave one shell for every radius.
  EXPECT_EQ(shells.shell_count(), 4u);
  EXPECT_EQ(ShellIndexBuilder().build().shell_count(), 1u);
}

TEST(SectorIndex, FilesItemsIntoShells) {
  SectorIndex index = SectorIndex::create(pipeline_config());
  // The 11 boundaries 0, 0.1, ..., 1.0 give 12 shells.
  ASSERT_EQ(index.shells().shell_count(), 12u);
  struct Case {
    double r;
    std::size_t shell;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A radius goes to the shell numbered by how many boundaries lie at or below it. So 0.0 counts
  // the 0 boundary and lands in shell 1, 0.1 lands in shell 2, and 1.0, 7.3 and infinity land in
  // 11. -0.0 lands in shell 0, so it orders below the 0.0 boundary.
  for (const Case& c : std::vector<Case>{{0.0, 1}, {0.05, 1}, {0.1, 2}, {0.95, 10}, {1.0, 11}, {7.3, 11},
                                         {-0.2, 0}, {-0.0, 0}, {inf, 11}, {-inf, 0}}) {
    // std::to_string keeps 0.0 and -0.0 apart, so each case gets its own id.
    std::string id = "r=" + std::to_string(c.r);
    index.insert(item(id, {c.r, 1.0, 1.0}));
    EXPECT_EQ(index.shell_of(id), c.shell) << c.r;
  }
}

TEST(SectorIndex, FilesItemsIntoSectors) {
  SectorIndex index = SectorIndex::create(pipeline_config());
  struct Case {
    double theta, phi;
    std::size_t column, row;
  };
  // Cells are pi/6 wide in both angles. Values at or past either end clamp into the first or last
  // column or row rather than wrapping, so theta 2pi stays in column 11 and -0.1 in column 0. A
  // value exactly on a cell edge goes to the upper cell, as pi/2 goes to row 3, and NaN falls into
  // sector 0.
  for (const Case& c : std::vector<Case>{
           {0.0, 0.0, 0, 0},
           {kTwoPi - 1e-12, 1.0, 11, 1},
           {kTwoPi, 1.0, 11, 1},
           {1.0, kPi, 1, 5},
           {-0.1, 1.0, 0, 1},
           {1e300, -1e300, 11, 0},
           {kNaN, kNaN, 0, 0},
           {kPi, kPi / 2, 6, 3},
       }) {
    std::string id = std::to_string(c.theta) + "/" + std::to_string(c.phi);
    index.insert(item(id, {1, c.theta, c.phi}));
    // For example, column 6, row 3 is sector 6 * 6 + 3 = 39.
    EXPECT_EQ(index.sector_of(id), c.column * 6 + c.row) << id;
  }
}

TEST(SectorIndex, ZeroDivisions) {
  struct Case {
    std::size_t theta, phi;
    const char* field;
  };
  // With both counts zero the error names theta_divisions, so theta is checked before phi.
  for (const Case& c : std::vector<Case>{{0, 0, "theta_divisions"}, {0, 6, "theta_divisions"}, {12, 0, "phi_divisions"}}) {
    auto index = SectorIndex::try_create({{0.5}, c.theta, c.phi});
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().kind(), SectorIndexError::Kind::ZeroDivisions);
    EXPECT_EQ(index.error().field(), c.field);
    try {
      SectorIndex::create({{}, c.theta, c.phi});
      ADD_FAILURE() << "no contract failure";
    } catch (const ContractFailure& e) {
      // The contract message ends with the text that debug() is documented to produce for the same
      // error.
      EXPECT_EQ(e.message(), std::string("SectorIndex::new called with zero divisions; use try_new to handle: "
                                         "ZeroDivisions { field: \"") +
                                 c.field + "\" }");
    }
  }
  // One column and one row, a single sector, is the smallest accepted grid.
  EXPECT_TRUE(SectorIndex::try_create({{}, 1, 1}).has_value());
}

TEST(SectorIndex, GetFindsItemsById) {
  SectorIndex index = SectorIndex::create(pipeline_config());
  EXPECT_EQ(index.get("s-0000"), nullptr);
  // The ProjectedPoint fields are given by position; only certainty (0.7) is read back.
  core::ProjectedPoint projected{{0.4, 1, 2}, 0.7, 3.5, 0.4};
  index.insert(IndexedItem{projected, "s-0000", {0.4, 1, 2}, 3.5});
  index.insert(item("s-0001", {0.8, 2, 1}, 2.0));
  const IndexedItem* found = index.get("s-0000");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "s-0000");
  ASSERT_TRUE(found->projected.has_value());
  EXPECT_EQ(found->projected->certainty, 0.7);
  EXPECT_EQ(found->magnitude, 3.5);
  EXPECT_EQ(index.get("s-0001")->position.r, 0.8);
  // A prefix of a stored id finds nothing, because lookup matches whole ids.
  EXPECT_EQ(index.get("s-000"), nullptr);
  EXPECT_EQ(index.get(std::string_view("s-0000\0", 7)), nullptr);  // byte-for-byte ids
  EXPECT_EQ(index.size(), 2u);
}

// Brute force: every item ranked by its angle to the query, ties by insertion order.
std::vector<std::pair<std::size_t, double>> brute_force(const std::vector<SphericalPoint>& points,
                                                        const SphericalPoint& query) {
  std::vector<std::pair<std::size_t, double>> all;
  for (std::size_t i = 0; i < points.size(); ++i) all.emplace_back(i, coords::angular_distance(query, points[i]));
  // stable_sort keeps equal distances in point order, which is also insertion order.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return total_less(a.second, b.second); });
  return all;
}

TEST(SectorIndex, NearestAgreesWithBruteForce) {
  struct Case {
    std::size_t theta, phi, n;
  };
  // 300 items are scanned; the others go through the sector passes, including a single sector
  // (found only by widening) and a fine grid where the smallest margin applies.
  for (const Case& c : std::vector<Case>{{12, 6, 300}, {12, 6, 3000}, {1, 1, 800}, {100, 50, 3000}, {24, 12, 2000}}) {
    // The seed n + theta gives each case its own point set.
    std::vector<SphericalPoint> points = random_points(c.n, c.n + c.theta);
    SectorIndex index = filled(SectorIndexConfig{{}, c.theta, c.phi}.with_uniform_shells(10, 1.0), points);
    std::vector<SphericalPoint> queries = random_points(40, 99);
    queries.push_back({1, 0, 0});       // north pole
    queries.push_back({1, 0, kPi});     // south pole
    queries.push_back({5, kTwoPi, 1});  // seam of the azimuth
    for (const SphericalPoint& q : queries) {
      auto expected = brute_force(points, q);
      for (std::size_t k : {1u, 5u, 20u}) {
        std::vector<SectorHit> hits = index.nearest(q, k);
        // Every case holds at least 300 items, so all k hits must come back.
        ASSERT_EQ(hits.size(), k);
        for (std::size_t i = 0; i < k; ++i) {
          // Same id wherever the brute-force distances around this rank are distinct.
          bool distinct = expected[i].second != expected[i + 1].second &&
                          (i == 0 || expected[i - 1].second != expected[i].second);
          if (distinct) {
            ASSERT_EQ(hits[i].first.id, id_of(expected[i].first)) << c.theta << "x" << c.phi << " k=" << k;
          }
          // The reported distance must equal angular_distance to the hit's own stored position
          // exactly.
          EXPECT_EQ(hits[i].second, coords::angular_distance(q, hits[i].first.position));
          if (i > 0) {
            EXPECT_LE(hits[i - 1].second, hits[i].second);
          }
        }
      }
    }
  }
}

// The ranking as the index made it when it offered every candidate to its heap in turn: the
// candidates (every item in item order up to 500 items; above that, the items of each sector
// whose centre lies within the widening margin, sector by sector, in insertion order), ranked
// by 1 - cos of their angle to the query, NaN last, then by candidate order.
std::vector<std::pair<std::string, double>> reference_nearest(const SectorIndex& index,
                                                              const std::vector<SphericalPoint>& points,
                                                              const SphericalPoint& query, std::size_t k) {
  // The query's radius is dropped; only its unit direction is compared.
  const core::Vec3 q(coords::unit_direction(query));
  std::vector<std::size_t> candidates;
  if (points.size() <= SectorIndex::kScanLimit) {
    // Up to kScanLimit items, the candidates are every item in items() order, shell by shell.
    for (const IndexedItem* stored : index.items()) candidates.push_back(std::stoul(stored->id.substr(2)));
  } else {
    const std::size_t sectors = index.theta_divisions() * index.phi_divisions();
    const double d_theta = kTwoPi / static_cast<double>(index.theta_divisions());
    const double d_phi = kPi / static_cast<double>(index.phi_divisions());
    std::vector<double> gap;
    for (std::size_t t = 0; t < index.theta_divisions(); ++t) {
      // Each sector centre is the midpoint of its column and row edges; for example, column 0 of
      // 12 sits at pi/12.
      const double theta_c = (static_cast<double>(t) * d_theta + static_cast<double>(t + 1) * d_theta) / 2;
      for (std::size_t p = 0; p < index.phi_divisions(); ++p) {
        const double phi_c = (static_cast<double>(p) * d_phi + static_cast<double>(p + 1) * d_phi) / 2;
        const core::Vec3 centre(coords::unit_direction({1, theta_c, phi_c}));
        // gap is 0 when the centre points along the query and 2 when it points opposite; clamping
        // keeps rounding from pushing the dot product past plus or minus 1.
        gap.push_back(1 - std::clamp(core::dot(q, centre), -1.0, 1.0));
      }
    }
    std::vector<std::vector<std::size_t>> members(sectors);
    // Members are gathered in point order, which is insertion order because filled inserts ids in
    // increasing i.
    for (std::size_t i = 0; i < points.size(); ++i) members[*index.sector_of(id_of(i))].push_back(i);
    // The target is at least 100 candidates or 20 per requested hit, capped at the item count: k=1
    // with 3000 items wants 100, and k=20 wants 400.
    const std::size_t target = std::min(points.size(), std::max<std::size_t>(20 * k, 100));
    // j is 1 - cos of one cell's diagonal. In the 12 x 6 grid both sides are pi/6 and the diagonal
    // is about 0.74 rad, so j is about 0.26 and the first margin 2j is about 0.52. On a 100 x 50
    // grid j is about 0.004, so the 0.01 floor takes over.
    const double j = 1 - std::cos(std::sqrt(d_theta * d_theta + d_phi * d_phi));
    double margin = std::max(2 * j, 0.01);
    // The margin doubles until the sectors within j + margin hold enough items. Once the margin
    // reaches 2, every sector with a numeric gap qualifies, since gap never exceeds 2, so the loop
    // ends even when the target cannot be met.
    for (;;) {
      std::size_t count = 0;
      for (std::size_t s = 0; s < sectors; ++s) count += gap[s] <= j + margin ? members[s].size() : 0;
      if (margin >= 2 || count >= target) break;
      margin *= 2;
    }
    // Candidates follow sector number order, and insertion order within a sector.
    for (std::size_t s = 0; s < sectors; ++s) {
      if (gap[s] <= j + margin) candidates.insert(candidates.end(), members[s].begin(), members[s].end());
    }
  }
  auto score = [&](std::size_t i) {
    return 1 - std::clamp(core::dot(q, core::Vec3(coords::unit_direction(points[i]))), -1.0, 1.0);
  };
  // The sort is stable, so equal scores keep candidate order. NaN compares neither less nor
  // greater, so the extra clause is what moves NaN scores after every number.
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    const double sa = score(a), sb = score(b);
    return sa < sb || (!std::isnan(sa) && std::isnan(sb));
  });
  if (candidates.size() > k) candidates.resize(k);
  std::vector<std::pair<std::string, double>> out;
  // Ranking uses the 1 - cos score, but the reported distance is angular_distance to the stored
  // position.
  for (std::size_t i : candidates) out.emplace_back(id_of(i), coords::angular_distance(query, points[i]));
  return out;
}

TEST(SectorIndex, NearestRanksAsOfferingEveryCandidateInTurn) {
  struct Case {
    std::string name;
    std::vector<SphericalPoint> points;
  };
  // 300 items take the scan; 3000 take the sector passes.
  std::vector<Case> cases = {{"scanned", random_points(300, 4)}, {"sectors", random_points(3000, 6)}};
  // Runs of one direction and a crowd in one sector: equal scores, decided by candidate order.
  std::vector<SphericalPoint> ties = random_points(900, 12);
  // Every third item shares one direction at radii 0 to 0.9, so these items tie on score while
  // sitting in different shells.
  for (std::size_t i = 0; i < ties.size(); i += 3) ties[i] = {0.1 * static_cast<double>(i % 10), 0.3, 0.4};
  // Every fifth item from 1 takes one of seven close directions; where an index is hit by both
  // loops, such as item 6, this one wins.
  for (std::size_t i = 1; i < ties.size(); i += 5) ties[i] = {0.7, 2.0 + 1e-3 * static_cast<double>(i % 7), 1.0};
  cases.push_back({"ties", ties});
  std::vector<SphericalPoint> damaged = random_points(700, 14);
  // 700 items go through the sector passes; the NaN azimuth and NaN polar angle give NaN scores,
  // which the reference places after every number.
  damaged[3] = {1, kNaN, 0.5};
  damaged[400] = {1, 0.5, kNaN};
  cases.push_back({"damaged", damaged});
  for (const Case& c : cases) {
    const SectorIndex index = filled(pipeline_config(), c.points);
    std::vector<SphericalPoint> queries = random_points(12, 31);
    // Queries along the tie directions make the tied groups rank first.
    queries.push_back({1, 0.3, 0.4});
    queries.push_back({1, 2.0, 1.0});
    for (std::size_t q = 0; q < queries.size(); ++q) {
      // k runs from 1 to more than the item count, which exercises both truncation and widening to
      // every sector.
      for (std::size_t k : {std::size_t{1}, std::size_t{5}, std::size_t{20}, std::size_t{100}, c.points.size() + 5}) {
        SCOPED_TRACE(c.name + ", query " + std::to_string(q) + ", k " + std::to_string(k));
        const auto want = reference_nearest(index, c.points, queries[q], k);
        const auto got = index.nearest(queries[q], k);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].first.id, want[i].first) << "rank " << i;
          // Distances are compared as raw bits, so signed zeros and NaNs must match the reference
          // exactly.
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].second), std::bit_cast<std::uint64_t>(want[i].second))
              << "rank " << i;
        }
      }
    }
  }
}

TEST(SectorIndex, NearestSmallAndLargeK) {
  SectorIndex empty = SectorIndex::create(pipeline_config());
  EXPECT_TRUE(empty.nearest({1, 1, 1}, 5).empty());

  // 50 items take the scan; 700 take the sector passes.
  for (std::size_t n : {50u, 700u}) {
    std::vector<SphericalPoint> points = random_points(n, 5);
    SectorIndex index = filled(pipeline_config(), points);
    SphericalPoint q{1, 2.0, 0.5};
    EXPECT_TRUE(index.nearest(q, 0).empty());
    // A k above n returns each item exactly once, with distances in brute-force order.
    std::vector<SectorHit> all = index.nearest(q, n + 10);
    ASSERT_EQ(all.size(), n);
    std::vector<std::string> all_ids = ids(all);
    std::set<std::string> unique(all_ids.begin(), all_ids.end());
    EXPECT_EQ(unique.size(), n);
    auto expected = brute_force(points, q);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(all[i].second, expected[i].second);
    // Even the largest possible k yields exactly n hits.
    EXPECT_EQ(index.nearest(q, std::numeric_limits<std::size_t>::max()).size(), n);
  }
}

TEST(SectorIndex, NearestWidensUntilEnoughCandidates) {
  // Everything sits near the south pole; a query at the north pole must still find items.
  std::vector<SphericalPoint> points;
  for (std::size_t i = 0; i < 600; ++i) {
    // Polar angles run from pi - 0.05 down to about pi - 0.35, all inside the last row, which
    // starts at 5pi/6.
    points.push_back({0.5, kTwoPi * static_cast<double>(i) / 600, kPi - 0.05 - 0.3 * static_cast<double>(i) / 600});
  }
  SectorIndex index = filled(pipeline_config(), points);
  SphericalPoint north{1, 0, 0};
  // Row 5 centres sit at 11pi/12, a gap of about 1.97 from the north pole. The margin goes 0.52,
  // 1.05, 2.09. Only at the third step, with a threshold near 2.36, do those sectors count, and
  // then all 600 items exceed the target of 100.
  std::vector<SectorHit> hits = index.nearest(north, 3);
  auto expected = brute_force(points, north);
  ASSERT_EQ(hits.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(hits[i].first.id, id_of(expected[i].first));
}

TEST(SectorIndex, SelfDistanceIsZeroWhateverTheRadii) {
  SectorIndex index = SectorIndex::create(pipeline_config());
  index.insert(item("a", {0.03, 1.2, 0.7}));
  index.insert(item("b", {0.9, 4.0, 2.5}));
  // The radius of 42 fits neither item's radius, yet the match depends on direction alone.
  std::vector<SectorHit> hits = index.nearest({42, 1.2, 0.7}, 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].first.id, "a");
  EXPECT_EQ(hits[0].second, 0.0);
}

// Two items share one direction: `first` is inserted first into a high shell, `second` later
// into a low shell. The scan walks shells in order and meets `second` first; the sector passes
// walk the shared sector in insertion order and meet `first` first. The earlier candidate
// keeps the last place, which shows the path taken on each side of 500 items.
TEST(SectorIndex, ScansUpTo500ItemsAndUsesSectorsAbove) {
  const SphericalPoint dir{1, 0.3, 0.4};
  for (std::size_t n : {500u, 501u}) {
    SectorIndex index = SectorIndex::create(pipeline_config());
    index.insert(item("first", {0.95, dir.theta, dir.phi}));
    index.insert(item("second", {0.05, dir.theta, dir.phi}));
    for (std::size_t i = 2; i < n; ++i) {
      // Fillers sit at phi 2.5, far from dir, spread around the azimuth in shell 6.
      index.insert(item(id_of(i), {0.5, kTwoPi * static_cast<double>(i) / static_cast<double>(n), 2.5}));
    }
    ASSERT_EQ(index.size(), n);
    std::vector<SectorHit> hits = index.nearest(dir, 1);
    ASSERT_EQ(hits.size(), 1u);
    // 500 items are still scanned, since the scan covers up to kScanLimit inclusive, so shell
    // order puts second first; 501 items switch to the sector passes.
    EXPECT_EQ(hits[0].first.id, n == 500 ? "second" : "first") << n;
    // With room for both, both come back at distance 0.
    std::vector<SectorHit> two = index.nearest(dir, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].second, 0.0);
    EXPECT_EQ(two[1].second, 0.0);
  }
}

TEST(SectorIndex, ReinsertingAnIdReplacesTheStoredItem) {
  for (std::size_t n : {10u, 600u}) {
    std::vector<SphericalPoint> points = random_points(n, 21);
    SectorIndex index = filled(pipeline_config(), points);
    // Move item 0 to the far side of the sphere, into another shell and sector.
    SphericalPoint old_place = points[0];
    // The new direction is antipodal, and the radius crosses 0.5, so both the shell and the sector
    // change.
    SphericalPoint new_place{old_place.r < 0.5 ? 0.9 : 0.2, std::fmod(old_place.theta + kPi, kTwoPi),
                             kPi - old_place.phi};
    std::optional<std::size_t> old_sector = index.sector_of(id_of(0));
    index.insert(item(id_of(0), new_place, 9.0));
    ASSERT_NE(index.sector_of(id_of(0)), old_sector);
    EXPECT_EQ(index.size(), n);
    EXPECT_EQ(index.get(id_of(0))->magnitude, 9.0);
    EXPECT_EQ(index.shell_of(id_of(0)), index.shells().shell_for(new_place.r));

    // Nothing answers from the old place any more.
    std::vector<SectorHit> near_old = index.nearest(old_place, n);
    ASSERT_EQ(near_old.size(), n);
    std::vector<std::string> got = ids(near_old);
    EXPECT_EQ(std::count(got.begin(), got.end(), id_of(0)), 1);
    std::vector<SectorHit> near_new = index.nearest(new_place, 1);
    ASSERT_EQ(near_new.size(), 1u);
    EXPECT_EQ(near_new[0].first.id, id_of(0));
    EXPECT_EQ(near_new[0].first.magnitude, 9.0);
    if (near_old.front().first.id == id_of(0)) ADD_FAILURE() << "stale copy answered at the old place";
  }
}

TEST(SectorIndex, DamagedPositionsNeverRankFirst) {
  SectorIndex index = SectorIndex::create(pipeline_config());
  index.insert(item("nan", {1, kNaN, kNaN}));
  index.insert(item("far", {1, 0, kPi}));
  // far lies at angle pi, the largest finite distance, yet it still ranks before the NaN item.
  std::vector<SectorHit> hits = index.nearest({1, 0, 0}, 2);
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"far", "nan"}));
  EXPECT_TRUE(std::isnan(hits[1].second));
}

TEST(SectorIndex, ConcurrentReadersAgree) {
  std::vector<SphericalPoint> points = random_points(2000, 8);
  // A const index, so every query goes through the const interface.
  const SectorIndex index = filled(pipeline_config(), points);
  std::vector<SphericalPoint> queries = random_points(50, 3);
  std::vector<std::vector<std::string>> serial;
  for (const SphericalPoint& q : queries) serial.push_back(ids(index.nearest(q, 7)));
  std::vector<std::vector<std::string>> parallel(queries.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread takes every fourth query and writes only its own elements of the presized
      // vector, so no two threads share an output slot.
      for (std::size_t i = t; i < queries.size(); i += 4) parallel[i] = ids(index.nearest(queries[i], 7));
    });
  }
  for (std::thread& th : threads) th.join();
  // Concurrent answers must equal the serial ones exactly, in ids and in order.
  EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace zelvorin::index
