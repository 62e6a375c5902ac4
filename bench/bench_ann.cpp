// Forest recall@10, build and per-query time beside an exact scan and scikit-learn's
// NearestNeighbors (brute force on OpenBLAS) on the same rows, on two corpora of 20,000 rows:
// points on the unit sphere in 3-D, and clustered 128-dimensional unit rows.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "bench/reference.hpp"
#include "embed/ann.hpp"
#include "embed/linalg/dot.hpp"

using zelvorin::embed::AnnHit;
using zelvorin::embed::AnnIndex;
using Clock = std::chrono::steady_clock;

namespace {

// Each row is a standard-normal 3-vector divided by its own length, which gives directions spread
// evenly over the unit sphere; the same seed always yields the same rows.
std::vector<std::vector<double>> sphere_rows(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> rows(n, std::vector<double>(3));
  for (auto& r : rows) {
    for (double& x : r) x = normal(gen);
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (double& x : r) x /= len;
  }
  return rows;
}

// Each row is its cluster centre plus independent per-coordinate noise scaled by spread, then
// scaled to unit length; the centres themselves are left unnormalised.
std::vector<std::vector<double>> clustered_rows(std::size_t n, std::size_t dim, std::size_t clusters, double spread,
                                                std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  for (auto& c : centres)
    for (double& x : c) x = normal(gen);
  std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
  for (std::size_t i = 0; i < n; ++i) {
    double len = 0;
    for (std::size_t j = 0; j < dim; ++j) {
      // Row i belongs to cluster i % clusters, so with 20,000 rows and 50 clusters each centre
      // gets 400 rows, interleaved rather than in blocks.
      rows[i][j] = centres[i % clusters][j] + spread * normal(gen);
      len += rows[i][j] * rows[i][j];
    }
    // len is the squared length summed in the loop above, so its square root is taken here.
    for (double& x : rows[i]) x /= std::sqrt(len);
  }
  return rows;
}

// The reference: score every other row, keep the best k.
std::vector<AnnHit> exact_neighbors(const std::vector<double>& flat, std::size_t n, std::size_t dim, std::size_t row,
                                    std::size_t k, std::vector<double>& scores) {
  // scores[j] is read below as row j's score against the query row; the buffer comes from the
  // caller so one allocation of n serves every query.
  zelvorin::embed::linalg::dot_many({flat.data() + row * dim, dim}, flat, n, scores);
  std::vector<AnnHit> hits;
  hits.reserve(n);
  for (std::size_t j = 0; j < n; ++j)
    if (j != row) hits.emplace_back(j, scores[j]);
  // Only the first k entries end up ordered, best score first; the order among equal scores is
  // unspecified.
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(k), hits.end(),
                    [](const AnnHit& a, const AnnHit& b) { return a.second > b.second; });
  hits.resize(k);
  return hits;
}

// rows must be non-empty and all of the first row's length, since dim and the flat copy both
// assume it.
void run(const char* name, const std::vector<std::vector<double>>& rows) {
  constexpr std::size_t k = 10;
  constexpr std::size_t queries = 1000;
  const std::size_t n = rows.size();
  const std::size_t dim = rows.front().size();
  std::vector<double> flat;
  // The rows are copied back to back into one row-major buffer so row r starts at r * dim, as
  // exact_neighbors indexes it.
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());

  auto t0 = Clock::now();
  const AnnIndex index = AnnIndex::build(rows, zelvorin::embed::kDefaultAnnConfig);
  const double build_s = std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<std::size_t> probes;
  // Probes are spaced n / queries apart by integer division: 20,000 / 1,000 = 20, so rows 0, 20,
  // …, 19,980.
  for (std::size_t q = 0; q < queries; ++q) probes.push_back(q * (n / queries));

  std::vector<std::vector<AnnHit>> approx(queries), exact(queries);
  t0 = Clock::now();
  // Only the forest queries fall inside this timer; the build was timed on its own above.
  for (std::size_t q = 0; q < queries; ++q) approx[q] = index.neighbors_of(probes[q], k);
  const double forest_s = std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<double> scores(n);
  t0 = Clock::now();
  for (std::size_t q = 0; q < queries; ++q) exact[q] = exact_neighbors(flat, n, dim, probes[q], k, scores);
  const double exact_s = std::chrono::duration<double>(Clock::now() - t0).count();

  std::size_t found = 0;
  for (std::size_t q = 0; q < queries; ++q) {
    std::set<std::size_t> truth;
    for (const auto& h : exact[q]) truth.insert(h.first);
    // count is 0 or 1, so each forest hit that appears in the exact top-k adds one; a forest
    // answer shorter than k lowers recall.
    for (const auto& h : approx[q]) found += truth.count(h.first);
  }
  // Divided by every slot asked for, 1,000 × 10 = 10,000; for example 9,720 matches give 0.9720.
  const double recall = static_cast<double>(found) / static_cast<double>(queries * k);
  const double forest_us = forest_s / queries * 1e6;
  const double exact_us = exact_s / queries * 1e6;
  std::printf("%-28s n=%zu dim=%zu  build %.3f s  recall@10 %.4f  forest %.1f us/query  exact %.1f us/query  speed-up %.1fx\n",
              name, n, dim, build_s, recall, forest_us, exact_us, exact_us / forest_us);
  const zelvorin::bench::RowsFile file(rows);
  const std::vector<double> theirs = zelvorin::bench::reference_figures(
      "reference_neighbors.py", file, std::to_string(k) + " " + std::to_string(queries));
  // The code treats theirs[0] as fit seconds and theirs[1] as seconds per query; any other count
  // of figures prints the fallback line instead.
  if (theirs.size() == 2) {
    zelvorin::bench::print_ratio("build", build_s, theirs[0], "sklearn fit");
    zelvorin::bench::print_ratio("query", forest_s / queries, theirs[1], "sklearn kneighbors");
    // Their per-query time is multiplied back up by the query count so both sides compare a build
    // plus 1,000 queries.
    zelvorin::bench::print_ratio("build and the queries", build_s + forest_s, theirs[0] + theirs[1] * queries,
                                 "sklearn fit + kneighbors");
  } else {
    std::printf("  sklearn NearestNeighbors did not run\n");
  }
}

}  // namespace

int main() {
  std::printf("AnnIndex: 8 trees, leaves of at most 40, neighbors_of(row, 10) on 1000 stored rows\n");
  run("unit sphere, 3-D", sphere_rows(20000, 1));
  run("clustered unit rows, 128-D", clustered_rows(20000, 128, 50, 0.6, 2));
  return 0;
}
