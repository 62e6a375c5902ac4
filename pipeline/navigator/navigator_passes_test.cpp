// The navigator's curvature, lune and antipodal passes against the straightforward ones they
// replace, kept here as references: every triple and every vertex profile worked out on its own,
// every distance from the spherical points. Compared to the bit on layers with ties, repeated
// and opposite centroids, degenerate triangles, NaN and sizes on both sides of the pool
// threshold, on any number of threads.

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/coords.hpp"
#include "core/spatial.hpp"
#include "core/sphere_test_points.hpp"
#include "pipeline/navigator/navigator.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline::navigator {
namespace {

constexpr double kPi = std::numbers::pi;

// Compares the raw bit patterns, so the reference and the pass must agree even where == would not:
// a NaN matches only a NaN with the same bits, and +0 and −0 count as different.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Names run k0, k1, … so a name identifies its index; the layer gets no adjacency and no bridges,
// which the lune test adds itself.
CategoryLayer layer_of(const std::vector<SphericalPoint>& centroids) {
  CategoryLayer layer;
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    CategorySummary s;
    s.name = "k" + std::to_string(i);
    s.centroid = centroids[i];
    s.angular_spread = 0.3;
    s.member_count = 1;
    layer.categories.push_back(s);
  }
  return layer;
}

// ---- the straightforward passes ----

CurvatureAnalysis straightforward_curvature(const CategoryLayer& layer, std::size_t top_n) {
  const std::size_t n = layer.categories.size();
  std::vector<SphericalPoint> c;
  for (const CategorySummary& s : layer.categories) c.push_back(s.centroid);
  struct Triple {
    std::size_t i, j, k;
    double excess;
  };
  // Every triple in (i, j, k) order, each worked out on its own; the first indices share the pool.
  std::vector<std::size_t> first(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // first[i] is where i's triples start in the flat list; for n = 4, later is 3, 2, 1, 0, giving
    // first = [0, 3, 4, 4, 4] and four triples in all. The zero case is guarded because later − 1
    // would wrap for the last index.
    const std::size_t later = n - 1 - i;  // the pairs j < k after i
    first[i + 1] = first[i] + (later == 0 ? 0 : later * (later - 1) / 2);
  }
  std::vector<Triple> all(first[n]);
  // Each index fills only its own slice [first[i], first[i+1]), so the list's layout is the same
  // whatever the thread count and no two tasks write one slot.
  parallel::for_each_index(n, true, [&](std::size_t i) {
    std::size_t t = first[i];
    for (std::size_t j = i + 1; j < n; ++j)
      for (std::size_t k = j + 1; k < n; ++k) all[t++] = {i, j, k, spatial::triangle_excess(c[i], c[j], c[k])};
  });
  // Stable, so equal excesses keep their (i, j, k) generation order; that order is the tie-break
  // the pass under test must reproduce.
  std::stable_sort(all.begin(), all.end(), [](const Triple& a, const Triple& b) { return total_greater(a.excess, b.excess); });
  CurvatureAnalysis analysis;
  for (std::size_t t = 0; t < std::min(top_n, all.size()); ++t) {
    analysis.top_curvature_triples.push_back(
        {{layer.categories[all[t].i].name, layer.categories[all[t].j].name, layer.categories[all[t].k].name},
         all[t].excess});
  }
  // Every vertex's sorted excesses summed in order, the vertices side by side on the pool.
  analysis.categories.resize(n);
  parallel::for_each_index(n, true, [&](std::size_t i) {
    CategoryCurvature& profile = analysis.categories[i];
    profile.category = layer.categories[i].name;
    // Summing in the returned order matters for bit equality. front() and back() are read as min
    // and max, so the list is taken as ascending.
    const std::vector<double> e = spatial::vertex_triangle_excesses(i, c);
    // With fewer than three centroids a vertex has no triangles, and its profile stays at zero.
    if (!e.empty()) {
      double sum = 0;
      for (double x : e) sum += x;
      profile.mean_excess = sum / static_cast<double>(e.size());
      profile.min_excess = e.front();
      profile.max_excess = e.back();
    }
  });
  double mu = 0, sigma = 0, top = 0;
  if (n > 0) {
    for (const CategoryCurvature& p : analysis.categories) mu += p.mean_excess;
    mu /= static_cast<double>(n);
    double squares = 0;
    for (const CategoryCurvature& p : analysis.categories) squares += (p.mean_excess - mu) * (p.mean_excess - mu);
    // Population deviation, dividing by n. A NaN mean makes mu and sigma NaN, and the sigma test
    // below then gives every z-score 0.
    sigma = std::sqrt(squares / static_cast<double>(n));
  }
  for (const CategoryCurvature& p : analysis.categories) {
    // top starts at 0 and > is false for NaN, so negative or NaN maxima never raise it; with
    // maxima 0.2 and 0.5, a profile spanning 0.1 to 0.2 gets a relative range of 0.1 / 0.5 = 0.2.
    if (p.max_excess > top) top = p.max_excess;
  }
  for (CategoryCurvature& p : analysis.categories) {
    // Below one ulp of 1 the spread counts as none, so near-identical means do not divide into
    // huge z-scores.
    p.z_score = sigma > 0x1p-52 ? (p.mean_excess - mu) / sigma : 0.0;
    p.relative_range = top > 0x1p-52 ? (p.max_excess - p.min_excess) / top : 0.0;
  }
  return analysis;
}

std::vector<LuneReport> straightforward_lunes(const CategoryLayer& layer) {
  const std::size_t n = layer.categories.size();
  std::vector<LuneReport> lunes;
  // Null for a pair absent from the bridge map, which differs from a present but empty list; both
  // are skipped below.
  auto list = [&](std::size_t s, std::size_t t) -> const std::vector<BridgeItem>* {
    auto it = layer.bridges.find({s, t});
    return it == layer.bridges.end() ? nullptr : &it->second;
  };
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      const auto* ab = list(a, b);
      const auto* ba = list(b, a);
      // Pairs are visited with a < b only, so both directions of a pair are merged into one lune.
      if ((ab == nullptr || ab->empty()) && (ba == nullptr || ba->empty())) continue;
      LuneReport lune{.category_a = layer.categories[a].name, .category_b = layer.categories[b].name};
      // An item leans toward the side it has more affinity for; an equal or NaN comparison fails
      // both tests and is counted on the bisector.
      auto count = [&](const std::vector<BridgeItem>* items, std::size_t& to_source, std::size_t& to_target) {
        if (items == nullptr) return;
        for (const BridgeItem& item : *items) {
          if (item.affinity_to_source < item.affinity_to_target) {
            ++to_target;
          } else if (item.affinity_to_source > item.affinity_to_target) {
            ++to_source;
          } else {
            ++lune.on_bisector_count;
          }
        }
      };
      count(ab, lune.a_leaning_count, lune.b_leaning_count);
      // In the b→a list the source is b, so the counters swap: b's source-leaning items add to
      // b_leaning_count.
      count(ba, lune.b_leaning_count, lune.a_leaning_count);
      const std::size_t total = lune.a_leaning_count + lune.b_leaning_count + lune.on_bisector_count;
      // For 3 a-leaning, 1 b-leaning and 1 on the bisector, asymmetry is |3 − 1| / 5 = 0.4.
      if (total > 0) {
        lune.asymmetry = std::abs(static_cast<double>(lune.a_leaning_count) - static_cast<double>(lune.b_leaning_count)) /
                         static_cast<double>(total);
      }
      const SphericalPoint& ca = layer.categories[a].centroid;
      const SphericalPoint& cb = layer.categories[b].centroid;
      // Intrusion measures how far another centroid sits inside the midpoint's own distance to the
      // pair; for two categories there is no other centroid and it stays 0.
      const SphericalPoint mid = coords::slerp(ca, cb, 0.5);
      std::optional<double> nearest;
      for (std::size_t c = 0; c < n; ++c) {
        if (c == a || c == b) continue;
        const double d = coords::angular_distance(mid, layer.categories[c].centroid);
        // The first distance is kept even when NaN, and no later comparison against a NaN is true,
        // so a NaN held here yields an intrusion of 0.
        if (!nearest || d < *nearest) nearest = d;
      }
      if (nearest) {
        const double own = std::min(coords::angular_distance(mid, ca), coords::angular_distance(mid, cb));
        lune.midpoint_intrusion = *nearest < own ? own - *nearest : 0.0;
      }
      lunes.push_back(lune);
    }
  }
  return lunes;
}

// The hits around each antipode, nearest first, and the density there, from the spherical points.
struct Opposite {
  std::vector<std::pair<std::size_t, double>> items;
  double coherence;
};

std::vector<Opposite> straightforward_antipodes(const CategoryLayer& layer, const std::vector<SphericalPoint>& points,
                                                double radius) {
  std::vector<Opposite> out;
  for (const CategorySummary& c : layer.categories) {
    const SphericalPoint antipode = antipode_of(c.centroid);
    // The density comes from the library over all points; the items list is rebuilt by brute force
    // so the pass's index-based search has an independent answer.
    Opposite o{{}, spatial::cap_density(antipode, radius, points)};
    for (std::size_t p = 0; p < points.size(); ++p) {
      const double d = coords::angular_distance(points[p], antipode);
      // Inclusive, so radius 0 still catches points lying exactly on the antipode.
      if (d <= radius) o.items.emplace_back(p, d);
    }
    // Stable on distance, leaving equal distances in item order, as the report promises.
    std::stable_sort(o.items.begin(), o.items.end(), [](const auto& x, const auto& y) { return total_less(x.second, y.second); });
    out.push_back(std::move(o));
  }
  return out;
}

// ---- the layers ----

struct Corpus {
  const char* name;
  std::vector<SphericalPoint> centroids;
};

// phi = π/2 is the equator at unit radius.
SphericalPoint on_equator(double theta) { return {1.0, theta, kPi / 2}; }

std::vector<Corpus> corpora() {
  std::vector<Corpus> out;
  out.push_back({"no category", {}});
  out.push_back({"one category", core::testing::random_points(1, 1)});
  out.push_back({"two categories", core::testing::random_points(2, 2)});
  out.push_back({"three categories", core::testing::random_points(3, 3)});
  out.push_back({"random, a few", core::testing::random_points(40, 4)});
  // Past the pool threshold, every third centroid repeating an earlier one: zero and equal
  // excesses, tied triples.
  std::vector<SphericalPoint> repeated = core::testing::random_points(130, 6);
  // Copies index i/2, always earlier; for i = 6 that is index 3, itself a copy of index 1, so
  // chains of repeats arise.
  for (std::size_t i = 3; i < repeated.size(); i += 3) repeated[i] = repeated[i / 2];
  out.push_back({"repeated centroids", repeated});
  // One great circle: every triangle is flat, its L'Huilier product rounds about zero.
  std::vector<SphericalPoint> circle;
  // Steps of 0.047 over 129 points reach 6.016 radians, short of 2π, so no two points wrap onto
  // each other.
  for (std::size_t i = 0; i < 129; ++i) circle.push_back(on_equator(0.047 * static_cast<double>(i)));
  out.push_back({"one great circle", circle});
  // Every triangle is degenerate, so every excess and every profile is built from zero-area
  // triangles.
  out.push_back({"all on one point", std::vector<SphericalPoint>(128, {1.0, 0.4, 1.1})});
  // Opposite pairs, whose triangles are lunes of an undefined shape.
  std::vector<SphericalPoint> opposite;
  for (const SphericalPoint& p : core::testing::random_points(8, 7)) {
    opposite.push_back(p);
    // Each random point is followed by its exact antipode, giving 16 centroids in eight opposite
    // pairs.
    opposite.push_back(antipode_of(p));
  }
  out.push_back({"opposite pairs", opposite});
  // A tight cluster: excesses from tiny to none, keys over many binades.
  std::vector<SphericalPoint> tight;
  for (const SphericalPoint& p : core::testing::random_points(128, 8)) {
    // Offsets of at most 1e-6 radians around one direction keep all 128 centroids within a tiny
    // patch.
    tight.push_back({1.0, 0.7 + 1e-6 * std::cos(p.theta), 1.2 + 1e-6 * std::cos(p.phi)});
  }
  out.push_back({"a tight cluster", tight});
  // The same cluster with a few far centroids: every profile crowds at its small end, below a
  // few large excesses.
  std::vector<SphericalPoint> crowded = tight;
  for (const SphericalPoint& p : core::testing::random_points(6, 10)) crowded.push_back(p);
  out.push_back({"a tight cluster and far centroids", crowded});
  // A centroid without a direction past the pool threshold: NaN excesses around every vertex.
  std::vector<SphericalPoint> lost = core::testing::random_points(130, 11);
  // A single NaN coordinate feeds NaN into every triangle using index 57 and into the means built
  // from them.
  lost[57].theta = std::numeric_limits<double>::quiet_NaN();
  out.push_back({"a NaN centroid", lost});
  return out;
}

void expect_same_curvature(const CurvatureAnalysis& got, const CurvatureAnalysis& want) {
  ASSERT_EQ(got.top_curvature_triples.size(), want.top_curvature_triples.size());
  for (std::size_t t = 0; t < want.top_curvature_triples.size(); ++t) {
    // Names are compared rank by rank, so equal excesses must come out in the same order, not only
    // the same set.
    EXPECT_EQ(got.top_curvature_triples[t].categories, want.top_curvature_triples[t].categories) << "rank " << t;
    EXPECT_TRUE(same_bits(got.top_curvature_triples[t].excess, want.top_curvature_triples[t].excess)) << "rank " << t;
  }
  ASSERT_EQ(got.categories.size(), want.categories.size());
  for (std::size_t i = 0; i < want.categories.size(); ++i) {
    const CategoryCurvature& g = got.categories[i];
    const CategoryCurvature& w = want.categories[i];
    EXPECT_EQ(g.category, w.category);
    EXPECT_TRUE(same_bits(g.mean_excess, w.mean_excess) && same_bits(g.min_excess, w.min_excess) &&
                same_bits(g.max_excess, w.max_excess) && same_bits(g.z_score, w.z_score) &&
                same_bits(g.relative_range, w.relative_range))
        << "category " << i << ": mean " << g.mean_excess << " vs " << w.mean_excess << ", min " << g.min_excess
        << " vs " << w.min_excess << ", max " << g.max_excess << " vs " << w.max_excess;
  }
}

TEST(NavigatorPasses, CurvatureMatchesEveryTripleAndVertexWorkedOutAlone) {
  for (const Corpus& c : corpora()) {
    const CategoryLayer layer = layer_of(c.centroids);
    // Every top count on as many threads as the pool has (0), and on one and on three, against
    // the reference's largest triples, as many as the largest count keeps.
    const std::pair<std::size_t, int> runs[] = {{0, 0}, {7, 0}, {1000, 0}, {7, 1}, {1000, 3}};
    // One reference with a top count above every run; truncating its sorted list gives the
    // expected answer for each smaller count, including an empty list for 0.
    const CurvatureAnalysis every = straightforward_curvature(layer, 1000);
    for (const auto& [top_n, threads] : runs) {
      SCOPED_TRACE(testing::Message() << c.name << ", top " << top_n << ", " << threads << " threads");
      CurvatureAnalysis want = every;
      want.top_curvature_triples.resize(std::min(top_n, want.top_curvature_triples.size()));
      CurvatureAnalysis got;
      // An automatic arena uses the default thread count; 1 and 3 force other splittings of the
      // same work, which must not change a bit.
      tbb::task_arena(threads == 0 ? tbb::task_arena::automatic : threads).execute([&] {
        got = curvature_report(layer, top_n);
      });
      expect_same_curvature(got, want);
    }
  }
}

TEST(NavigatorPasses, LunesMatchTheScanOfEveryCentroidToTheBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Corpus& c : corpora()) {
    SCOPED_TRACE(c.name);
    CategoryLayer layer = layer_of(c.centroids);
    const std::size_t n = c.centroids.size();
    // Seeded from the size, so each corpus gets its own fixed bridge layout on every run.
    SplitMix64 rng(n + 1);
    // 0.5 appears twice to make equal affinities likely, and NaN covers comparisons that fail both
    // ways.
    const double affinities[] = {0.1, 0.5, 0.5, 0.9, nan};
    for (std::size_t s = 0; s < n; ++s) {
      for (std::size_t t = 0; t < n; ++t) {
        // An ordered pair gets a list only when the draw is 0, so many pairs stay absent and some
        // have only one direction.
        if (s == t || rng.next_index(3) != 0) continue;
        // operator[] creates the list even when no item follows, so empty lists occur and must be
        // skipped like absent ones.
        std::vector<BridgeItem>& items = layer.bridges[{s, t}];
        for (std::size_t k = rng.next_index(4); k > 0; --k) {
          items.push_back({.source_category = s,
                           .target_category = t,
                           .affinity_to_source = affinities[rng.next_index(5)],
                           .affinity_to_target = affinities[rng.next_index(5)],
                           .relation = std::nullopt});
        }
      }
    }
    const std::vector<LuneReport> got = lune_reports(layer);
    const std::vector<LuneReport> want = straightforward_lunes(layer);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(got[k].category_a, want[k].category_a);
      EXPECT_EQ(got[k].category_b, want[k].category_b);
      EXPECT_EQ(got[k].a_leaning_count, want[k].a_leaning_count);
      EXPECT_EQ(got[k].b_leaning_count, want[k].b_leaning_count);
      EXPECT_EQ(got[k].on_bisector_count, want[k].on_bisector_count);
      EXPECT_TRUE(same_bits(got[k].asymmetry, want[k].asymmetry)) << k;
      EXPECT_TRUE(same_bits(got[k].midpoint_intrusion, want[k].midpoint_intrusion))
          << "lune " << k << ": " << got[k].midpoint_intrusion << " vs " << want[k].midpoint_intrusion;
    }
  }
}

TEST(NavigatorPasses, AntipodesMatchTheDistancesFromTheSphericalPoints) {
  for (const Corpus& c : corpora()) {
    SCOPED_TRACE(c.name);
    const CategoryLayer layer = layer_of(c.centroids);
    // Random items, every centroid and every antipode among them: distances of 0 and ties.
    std::vector<SphericalPoint> points = core::testing::random_points(300, 9);
    // Each centroid and a duplicated antipode make exact distances of 0 and ties between different
    // indices.
    for (const SphericalPoint& p : c.centroids) {
      points.push_back(p);
      points.push_back(antipode_of(p));
      points.push_back(antipode_of(p));
    }
    const std::vector<std::string> labels(points.size(), "item");
    // Radius 0 catches only exact hits, 0.5 matches the default, and 2.0 covers most of the
    // sphere.
    for (double radius : {0.0, 0.5, 2.0}) {
      const std::vector<AntipodalReport> got = collect_antipodal_reports(layer, points, labels, radius);
      const std::vector<Opposite> want = straightforward_antipodes(layer, points, radius);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        // Compares the density from the pass with the one the library gives for the same cap.
        EXPECT_TRUE(same_bits(got[k].antipodal_coherence, want[k].coherence)) << k;
        ASSERT_EQ(got[k].antipodal_items.size(), want[k].items.size()) << k;
        for (std::size_t m = 0; m < want[k].items.size(); ++m) {
          EXPECT_EQ(got[k].antipodal_items[m].index, want[k].items[m].first);
          EXPECT_TRUE(same_bits(got[k].antipodal_items[m].distance, want[k].items[m].second));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvorin::pipeline::navigator
