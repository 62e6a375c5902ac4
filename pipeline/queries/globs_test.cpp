#include "pipeline/queries/globs.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/vec3.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline::query {
namespace {

constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

std::vector<std::string> ids_for(std::size_t n) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back("item" + std::to_string(i));
  return ids;
}

double angle(const Point3& a, const Point3& b) {
  const core::Vec3 u(a), v(b);
  return std::acos(std::clamp(core::dot(u, v) / (core::norm(u) * core::norm(v)), -1.0, 1.0));
}

// `per_group` points scattered by at most `spread` radians-ish around each of `axes`, at
// varying radii, interleaved group by group so that item order does not reveal the groups.
struct Cloud {
  std::vector<Point3> points;
  std::vector<std::size_t> group;
};

Cloud scatter(const std::vector<Point3>& axes, std::size_t per_group, double spread, std::uint64_t seed) {
  SplitMix64 rng(seed);
  auto uniform = [&] { return rng.next_f64() * 2.0 - 1.0; };
  Cloud cloud;
  for (std::size_t i = 0; i < per_group; ++i) {
    for (std::size_t g = 0; g < axes.size(); ++g) {
      const double r = 0.5 + 0.5 * (uniform() + 1.0);
      Point3 p;
      for (std::size_t e = 0; e < 3; ++e) p[e] = r * (axes[g][e] + spread * uniform());
      cloud.points.push_back(p);
      cloud.group.push_back(g);
    }
  }
  return cloud;
}

std::vector<Point3> scaled_points(std::vector<Point3> points, int exponent) {
  for (Point3& p : points) {
    for (double& x : p) x = std::scalbn(x, exponent);
  }
  return points;
}

Point3 scaled_point(const Point3& p, int exponent) { return scaled_points({p}, exponent).front(); }

const std::vector<Point3> kFourAxes{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};

// Every member id names the glob's cluster; every item appears exactly once.
std::vector<std::size_t> labels_of(const std::vector<GlobCluster>& globs, std::size_t n) {
  std::vector<std::size_t> labels(n, kHuge);
  for (const GlobCluster& g : globs) {
    for (const std::string& id : g.member_ids) {
      const std::size_t j = std::stoul(id.substr(4));
      EXPECT_EQ(labels[j], kHuge) << id << " is in two globs";
      labels[j] = g.id;
    }
  }
  for (std::size_t j = 0; j < n; ++j) EXPECT_NE(labels[j], kHuge) << "item " << j << " is in no glob";
  return labels;
}

TEST(DetectGlobs, SeparatedGroupsAreFoundAndEachPointSitsNearestItsOwnCentroid) {
  const Cloud cloud = scatter(kFourAxes, 12, 0.15, 3);
  const auto ids = ids_for(cloud.points.size());
  for (std::optional<std::size_t> k : {std::optional<std::size_t>(4), std::optional<std::size_t>()}) {
    const auto globs = detect_globs(cloud.points, ids, k, 10);
    ASSERT_EQ(globs.size(), 4u) << (k ? "given k" : "chosen k");
    const auto labels = labels_of(globs, cloud.points.size());
    // Same partition as the generated groups (up to renaming).
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (std::size_t j = 0; j < labels.size(); ++j) {
        EXPECT_EQ(labels[i] == labels[j], cloud.group[i] == cloud.group[j]) << i << ", " << j;
      }
    }
    // Brute force: a converged assignment puts each point in the glob at the smallest angle,
    // and a glob's radius is its widest member.
    for (std::size_t j = 0; j < cloud.points.size(); ++j) {
      const GlobCluster* nearest = nullptr;
      for (const GlobCluster& g : globs) {
        if (!nearest || angle(cloud.points[j], g.centroid) < angle(cloud.points[j], nearest->centroid)) nearest = &g;
      }
      EXPECT_EQ(nearest->id, labels[j]) << "item " << j;
    }
    for (const GlobCluster& g : globs) {
      EXPECT_NEAR(core::norm(core::Vec3(g.centroid)), 1.0, 1e-12);
      double widest = 0;
      for (const std::string& id : g.member_ids) widest = std::max(widest, angle(cloud.points[std::stoul(id.substr(4))], g.centroid));
      EXPECT_DOUBLE_EQ(g.radius, widest);
      EXPECT_TRUE(std::is_sorted(g.member_ids.begin(), g.member_ids.end(), [](const std::string& a, const std::string& b) {
        return std::stoul(a.substr(4)) < std::stoul(b.substr(4));
      }));
    }
  }
}

TEST(DetectGlobs, TwoTightOppositeGroupsGiveTwoGlobsWithoutK) {
  const Cloud cloud = scatter({{0, 0, 1}, {0, 0, -1}}, 3, 0.01, 5);
  const auto ids = ids_for(cloud.points.size());
  const auto globs = detect_globs(cloud.points, ids, std::nullopt, 10);
  ASSERT_EQ(globs.size(), 2u);
  for (const GlobCluster& g : globs) {
    const std::size_t first = std::stoul(g.member_ids.front().substr(4));
    const double pole = cloud.group[first] == 0 ? 1.0 : -1.0;
    EXPECT_NEAR(g.centroid[2], pole, 1e-3);
    EXPECT_EQ(g.member_ids.size(), 3u);
    EXPECT_GT(g.radius, 0.0);
    EXPECT_LT(g.radius, 0.03);
  }
}

TEST(DetectGlobs, EqualScoresKeepTheSmallerCount) {
  // Three orthogonal axes: two clusters and three singletons both score exactly 0.
  const std::vector<Point3> points{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(kmeans_pass(points, 2).second, 0.0);
  EXPECT_EQ(kmeans_pass(points, 3).second, 0.0);
  EXPECT_EQ(detect_globs(points, ids_for(3), std::nullopt, 10).size(), 2u);
}

TEST(DetectGlobs, ClusterCountIsClampedAndSaturates) {
  const Cloud cloud = scatter(kFourAxes, 3, 0.05, 7);
  const auto ids = ids_for(cloud.points.size());
  const auto five = std::vector<Point3>(cloud.points.begin(), cloud.points.begin() + 5);
  struct Case {
    std::span<const Point3> points;
    std::optional<std::size_t> k;
    std::size_t max_k;
    std::size_t globs;
  };
  const Case cases[] = {
      {cloud.points, 1, 10, 2},          // k below 2 uses 2
      {cloud.points, 0, 10, 2},
      {five, 50, 10, 5},                 // k above n uses n
      {five, kHuge, kHuge, 5},           // saturates instead of wrapping
      {five, 3, 0, 2},                   // a given k is still capped by max_k (at least 2)
      {cloud.points, std::nullopt, 0, 2},  // max_k below 2 tries only 2
      {cloud.points, std::nullopt, 1, 2},
      {five, std::nullopt, kHuge, 4},    // upper bound is the item count
  };
  for (const Case& c : cases) {
    const auto globs = detect_globs(c.points, std::span(ids).first(c.points.size()), c.k, c.max_k);
    EXPECT_EQ(globs.size(), c.globs) << "k " << (c.k ? std::to_string(*c.k) : "none") << ", max_k " << c.max_k;
    labels_of(globs, c.points.size());
  }
}

TEST(DetectGlobs, SingleMemberGlobHasItsDirectionAndNoRadius) {
  const std::vector<Point3> points{{0, 0, 2}, {3, 0, 0}, {0, -0.5, 0}};
  const auto globs = detect_globs(points, ids_for(3), 3, 10);
  ASSERT_EQ(globs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(globs[i].member_ids.size(), 1u);
    const Point3& p = points[std::stoul(globs[i].member_ids[0].substr(4))];
    const double r = core::norm(core::Vec3(p));
    for (std::size_t e = 0; e < 3; ++e) EXPECT_DOUBLE_EQ(globs[i].centroid[e], p[e] / r);
    EXPECT_NEAR(globs[i].radius, 0.0, 1e-7);
  }
}

TEST(BuildGlobs, EmptyClustersAreDroppedAndIdsKeepTheirIndex) {
  const std::vector<Point3> points{{1, 0, 0}, {0, 1, 0}, {1, 0.1, 0}, {0, 1, 0.1}, {0, 0, 1}};
  const std::vector<std::size_t> labels{3, 1, 3, 1, 7};  // 7 is beyond k and left out
  const auto globs = build_globs(points, ids_for(5), labels, 5);
  ASSERT_EQ(globs.size(), 2u);
  EXPECT_EQ(globs[0].id, 1u);
  EXPECT_EQ(globs[0].member_ids, (std::vector<std::string>{"item1", "item3"}));
  EXPECT_EQ(globs[1].id, 3u);
  EXPECT_EQ(globs[1].member_ids, (std::vector<std::string>{"item0", "item2"}));
  // A huge k costs nothing: the work follows the items.
  EXPECT_EQ(build_globs(points, ids_for(5), labels, kHuge).size(), 3u);
}

TEST(BuildGlobs, DegenerateDirectionsDoNotFail) {
  // The origin has angle 0 to everything; opposite members cancel to a zero centroid.
  const std::vector<Point3> points{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  const auto globs = build_globs(points, ids_for(4), std::vector<std::size_t>{0, 0, 1, 1}, 2);
  ASSERT_EQ(globs.size(), 2u);
  EXPECT_EQ(globs[0].centroid, (Point3{1, 0, 0}));
  EXPECT_EQ(globs[0].radius, 0.0);
  EXPECT_EQ(globs[1].centroid, (Point3{0, 0, 0}));
  EXPECT_EQ(globs[1].radius, 0.0);
}

TEST(KmeansPass, SilhouetteMatchesBruteForceAndSingletonsScoreZero) {
  const Cloud cloud = scatter({{1, 0, 0}, {0, 1, 0}}, 4, 0.2, 9);
  const auto [labels, score] = kmeans_pass(cloud.points, 2);
  const std::size_t n = cloud.points.size();
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double same = 0, other = 0;
    std::size_t n_same = 0, n_other = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      (labels[j] == labels[i] ? same : other) += angle(cloud.points[i], cloud.points[j]);
      ++(labels[j] == labels[i] ? n_same : n_other);
    }
    const double a = same / static_cast<double>(n_same), b = other / static_cast<double>(n_other);
    total += (b - a) / std::max(a, b);
  }
  EXPECT_NEAR(score, total / static_cast<double>(n), 1e-12);
  EXPECT_GT(score, 0.5);
  // One cluster per point measures nothing.
  EXPECT_EQ(kmeans_pass(cloud.points, n).second, 0.0);
}

TEST(KmeansPass, TiesGoToTheLowerCentreAndMoreClustersThanPointsIsAContractFailure) {
  // The last point is equally far from both starting centres, the first two points.
  const std::vector<Point3> points{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  EXPECT_EQ(kmeans_pass(points, 2).first, (Labels{0, 1, 0}));
  EXPECT_THROW(kmeans_pass(points, 4), ContractFailure);
}

TEST(DetectGlobs, OnABuiltPipelineEveryItemLandsInOneGlob) {
  const auto corpus = testing::clustered(3, 10);
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  ASSERT_TRUE(built.has_value());
  const auto globs = detect_globs(built->points(), built->ids(), std::nullopt, 10);
  std::multiset<std::string> seen;
  for (const GlobCluster& g : globs) seen.insert(g.member_ids.begin(), g.member_ids.end());
  EXPECT_EQ(seen, std::multiset<std::string>(built->ids().begin(), built->ids().end()));
  EXPECT_GE(globs.size(), 2u);
}

TEST(DetectGlobs, ResultDoesNotDependOnTheThreadCount) {
  // Large enough that the assignment and the silhouette run in parallel.
  const Cloud cloud = scatter(kFourAxes, 150, 0.6, 13);
  const auto ids = ids_for(cloud.points.size());
  std::vector<std::pair<Labels, double>> serial;
  tbb::task_arena one(1);
  one.execute([&] {
    for (std::size_t k = 2; k <= 5; ++k) serial.push_back(kmeans_pass(cloud.points, k));
  });
  for (std::size_t k = 2; k <= 5; ++k) {
    const auto parallel = kmeans_pass(cloud.points, k);
    EXPECT_EQ(parallel.first, serial[k - 2].first) << "k " << k;
    EXPECT_EQ(parallel.second, serial[k - 2].second) << "k " << k;
  }
}

// Points laid out far out, where their squares overflow, are clustered as the points themselves:
// a power-of-two scale is exact, and angles and unit directions do not depend on it.
TEST(DetectGlobs, PointsScaledPastTheirSquaresGiveTheUnscaledGlobs) {
  const Cloud cloud = scatter(kFourAxes, 12, 0.3, 5);
  const auto ids = ids_for(cloud.points.size());
  const auto base = detect_globs(cloud.points, ids, std::nullopt, 6);
  const auto base_pass = kmeans_pass(cloud.points, 4);
  for (const int exponent : {600, 1020}) {
    SCOPED_TRACE(exponent);
    const std::vector<Point3> points = scaled_points(cloud.points, exponent);
    const auto globs = detect_globs(points, ids, std::nullopt, 6);
    ASSERT_EQ(globs.size(), base.size());
    for (std::size_t g = 0; g < globs.size(); ++g) {
      EXPECT_EQ(globs[g].member_ids, base[g].member_ids);
      EXPECT_EQ(globs[g].centroid, base[g].centroid);
      EXPECT_EQ(globs[g].radius, base[g].radius);
    }
    EXPECT_EQ(kmeans_pass(points, 4), base_pass);
  }
}

// ---- local manifold ----

double abs_dot(const Point3& a, const Point3& b) { return std::abs(core::dot(core::Vec3(a), core::Vec3(b))); }

// A grid on the plane through `origin` spanned by u and v, `step` apart.
std::vector<Point3> plane_grid(const Point3& origin, const Point3& u, const Point3& v, double step) {
  std::vector<Point3> points;
  for (int i = -2; i <= 2; ++i) {
    for (int j = -2; j <= 2; ++j) {
      Point3 p;
      for (std::size_t e = 0; e < 3; ++e) p[e] = origin[e] + step * (i * u[e] + j * (0.5 * i + 1.0) * v[e]);
      points.push_back(p);
    }
  }
  return points;
}

TEST(FitManifold, NormalOfAPlaneAtEveryScale) {
  const Point3 u{2.0 / 3, -2.0 / 3, 1.0 / 3}, v{2.0 / 3, 1.0 / 3, -2.0 / 3};  // orthonormal
  const Point3 normal{1.0 / 3, 2.0 / 3, 2.0 / 3};
  for (double step : {1.0, 1e-3, 1e-8}) {
    const auto m = fit_manifold(plane_grid({0.3, -0.2, 0.9}, u, v, step));
    EXPECT_NEAR(abs_dot(m.normal, normal), 1.0, 1e-9) << "step " << step;
    EXPECT_NEAR(core::norm(core::Vec3(m.normal)), 1.0, 1e-12);
    EXPECT_NEAR(m.variance_ratio, 1.0, 1e-9);
    EXPECT_NEAR(m.centroid[2], 0.9, 1e-9);
  }
}

TEST(FitManifold, AxisPlaneCollinearAndCoincidentNeighbourhoods) {
  const auto flat = fit_manifold(plane_grid({0, 0, 0.7}, {1, 0, 0}, {0, 1, 0}, 0.1));
  EXPECT_NEAR(abs_dot(flat.normal, {0, 0, 1}), 1.0, 1e-12);
  EXPECT_NEAR(flat.variance_ratio, 1.0, 1e-12);

  const auto line = fit_manifold(std::vector<Point3>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  EXPECT_NEAR(line.variance_ratio, 1.0, 1e-12);
  EXPECT_NEAR(core::dot(core::Vec3(line.normal), core::Vec3(1, 1, 1)), 0.0, 1e-9);

  const auto same = fit_manifold(std::vector<Point3>(4, Point3{0.1, 0.2, 0.3}));
  EXPECT_EQ(same.normal, (Point3{0, 0, 1}));
  EXPECT_EQ(same.variance_ratio, 1.0);
  EXPECT_EQ(same.centroid, (Point3{0.1, 0.2, 0.3}));

  // A thick cloud keeps some variance off the plane.
  const auto ball = fit_manifold(std::vector<Point3>{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
  EXPECT_NEAR(ball.variance_ratio, 2.0 / 3.0, 1e-12);
}

TEST(LocalManifold, NeighbourhoodSizeIsAtLeastThreeAndAtMostEveryItem) {
  // Items on a line at increasing distance from the query at the origin, plus one far off it.
  const std::vector<Point3> points{{4, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {0, 9, 0}};
  struct Case {
    std::size_t neighborhood_k;
    double centroid_x;
  };
  const Case cases[] = {{0, 2.0}, {1, 2.0}, {2, 2.0}, {3, 2.0}, {4, 2.5}, {5, 2.0}, {6, 2.0}, {kHuge, 2.0}};
  for (const Case& c : cases) {
    const auto m = local_manifold({0, 0, 0}, points, c.neighborhood_k);
    EXPECT_DOUBLE_EQ(m.centroid[0], c.centroid_x) << "neighborhood_k " << c.neighborhood_k;
    EXPECT_DOUBLE_EQ(m.centroid[1], c.neighborhood_k >= 5 ? 9.0 / 5 : 0.0) << "neighborhood_k " << c.neighborhood_k;
  }
}

TEST(LocalManifold, EqualDistancesKeepItemOrder) {
  // Six points at distance 1; the first three in item order are taken.
  const std::vector<Point3> points{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
  const auto m = local_manifold({0, 0, 0}, points, 3);
  for (double x : m.centroid) EXPECT_DOUBLE_EQ(x, 1.0 / 3);
}

TEST(LocalManifold, RadialDifferenceCountsInNearness) {
  // Same direction, different radii: the plane z = 0.5 near the query wins over z = 2.
  std::vector<Point3> points = plane_grid({0, 0, 2}, {1, 0, 0}, {0, 1, 0}, 0.01);
  const auto low = plane_grid({0, 0, 0.5}, {1, 0, 0}, {0, 1, 0}, 0.01);
  points.insert(points.end(), low.begin(), low.end());
  const auto m = local_manifold({0, 0, 0.4}, points, low.size());
  EXPECT_NEAR(m.centroid[2], 0.5, 1e-12);
  EXPECT_NEAR(abs_dot(m.normal, {0, 0, 1}), 1.0, 1e-12);
}

// A neighbourhood laid out so far out that the squares of its distances and spreads overflow
// (2^600 ≈ 4e180), or even the sum of its points (2^1015): the same neighbours, the same normal
// and variance ratio to the bit, and the centroid scaled exactly, since a power-of-two scale
// changes no rounding.
TEST(LocalManifold, PointsScaledPastTheirSquaresGiveTheUnscaledPlane) {
  // Coordinates up to about 20, so that the scale the fit picks is not the points' own.
  std::vector<Point3> cloud;
  for (const Point3& p : scatter(kFourAxes, 12, 0.3, 7).points) cloud.push_back({10 * p[0], 10 * p[1], 10 * p[2]});
  const Point3 query{9, 2, -1};
  for (const std::size_t k : {std::size_t{5}, std::size_t{12}, kHuge}) {
    const LocalManifold base = local_manifold(query, cloud, k);
    for (const int exponent : {600, 1015}) {
      SCOPED_TRACE(::testing::Message() << "k " << k << ", scale 2^" << exponent);
      const LocalManifold m = local_manifold(scaled_point(query, exponent), scaled_points(cloud, exponent), k);
      EXPECT_EQ(m.normal, base.normal);
      EXPECT_EQ(m.variance_ratio, base.variance_ratio);
      EXPECT_EQ(m.centroid, scaled_point(base.centroid, exponent));
    }
  }
  // Points at the largest double, whose sum, and even a difference from their mean, overflows.
  const double top = std::numeric_limits<double>::max();
  const auto wide =
      fit_manifold(std::vector<Point3>{{-top, 0, 0}, {top, 0, 0}, {top, top, 0}, {top, -top, 0}, {0, 0, 1e300}});
  EXPECT_NEAR(abs_dot(wide.normal, {0, 0, 1}), 1.0, 1e-12);
  EXPECT_NEAR(wide.variance_ratio, 1.0, 1e-12);
  for (double x : wide.centroid) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace zelvorin::pipeline::query
