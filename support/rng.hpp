#pragma once
// The system's one seeded generator. Every user owns its generator and draws advance it in call
// order, so a seed fixes every result built on it.

#include <cstdint>

namespace zelvorin {

// SplitMix64: a 64-bit counter stepped by the golden-ratio increment, then mixed.
struct SplitMix64 {
  std::uint64_t state = 0;

  explicit SplitMix64(std::uint64_t seed) : state(seed) {}

  std::uint64_t next_u64();
  // A float in [0, 1) with 53 random bits.
  double next_f64();
  // An index in [0, n): next_u64 modulo n. n must be positive.
  std::uint64_t next_index(std::uint64_t n);
};

}  // namespace zelvorin
