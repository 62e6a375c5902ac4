// How much memory the cap analytics hold while they run. This binary replaces the global
// allocation functions to keep a running count of live bytes and their peak; it is kept apart
// from the other tests for that reason.

#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/spatial.hpp"
#include "core/sphere_test_points.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  live_bytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace zelvorin::spatial {
namespace {

using core::testing::random_points;

// The most bytes held at once while `run` works, above what was held when it started.
std::size_t peak_while(const std::function<void()>& run) {
  const std::size_t before = live_bytes.load();
  peak_bytes.store(before);
  run();
  return peak_bytes.load() - before;
}

TEST(SpatialMemory, VoronoiAdjacencyIsBoundedByTheSitesNotTheSamples) {
  constexpr std::size_t n = 40;
  const std::vector<SphericalPoint> sites = random_points(n, 4);
  // Every site next to every other, with room to grow, plus the per-site tallies and directions.
  const std::size_t bound = 2 * n * n * sizeof(std::size_t) + n * 256;
  for (std::size_t samples : {10000u, 100000u, 400000u}) {
    std::vector<VoronoiRegion> cells;
    const std::size_t peak = peak_while([&] { cells = voronoi_cells(sites, samples); });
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
    std::size_t peak = peak_while([&] { overlaps = detail::cap_overlaps(points, halves, execution); });
    ASSERT_GT(overlaps.size(), n * (n - 1) / 4) << name;
    EXPECT_LE(peak, overlaps.capacity() * sizeof(CapOverlap) + bookkeeping) << name;

    std::vector<double> excesses;
    peak = peak_while([&] { excesses = detail::vertex_triangle_excesses(7, points, execution); });
    ASSERT_EQ(excesses.size(), (n - 1) * (n - 2) / 2) << name;
    EXPECT_LE(peak, excesses.capacity() * sizeof(double) + bookkeeping) << name;
  }
}

}  // namespace
}  // namespace zelvorin::spatial
