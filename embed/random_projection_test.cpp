/*
 * Tests the Gaussian sampler and RandomProjection. It checks that each value costs two generator
 * draws and matches the cosine formula exactly, and that a large sample has mean near 0 and
 * variance near 1. It checks that the axes depend only on the seed and come out in order, and that
 * impossible dimensions throw. Finally it covers how project handles scaling, the zero embedding
 * and a wrong length.
 */
#include "embed/random_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <numeric>
#include <vector>

#include "core/coords.hpp"
#include "support/contract.hpp"

namespace zelvorin::embed {
namespace {

// The state step per draw as this test checks it: after six draws from seed 123, the state must be
// 123 + 6 × kGamma in wrapping 64-bit arithmetic.
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

// All three axes, end to end.
std::vector<double> axes_of(const RandomProjection& p) {
  std::vector<double> out;
  // Both spans view the same stored buffer, so begin and end from separate axis(k) calls delimit
  // one range.
  for (std::size_t k = 0; k < 3; ++k) out.insert(out.end(), p.axis(k).begin(), p.axis(k).end());
  return out;
}

TEST(GaussianVector, TakesTwoDrawsPerValue) {
  SplitMix64 rng(123);
  // Zero values take no draws, so the state stays at the seed.
  EXPECT_TRUE(gaussian_vector(rng, 0).empty());
  EXPECT_EQ(rng.state, 123u);

  SplitMix64 twin(123);
  std::vector<double> g = gaussian_vector(rng, 3);
  // Three values at two draws each advance the state six steps.
  EXPECT_EQ(rng.state, 123u + 6 * kGamma);
  for (double value : g) {
    double u1 = twin.next_f64();
    double u2 = twin.next_f64();
    // The twin generator replays the same draws, so each value must match exactly; the literal has
    // to equal core::kTwoPi for that.
    EXPECT_EQ(value, std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
  }
}

TEST(GaussianVector, IsStandardNormal) {
  SplitMix64 rng(42);
  // With 200000 samples the standard error of the mean is about 0.0022 and that of the variance
  // about 0.0032, both well inside the 0.01 tolerance.
  std::vector<double> g = gaussian_vector(rng, 200000);
  double mean = std::accumulate(g.begin(), g.end(), 0.0) / g.size();
  double var = 0;
  for (double x : g) var += (x - mean) * (x - mean);
  var /= g.size();
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(var, 1.0, 0.01);
}

TEST(RandomProjection, AxesComeFromTheSeedInOrder) {
  RandomProjection a = RandomProjection::create(5, RadialStrategy::magnitude(), 42);
  // Same seed, different strategies: the radial strategy must not change the axes.
  RandomProjection b = RandomProjection::create(5, RadialStrategy::fixed(1), 42);
  EXPECT_EQ(axes_of(a), axes_of(b));
  EXPECT_EQ(a.dimensionality(), 5u);
  SplitMix64 rng(42);
  for (std::size_t k = 0; k < 3; ++k) {
    // Axis k must equal the kth batch of five draws from a fresh generator with the same seed.
    EXPECT_EQ(std::vector<double>(a.axis(k).begin(), a.axis(k).end()), gaussian_vector(rng, 5)) << k;
  }
  EXPECT_NE(axes_of(RandomProjection::create(5, RadialStrategy::magnitude(), 0)), axes_of(a));
  // Only axes 0 to 2 exist; 3 is a contract failure.
  EXPECT_THROW((void)a.axis(3), ContractFailure);
}

TEST(RandomProjection, DimensionsBeyondMemoryThrowInsteadOfWrapping) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  // 3 × dim wraps to 2 values here, which the draws would overrun.
  for (std::size_t dim : {max, max / 3 + 1, std::size_t{1} << 62, std::size_t{1} << 59}) {
    // The test expects each of these to exceed axes.max_size() / 3, so create throws
    // std::length_error before resizing.
    EXPECT_THROW((void)RandomProjection::create(dim, RadialStrategy::magnitude(), 42), std::length_error) << dim;
  }
}

TEST(RandomProjection, DimensionsTheSystemCannotHoldThrowBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a request this large instead of refusing it";
#else
  // 3 × 2^57 values take 3 EiB: addressable, never allocatable.
  EXPECT_THROW((void)RandomProjection::create(std::size_t{1} << 57, RadialStrategy::magnitude(), 42), std::bad_alloc);
#endif
}

TEST(RandomProjection, NeedsThreeDimensions) {
  // 3 is the smallest dimension create accepts.
  EXPECT_NO_THROW(RandomProjection::create(3, RadialStrategy::magnitude(), 0));
  try {
    RandomProjection::create(2, RadialStrategy::magnitude(), 42);
    FAIL() << "no contract failure";
  } catch (const ContractFailure& f) {
    EXPECT_EQ(f.message(), "embedding dimension must be >= 3");
  }
}

TEST(RandomProjection, ProjectsTheUnitEmbedding) {
  RandomProjection p = RandomProjection::create(4, RadialStrategy::magnitude(), 42);
  std::vector<double> x{1, -2, 0.5, 3};
  core::SphericalPoint base = p.project(x);

  double norm = linalg::l2_norm(x);
  std::array<double, 3> c{};
  for (int k = 0; k < 3; ++k) {
    // Recomputes the projection by hand: each axis dotted with the unit embedding.
    for (int i = 0; i < 4; ++i) c[k] += p.axis(k)[i] * (x[i] / norm);
  }
  core::SphericalPoint expected = coords::cartesian_to_spherical({c[0], c[1], c[2]});
  // Under Magnitude the radius is the raw norm, sqrt(1 + 4 + 0.25 + 9) = sqrt(14.25), about 3.775.
  EXPECT_DOUBLE_EQ(base.r, norm);
  EXPECT_DOUBLE_EQ(base.theta, expected.theta);
  EXPECT_DOUBLE_EQ(base.phi, expected.phi);

  // Scaling moves the radius only.
  std::vector<double> scaled{10, -20, 5, 30};
  core::SphericalPoint s = p.project(scaled);
  // Ten times the embedding has ten times the norm and the same unit vector, so only the radius
  // moves.
  EXPECT_DOUBLE_EQ(s.r, 10 * norm);
  EXPECT_DOUBLE_EQ(s.theta, base.theta);
  EXPECT_DOUBLE_EQ(s.phi, base.phi);

  RandomProjection fixed = RandomProjection::create(4, RadialStrategy::fixed(2.5), 42);
  // The fixed strategy ignores the norm, giving 2.5 regardless of the embedding's size.
  EXPECT_EQ(fixed.project(scaled).r, 2.5);
}

TEST(RandomProjection, ZeroEmbeddingUsesTheFirstAxisAndRadiusZero) {
  RandomProjection p = RandomProjection::create(3, RadialStrategy::magnitude(), 9);
  core::SphericalPoint z = p.project(std::vector<double>{0, 0, 0});
  core::SphericalPoint e0 = p.project(std::vector<double>{1, 0, 0});
  // The zero embedding has norm 0 and therefore radius 0; the test expects its angles to equal
  // those of (1, 0, 0).
  EXPECT_EQ(z.r, 0.0);
  EXPECT_EQ(z.theta, e0.theta);
  EXPECT_EQ(z.phi, e0.phi);
}

TEST(RandomProjection, WrongLengthIsAContractFailure) {
  RandomProjection p = RandomProjection::create(3, RadialStrategy::magnitude(), 42);
  try {
    p.project(std::vector<double>{1, 2, 3, 4});
    FAIL() << "no contract failure";
  } catch (const ContractFailure& f) {
    // The message names the fitted length 3 before the given 4.
    EXPECT_EQ(f.message(), "expected dimension 3, got 4");
  }
}

}  // namespace
}  // namespace zelvorin::embed
