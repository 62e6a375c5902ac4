#pragma once
// Small seeded corpora for the neighbour-graph and layout tests.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zelvorin::embed::testing {

// Rows scattered around `clusters` random centres; row i belongs to cluster i % clusters.
inline std::vector<std::vector<double>> clustered_rows(std::size_t n, std::size_t dim, std::size_t clusters,
                                                       double spread, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  for (auto& c : centres)
    for (double& x : c) x = normal(gen);
  std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < dim; ++j) rows[i][j] = centres[i % clusters][j] + spread * normal(gen);
  return rows;
}

}  // namespace zelvorin::embed::testing
