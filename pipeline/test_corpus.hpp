#pragma once
// Test support: small corpora of known cluster structure and a configuration whose
// Monte-Carlo stages are quick.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "embed/random_projection.hpp"
#include "pipeline/setup/config.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline::testing {

struct Corpus {
  std::vector<std::vector<double>> embeddings;
  std::vector<std::string> labels;  // "c0", "c1", ... taking turns item by item
};

// `categories` clusters of `per_category` items in `dim` dimensions around random centres.
inline Corpus clustered(std::size_t categories, std::size_t per_category, std::size_t dim = 8,
                        std::uint64_t seed = 11) {
  SplitMix64 rng(seed);
  std::vector<std::vector<double>> centres(categories);
  for (auto& c : centres) c = embed::gaussian_vector(rng, dim);
  Corpus corpus;
  for (std::size_t i = 0; i < categories * per_category; ++i) {
    const std::size_t c = i % categories;
    std::vector<double> row = embed::gaussian_vector(rng, dim);
    for (std::size_t e = 0; e < dim; ++e) row[e] = centres[c][e] + 0.3 * row[e];
    corpus.embeddings.push_back(std::move(row));
    corpus.labels.push_back("c" + std::to_string(c));
  }
  return corpus;
}

// The corpus with every entry times 2^exponent: exact, so far as the entries stay normal.
inline Corpus scaled(Corpus corpus, int exponent) {
  for (auto& row : corpus.embeddings) {
    for (double& x : row) x = std::scalbn(x, exponent);
  }
  return corpus;
}

inline PipelineConfig quick_config() {
  PipelineConfig config;
  config.spatial.coverage_samples = 500;
  config.spatial.exclusivity_samples = 500;
  config.spatial.voronoi_samples = 500;
  return config;
}

}  // namespace zelvorin::pipeline::testing
