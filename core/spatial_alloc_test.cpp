// How much memory the cap analytics hold while they run. This binary links the allocation probe,
// which replaces the global allocation functions; it is kept apart from the other tests for that.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/spatial.hpp"
#include "core/sphere_test_points.hpp"
#include "support/alloc_probe.hpp"

namespace zelvorin::spatial {
namespace {

using core::testing::random_points;
using zelvorin::testing::peak_bytes_while;

TEST(SpatialMemory, VoronoiAdjacencyIsBoundedByTheSitesNotTheSamples) {
  constexpr std::size_t n = 40;
  const std::vector<SphericalPoint> sites = random_points(n, 4);
  // Every site next to every other, with room to grow, plus the per-site tallies and directions.
  const std::size_t bound = 2 * n * n * sizeof(std::size_t) + n * 256;
  for (std::size_t samples : {10000u, 100000u, 400000u}) {
    std::vector<VoronoiRegion> cells;
    const std::size_t peak = peak_bytes_while([&] { cells = voronoi_cells(sites, samples); });
    ASSERT_EQ(cells.size(), n);
    EXPECT_LE(peak, bound) << samples << " samples";
  }
}

TEST(SpatialMemory, PairwisePassesHoldTheirResultOnce) {
  constexpr std::size_t n = 300;
  const std::vector<SphericalPoint> points = random_points(n, 8);
  // Wide caps, so that most pairs overlap and the result dwarfs the per-row bookkeeping.
  std::vector<double> halves;
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> half(1.2, 1.5);
  for (std::size_t i = 0; i < n; ++i) halves.push_back(half(gen));
  const std::size_t bookkeeping = n * 64;

  for (detail::Execution execution : {detail::Execution::Serial, detail::Execution::Auto}) {
    const std::string name = execution == detail::Execution::Serial ? "serial" : "pool";
    (void)detail::cap_overlaps(points, halves, execution);  // the pool starts outside the count

    std::vector<CapOverlap> overlaps;
    std::size_t peak = peak_bytes_while([&] { overlaps = detail::cap_overlaps(points, halves, execution); });
    ASSERT_GT(overlaps.size(), n * (n - 1) / 4) << name;
    EXPECT_LE(peak, overlaps.capacity() * sizeof(CapOverlap) + bookkeeping) << name;

    std::vector<double> excesses;
    peak = peak_bytes_while([&] { excesses = detail::vertex_triangle_excesses(7, points, execution); });
    ASSERT_EQ(excesses.size(), (n - 1) * (n - 2) / 2) << name;
    EXPECT_LE(peak, excesses.capacity() * sizeof(double) + bookkeeping) << name;
  }
}

}  // namespace
}  // namespace zelvorin::spatial
