#pragma once
// The labelled corpus the pipeline benchmarks build on: category centres along a chain of
// random directions (each shares one with the next, so neighbouring categories overlap and
// bridge), members scattered around theirs, categories taking turns item by item.

#include <cstddef>
#include <string>
#include <vector>

#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace zelvorin::bench {

struct Corpus {
  std::vector<std::string> labels;  // "category-<c>"
  std::vector<std::vector<double>> rows;
};

inline Corpus chained_corpus(SplitMix64& rng, std::size_t items, std::size_t categories, std::size_t dim) {
  std::vector<std::vector<double>> directions(categories + 1);
  for (auto& d : directions) d = embed::gaussian_vector(rng, dim);
  std::vector<std::vector<double>> centres(categories, std::vector<double>(dim));
  for (std::size_t c = 0; c < categories; ++c) {
    for (std::size_t e = 0; e < dim; ++e) centres[c][e] = directions[c][e] + directions[c + 1][e];
  }
  Corpus corpus{std::vector<std::string>(items), std::vector<std::vector<double>>(items)};
  for (std::size_t i = 0; i < items; ++i) {
    const std::size_t c = i % categories;
    corpus.labels[i] = "category-" + std::to_string(c);
    corpus.rows[i] = embed::gaussian_vector(rng, dim);
    for (std::size_t e = 0; e < dim; ++e) corpus.rows[i][e] = centres[c][e] + 0.8 * corpus.rows[i][e];
  }
  return corpus;
}

}  // namespace zelvorin::bench
