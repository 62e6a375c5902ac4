/*
 * Checks that Lcg64's first draw comes from the state after one advance, that skip(n) matches n
 * draws, and that embeddings are fixed by their seed. Empty feature lists expose the bare noise.
 * The other tests add that noise back to predict each element exactly, showing that weights
 * replace rather than add, that axes past the end change nothing, and that NaN and infinities pass
 * through unchanged.
 */
#include "core/synthetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zelvorin::core {
namespace {

// The noise an empty feature list receives, element by element.
std::vector<double> noise(std::uint64_t seed) { return synthetic_embedding({}, seed); }

TEST(Lcg64, FirstDrawComesFromTheFirstAdvance) {
  Lcg64 rng(0);
  double u = rng.next_f64();
  // From seed 0, one advance leaves exactly the increment as the state.
  EXPECT_EQ(rng.state(), 1442695040888963407ULL);
  EXPECT_EQ(u, static_cast<double>(1442695040888963407ULL >> 33) * 0x1p-31);
  for (int i = 0; i < 1000; ++i) {
    double v = rng.next_f64();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

TEST(Lcg64, SkipLandsWhereTheDrawsWould) {
  // Covers zero, single steps, odd counts, a power of two and a power of two plus one, which
  // exercises each branch of the squaring loop.
  for (std::uint64_t draws : {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 65537u}) {
    Lcg64 drawn(0x123456789abcdef0ULL), skipped(0x123456789abcdef0ULL);
    for (std::uint64_t k = 0; k < draws; ++k) (void)drawn.next_f64();
    skipped.skip(draws);
    EXPECT_EQ(skipped.state(), drawn.state()) << draws << " draws";
    EXPECT_EQ(skipped.next_f64(), drawn.next_f64()) << draws << " draws";
  }
}

TEST(SyntheticEmbedding, EmptyFeaturesGiveReproducibleBoundedNoise) {
  std::vector<double> a = noise(0xDEADBEEF);
  ASSERT_EQ(a.size(), 128u);
  EXPECT_EQ(a, noise(0xDEADBEEF));
  // A seed one apart gives different noise.
  EXPECT_NE(a, noise(0xDEADBEF0));
  for (double v : a) {
    EXPECT_GE(v, -0.02);
    EXPECT_LT(v, 0.02);
  }
  double u0 = static_cast<double>(1442695040888963407ULL >> 33) * 0x1p-31;
  // The noise for element 0 is (u0 − 0.5)·0.04, where u0 is the first draw from seed 0.
  EXPECT_EQ(noise(0)[0], (u0 - 0.5) * 0.04);
}

TEST(SyntheticEmbedding, FeaturesAreAssignedNotAccumulated) {
  const std::uint64_t seed = 7;
  std::vector<double> base = noise(seed);
  std::vector<SyntheticFeature> features{{5, 1.0}, {5, 2.0}, {127, -3.0}, {128, 9.0}, {1000, 9.0}};
  std::vector<double> out = synthetic_embedding(features, seed);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 5) {
      EXPECT_EQ(out[i], 2.0 + base[i]);
    } else if (i == 127) {
      EXPECT_EQ(out[i], -3.0 + base[i]);
    } else {
      EXPECT_EQ(out[i], base[i]) << i;  // axes past the end change nothing
    }
  }
}

TEST(SyntheticEmbedding, NonFiniteWeightsAreKept) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<SyntheticFeature> features{{0, std::nan("")}, {1, inf}, {2, -inf}, {3, -4.5}};
  std::vector<double> out = synthetic_embedding(features, 1);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], inf);
  EXPECT_EQ(out[2], -inf);
  EXPECT_EQ(out[3], -4.5 + noise(1)[3]);
}

}  // namespace
}  // namespace zelvorin::core
