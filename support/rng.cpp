/*
 * Steps the SplitMix64 counter, mixes it, and derives the float and index draws from that one
 * 64-bit value.
 */
#include "support/rng.hpp"

#include "support/contract.hpp"

namespace zelvorin {

std::uint64_t SplitMix64::next_u64() {
  // Unsigned addition wraps modulo 2^64, so the step is defined for any seed.
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales by 2^-53, so the result stays below 1.
double SplitMix64::next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::uint64_t SplitMix64::next_index(std::uint64_t n) {
  require(n > 0, "index range must not be empty");
  return next_u64() % n;
}

}  // namespace zelvorin
