#pragma once
// How the auto-tuner walks a search space: the whole grid, random draws, or random warm-up
// draws followed by proposals that favour the values of the best-scoring trials.

#include <cstdint>
#include <optional>
#include <variant>

namespace zelvorin::tuner {

struct GridSearch {};

struct RandomSearch {
  std::optional<std::uint64_t> time_limit;  // whole seconds
  std::uint64_t budget = 0;
  std::uint64_t seed = 0;
};

struct BayesianSearch {
  std::optional<std::uint64_t> time_limit;  // whole seconds
  std::uint64_t budget = 0;
  std::uint64_t warmup = 0;
  double gamma = 0;
  std::uint64_t seed = 0;
};

using SearchStrategy = std::variant<GridSearch, RandomSearch, BayesianSearch>;

}  // namespace zelvorin::tuner
