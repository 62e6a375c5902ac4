#pragma once
// Deterministic dense embeddings from sparse feature lists, so runs that embed concepts
// themselves are reproducible without an outside embedding model.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zelvorin::core {

// 64-bit linear congruential generator. Each draw advances the state first, then scales its
// top 31 bits into [0, 1); the seed itself is never a draw. The Monte-Carlo samplers share it.
class Lcg64 {
 public:
  explicit Lcg64(std::uint64_t seed) : state_(seed) {}

  double next_f64() {
    state_ = state_ * kMultiplier + kIncrement;
    return static_cast<double>(state_ >> 33) * 4.656612873077393e-10;  // 2^-31
  }

  std::uint64_t state() const { return state_; }

  // Advances as `draws` draws would, in O(log draws): the advance x -> a x + c composed with
  // itself by squaring, so a sampler can start a stretch of its stream anywhere.
  void skip(std::uint64_t draws) {
    std::uint64_t a = kMultiplier, c = kIncrement;
    for (; draws != 0; draws >>= 1) {
      if ((draws & 1) != 0) state_ = a * state_ + c;
      c = a * c + c;
      a *= a;
    }
  }

 private:
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;

  std::uint64_t state_;
};

inline constexpr std::size_t kSyntheticDimension = 128;

// One sparse feature: an axis and the weight it carries.
using SyntheticFeature = std::pair<std::size_t, double>;

// 128 values: each feature's weight assigned to its axis (a later pair for the same axis
// wins, axes of 128 and beyond are ignored), plus noise (u - 0.5) * 0.04 per element drawn
// from Lcg64(seed), so every call with one seed adds the same noise.
std::vector<double> synthetic_embedding(std::span<const SyntheticFeature> features, std::uint64_t seed);

}  // namespace zelvorin::core
