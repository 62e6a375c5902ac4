// How much does the sector index save over scanning every item? Times SectorIndex::nearest on
// 100,000 items against two brute-force scans in the same run:
//   scan     — the angular distance from the query to every stored position, k best kept;
//   dot scan — a stronger reference: unit vectors precomputed once, one dot product per item.
// Both scans are checked to return the same ids as the index. Beside them, what a NumPy user
// writes: the unit directions as a matrix D, then D @ q and argpartition per query.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/reference.hpp"
#include "core/coords.hpp"
#include "index/sector.hpp"
#include "support/top_k.hpp"

namespace {

using zelvorin::core::CartesianPoint;
using zelvorin::core::SphericalPoint;
using zelvorin::index::IndexedItem;
using zelvorin::index::SectorIndex;
using zelvorin::index::SectorIndexConfig;
namespace coords = zelvorin::coords;

using Clock = std::chrono::steady_clock;

std::vector<SphericalPoint> random_points(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> radius(0.0, 1.2);
  std::vector<SphericalPoint> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    SphericalPoint p = coords::cartesian_to_spherical({normal(gen), normal(gen), normal(gen)});
    p.r = radius(gen);
    out.push_back(p);
  }
  return out;
}

// k smallest (key, index) pairs, ascending, from a bounded max-heap.
using TopK = zelvorin::TopK<std::pair<double, std::size_t>>;

std::vector<std::size_t> scan(const std::vector<SphericalPoint>& points, const SphericalPoint& q, std::size_t k) {
  TopK top(k);
  for (std::size_t i = 0; i < points.size(); ++i) top.offer({coords::angular_distance(q, points[i]), i});
  std::vector<std::size_t> out;
  for (const auto& [d, i] : std::move(top).sorted()) out.push_back(i);
  return out;
}

std::vector<std::size_t> dot_scan(const std::vector<CartesianPoint>& dirs, const SphericalPoint& query,
                                  std::size_t k) {
  CartesianPoint q = coords::unit_direction(query);
  TopK top(k);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const CartesianPoint& u = dirs[i];
    top.offer({1 - std::clamp(q.x * u.x + q.y * u.y + q.z * u.z, -1.0, 1.0), i});
  }
  std::vector<std::size_t> out;
  for (const auto& [d, i] : std::move(top).sorted()) out.push_back(i);
  return out;
}

template <class F>
double seconds(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t index_of(const std::string& id) { return std::stoul(id.substr(2)); }

void run(std::size_t n, std::size_t theta_divisions, std::size_t phi_divisions, std::size_t k,
         std::size_t query_count) {
  std::vector<SphericalPoint> points = random_points(n, 1);
  std::vector<SphericalPoint> queries = random_points(query_count, 2);
  SectorIndex index = SectorIndex::create(SectorIndexConfig{{}, theta_divisions, phi_divisions}.with_uniform_shells(10, 1.0));
  std::vector<CartesianPoint> dirs;
  dirs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    index.insert(IndexedItem{std::nullopt, "s-" + std::to_string(i), points[i], 1.0});
    dirs.push_back(coords::unit_direction(points[i]));
  }

  std::vector<std::vector<std::size_t>> by_index(query_count), by_scan(query_count), by_dot(query_count);
  double t_index = seconds([&] {
    for (std::size_t q = 0; q < query_count; ++q) {
      for (const auto& hit : index.nearest(queries[q], k)) by_index[q].push_back(index_of(hit.first.id));
    }
  });
  double t_scan = seconds([&] {
    for (std::size_t q = 0; q < query_count; ++q) by_scan[q] = scan(points, queries[q], k);
  });
  double t_dot = seconds([&] {
    for (std::size_t q = 0; q < query_count; ++q) by_dot[q] = dot_scan(dirs, queries[q], k);
  });
  std::size_t agree = 0;
  for (std::size_t q = 0; q < query_count; ++q) agree += by_index[q] == by_scan[q] && by_index[q] == by_dot[q];

  double per = 1e6 / static_cast<double>(query_count);
  std::printf("%7zu items  %3zux%-3zu grid  k=%-3zu  nearest %8.1f us   scan %8.1f us (%5.1fx)   "
              "dot scan %7.1f us (%4.1fx)   same ids %zu/%zu\n",
              n, theta_divisions, phi_divisions, k, t_index * per, t_scan * per, t_scan / t_index, t_dot * per,
              t_dot / t_index, agree, query_count);
  std::vector<std::vector<double>> rows;
  rows.reserve(n + query_count);
  for (const CartesianPoint& u : dirs) rows.push_back({u.x, u.y, u.z});
  for (const SphericalPoint& q : queries) {
    const CartesianPoint u = coords::unit_direction(q);
    rows.push_back({u.x, u.y, u.z});
  }
  const zelvorin::bench::RowsFile file(rows);
  const double numpy = zelvorin::bench::reference_seconds("reference_scan.py", file,
                                                          std::to_string(k) + " " + std::to_string(query_count));
  zelvorin::bench::print_ratio("nearest, per query", t_index / static_cast<double>(query_count), numpy,
                               "NumPy D @ q + argpartition");
}

}  // namespace

int main() {
  std::printf("SectorIndex::nearest against brute-force scans (per query, ratio = scan time / nearest time)\n");
  run(100000, 12, 6, 5, 500);   // the pipeline's grid and default k
  run(100000, 12, 6, 50, 500);
  run(100000, 24, 12, 5, 500);
  run(100000, 48, 24, 5, 500);
  return 0;
}
