#include "embed/kernel_pca.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed/kernel_pca_test_corpus.hpp"
#include "embed/random_projection.hpp"
#include "support/contract.hpp"
#include "support/log_capture.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

using testing::clustered;
using testing::Embeddings;
using testing::fit_ok;

// The error a fit returned, in its debug form, or "fitted" when it succeeded.
std::string failure(const std::expected<KernelPcaProjection, ProjectionError>& r) {
  return r ? std::string("fitted") : r.error().debug();
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t e = 0; e < a.size(); ++e) sum += (a[e] - b[e]) * (a[e] - b[e]);
  return std::sqrt(sum);
}

std::vector<double> unit(const std::vector<double>& x) { return linalg::l2_normalize(x); }

TEST(KernelPca, KernelMeansMatchTheUncentredKernel) {
  const Embeddings x = clustered(30, 4, 3, 0.5, 3);
  const KernelPcaProjection p = fit_ok(x);
  double all = 0;
  for (std::size_t i = 0; i < 30; ++i) {
    double row = 0;
    for (std::size_t j = 0; j < 30; ++j) row += std::exp(-p.gamma() * std::pow(distance(unit(x[i]), unit(x[j])), 2));
    EXPECT_NEAR(p.column_means()[i], row / 30, 1e-12);
    all += row;
  }
  EXPECT_NEAR(p.grand_mean(), all / 900, 1e-12);
  EXPECT_EQ(p.gamma(), 0.5 / (p.sigma() * p.sigma()));
}

// Row sums taken exactly as the fit states them: each squared distance over the dimensions in
// order, each row's kernel values over the columns in order, both from negative zero. The fit
// computes pairs several rows at a time in panels of rows, so sizes around those groupings are
// where a pair could be skipped, repeated or mixed up; the means must match to the last bit.
TEST(KernelPca, KernelMeansAreTheRowSumsInColumnOrderAtEverySize) {
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 31u, 32u, 33u, 34u, 63u, 65u, 97u}) {
    const Embeddings x = clustered(n, 5, 3, 0.5, 100 + n);
    const KernelPcaProjection p = fit_ok(x);
    const std::vector<double>& t = p.training();
    for (std::size_t i = 0; i < n; ++i) {
      double row = -0.0;
      for (std::size_t j = 0; j < n; ++j) {
        double d2 = -0.0;
        for (std::size_t e = 0; e < 5; ++e) {
          const double diff = t[i * 5 + e] - t[j * 5 + e];
          d2 += diff * diff;
        }
        row += i == j ? 1.0 : std::exp(-p.gamma() * d2);
      }
      ASSERT_EQ(p.column_means()[i], row / static_cast<double>(n)) << "n " << n << " row " << i;
    }
  }
}

// Bits of one fit written out when the fit ran serially row by row; faster schedules must
// reproduce them exactly (the axes, their signs and eigenvalues are observable).
TEST(KernelPca, AFixedCorpusFitsToTheWrittenOutBits) {
  SplitMix64 rng(42);
  Embeddings x;
  for (int i = 0; i < 70; ++i) x.push_back(gaussian_vector(rng, 6));
  const KernelPcaProjection p = fit_ok(x);
  EXPECT_EQ(p.sigma(), 0x1.0074060fa69f8p+0);
  EXPECT_EQ(p.grand_mean(), 0x1.a125555b9f6edp-2);
  EXPECT_EQ(p.total(), 0x1.2f6d55523048cp-1);
  EXPECT_EQ(p.column_means()[0], 0x1.a056dc3267f9cp-2);
  EXPECT_EQ(p.column_means()[69], 0x1.94754f350d1c5p-2);
  const std::array<double, 3> eigenvalues{0x1.bf34fb99ece32p+2, 0x1.44a4c06674d02p+2, 0x1.21ca7393743e8p+2};
  EXPECT_EQ(p.eigenvalues(), eigenvalues);
  const double alphas[3][3] = {{0x1.3b514b7910f59p-5, -0x1.f9f81b67b819cp-5, -0x1.02f207b935b4bp-4},
                               {0x1.d78e60b6be47ep-6, -0x1.97c873dfb875dp-7, -0x1.3e3b2fdbcd292p-5},
                               {-0x1.942224f36813bp-4, -0x1.a2a1f20221de5p-5, -0x1.5ba71e06b480ap-6}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(p.alphas()[k][0], alphas[k][0]) << k;
    EXPECT_EQ(p.alphas()[k][33], alphas[k][1]) << k;
    EXPECT_EQ(p.alphas()[k][69], alphas[k][2]) << k;
  }
}

// --- bandwidth --------------------------------------------------------------------------------

TEST(KernelPcaBandwidth, MedianOfAllPairsUpToAHundredPoints) {
  const Embeddings three = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0.2}};
  std::vector<double> d3 = {distance(unit(three[0]), unit(three[1])), distance(unit(three[0]), unit(three[2])),
                            distance(unit(three[1]), unit(three[2]))};
  std::sort(d3.begin(), d3.end());
  EXPECT_EQ(fit_ok(three).sigma(), d3[1] * 0.7071067811865476);

  // Six distances: position 3, the upper of the two middle values.
  const Embeddings four = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
  std::vector<double> d4;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j) d4.push_back(distance(unit(four[i]), unit(four[j])));
  std::sort(d4.begin(), d4.end());
  ASSERT_NE(d4[2], d4[3]);
  EXPECT_EQ(fit_ok(four).sigma(), d4[3] * 0.7071067811865476);
}

// At 40 dimensions the sampled distances are measured in parallel; they must still be the
// pairs drawn in order from the seed.
TEST(KernelPcaBandwidth, SampledPairsAboveAHundredPointsFollowTheFixedSeed) {
  for (std::size_t d : {4u, 40u}) {
    const Embeddings x = clustered(137, d, 3, 0.5, 5);
    std::vector<std::vector<double>> t;
    for (const auto& row : x) t.push_back(unit(row));
    SplitMix64 rng(0xcafebabe);
    std::vector<double> samples;
    for (int s = 0; s < 5000; ++s) {
      std::uint64_t i = rng.next_u64() % 137;
      std::uint64_t j = rng.next_u64() % 137;
      if (j == i) j = (j + 1 == 137) ? 0 : j + 1;
      samples.push_back(distance(t[i], t[j]));
    }
    std::sort(samples.begin(), samples.end());
    const KernelPcaProjection a = fit_ok(x);
    EXPECT_EQ(a.sigma(), samples[2500] * 0.7071067811865476) << d;

    // The same input fits to the same bandwidth and the same components, bit for bit.
    const KernelPcaProjection b = fit_ok(x);
    EXPECT_EQ(a.sigma(), b.sigma()) << d;
    EXPECT_EQ(a.eigenvalues(), b.eigenvalues()) << d;
    EXPECT_EQ(a.alphas(), b.alphas()) << d;
  }
}

TEST(KernelPcaBandwidth, DegenerateCorporaFallBackToFixedValues) {
  EXPECT_EQ(fit_ok({{1, 2, 3}, {1, 2, 3}, {2, 4, 6}}).sigma(), 1e-8);  // every distance 0
  EXPECT_EQ(fit_ok({{1, 2, 3}}).sigma(), 1.0);                         // no pairs at all
  EXPECT_EQ(fit_ok({{1, 2, 3}, {3, 2, 1}}, 0.25).sigma(), 0.25);       // given, used as it is
}

// --- errors -----------------------------------------------------------------------------------

TEST(KernelPcaErrors, FitChecksInOrder) {
  const RadialStrategy radial = RadialStrategy::magnitude();
  EXPECT_EQ(failure(KernelPcaProjection::fit_median_sigma({}, radial)), ProjectionError::empty_input().debug());
  EXPECT_EQ(failure(KernelPcaProjection::fit_median_sigma(Embeddings{{1, 2}, {1}}, radial)),
            ProjectionError::dimension_too_low(2, 3).debug());
  EXPECT_EQ(failure(KernelPcaProjection::fit_median_sigma(Embeddings{{1, 2, 3}, {1, 2, 3}, {1, 2, 3, 4}, {1}}, radial)),
            ProjectionError::inconsistent_dimension(2, 3, 4).debug());
}

TEST(KernelPcaErrors, BandwidthIsCheckedBeforeAnythingElse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double sigma : {0.0, -0.0, -1.0, nan}) {
    auto empty = KernelPcaProjection::fit_with_sigma({}, sigma, RadialStrategy::magnitude());
    ASSERT_FALSE(empty);
    ASSERT_TRUE(empty.error().is<ProjectionError::InvalidBandwidth>());
    const double got = std::get<ProjectionError::InvalidBandwidth>(empty.error().detail()).bandwidth;
    EXPECT_TRUE(std::isnan(sigma) ? std::isnan(got) : got == sigma);
  }
  auto negative = KernelPcaProjection::fit_with_sigma({}, -1.0, RadialStrategy::magnitude());
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "kernel bandwidth \u03c3 must be positive, got -1");
}

TEST(KernelPcaErrors, BandwidthWhoseKernelFactorIsNotFiniteIsRefused) {
  // 0.5/σ² overflows for these: the kernel would hold exp(-inf·0) = NaN for coinciding rows.
  const RadialStrategy radial = RadialStrategy::magnitude();
  const Embeddings x = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (double sigma : {1e-160, 1e-200, 5e-324}) {
    EXPECT_EQ(failure(KernelPcaProjection::fit_with_sigma(x, sigma, radial)),
              ProjectionError::invalid_bandwidth(sigma).debug());
    EXPECT_EQ(failure(KernelPcaProjection::fit_with_sigma({}, sigma, radial)),
              ProjectionError::invalid_bandwidth(sigma).debug());
  }
  // The general fit takes a given bandwidth as it is, but still refuses a non-finite factor.
  EXPECT_EQ(failure(KernelPcaProjection::fit(x, 0.0, radial)), ProjectionError::invalid_bandwidth(0.0).debug());
  auto nan = KernelPcaProjection::fit(x, std::numeric_limits<double>::quiet_NaN(), radial);
  ASSERT_FALSE(nan);
  EXPECT_TRUE(nan.error().is<ProjectionError::InvalidBandwidth>());
}

TEST(KernelPcaErrors, ExtremeButFiniteKernelFactorsGiveFiniteCoordinates) {
  const Embeddings x = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 1, 1}};
  // Tiny σ: every kernel value between different rows underflows to 0. Huge or infinite σ:
  // γ is 0 and the kernel is all ones, so nothing is left after centring.
  for (double sigma : {1e-150, 1e300, std::numeric_limits<double>::infinity()}) {
    auto fitted = KernelPcaProjection::fit_with_sigma(x, sigma, RadialStrategy::magnitude());
    ASSERT_TRUE(fitted) << sigma;
    for (const auto& row : x) {
      core::ProjectedPoint p = fitted->project_rich(row);
      EXPECT_TRUE(std::isfinite(p.position.theta) && std::isfinite(p.position.phi)) << sigma;
      EXPECT_TRUE(std::isfinite(p.certainty) && std::isfinite(p.projection_magnitude)) << sigma;
    }
    EXPECT_TRUE(std::isfinite(fitted->explained_variance_ratio()));
  }
}

TEST(KernelPcaErrors, ProjectingTheWrongLengthIsAContractFailure) {
  const KernelPcaProjection p = fit_ok({{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {1, 0, 0, 0, 1}});
  const std::vector<double> short_row = {1, 2, 3, 4};
  try {
    (void)p.project(short_row);
    FAIL() << "no contract failure";
  } catch (const ContractFailure& e) {
    EXPECT_EQ(e.message(), "expected dimension 5, got 4");
  }
  EXPECT_THROW((void)p.project_rich(std::vector<double>(6, 1.0)), ContractFailure);
}

TEST(KernelPcaErrors, ImpossibleMatrixSizesAreRefusedBeforeAllocating) {
  EXPECT_EQ(kernel_pca::matrix_cells(0), 0u);
  EXPECT_EQ(kernel_pca::matrix_cells(2000), 4000000u);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // 2^32 squared wraps to 0 in 64 bits; 2^31 squared fits in size_t but not in a vector of doubles.
  for (std::size_t n : {std::size_t{1} << 32, std::size_t{1} << 31, max, max / 2 + 1}) {
    EXPECT_THROW((void)kernel_pca::matrix_cells(n), std::bad_alloc) << n;
  }
}

// --- cost warning -----------------------------------------------------------------------------

using log::CapturedLog;

TEST(KernelPcaLog, WarnsOnceFromTwoThousandEmbeddings) {
  // The warning comes before the length check, so a ragged tail ends the fit cheaply after it.
  for (std::size_t n : {1999u, 2000u}) {
    Embeddings x(n, std::vector<double>{1, 2, 3, 4});
    x.back() = {1, 2, 3};
    CapturedLog captured;
    auto fitted = KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude());
    EXPECT_EQ(failure(fitted), ProjectionError::inconsistent_dimension(n - 1, 4, 3).debug());
    if (n == 1999) {
      EXPECT_TRUE(captured.events.empty());
      continue;
    }
    ASSERT_EQ(captured.events.size(), 1u);
    const log::Event& e = captured.events[0];
    EXPECT_EQ(e.target, "zelvorin_embed::kernel_pca");
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.message,
              "KernelPcaProjection::fit: O(n\u00b2\u00b7d) cost, expect minutes-to-hours. Consider PCA or "
              "downsampling.");
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].name, "n");
    EXPECT_EQ(e.fields[0].value, "2000");
    EXPECT_EQ(e.fields[1].name, "dim");
    EXPECT_EQ(e.fields[1].value, "4");
  }
}

TEST(KernelPcaLog, ChecksBeforeTheWarningSuppressIt) {
  CapturedLog captured;
  Embeddings x(2000, std::vector<double>{1, 2});
  EXPECT_EQ(failure(KernelPcaProjection::fit_median_sigma(x, RadialStrategy::magnitude())),
            ProjectionError::dimension_too_low(2, 3).debug());
  EXPECT_EQ(failure(KernelPcaProjection::fit_with_sigma(Embeddings(2000, {1, 2, 3}), 0.0, RadialStrategy::magnitude())),
            ProjectionError::invalid_bandwidth(0.0).debug());
  EXPECT_TRUE(captured.events.empty());
}

// --- degenerate corpora and placement ---------------------------------------------------------

TEST(KernelPca, IdenticalOrSingleEmbeddingsProjectToTheStrategyRadiusAtTheOrigin) {
  for (const Embeddings& x : {Embeddings(5, {1, 2, 3}), Embeddings{{1, 2, 3}}}) {
    for (RadialStrategy radial : {RadialStrategy::magnitude(), RadialStrategy::fixed(2.5)}) {
      const KernelPcaProjection p = fit_ok(x, std::nullopt, radial);
      EXPECT_EQ(p.eigenvalues(), (std::array<double, 3>{0, 0, 0}));
      for (const auto& alpha : p.alphas()) EXPECT_THAT(alpha, ::testing::Each(0.0));
      EXPECT_EQ(p.explained_variance_ratio(), 1.0);
      const std::vector<double> probe = {3, 0, 4};
      core::ProjectedPoint rich = p.project_rich(probe);
      EXPECT_EQ(rich.position.r, radial.is_fixed() ? 2.5 : 5.0);
      EXPECT_EQ(rich.position.theta, 0.0);
      EXPECT_EQ(rich.position.phi, 0.0);
      EXPECT_EQ(rich.projection_magnitude, 0.0);
      EXPECT_EQ(rich.intensity, 5.0);
      core::ProjectedPoint same = p.project_rich(x[0]);
      EXPECT_EQ(same.certainty, 0.0);  // no distance to the training mean
    }
  }
}

TEST(KernelPca, AnEmbeddingFarFromEveryTrainingRowSeesOnlyTheMeans) {
  // With σ = 0.1 an orthogonal row has kernel e^-100 ≈ 0 with every training row.
  Embeddings x = {{1, 0.1, 0, 0}, {1, 0, 0.1, 0}, {0.1, 1, 0, 0}, {0, 1, 0.1, 0}, {0.2, 0.1, 1, 0}};
  const KernelPcaProjection p = fit_ok(x, 0.1);
  const std::vector<double> far = {0, 0, 0, 7};
  core::ProjectedPoint rich = p.project_rich(far);
  std::array<double, 3> expected{};
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < 5; ++i) expected[k] -= p.alphas()[k][i] * (p.column_means()[i] - p.grand_mean());
  }
  const double len = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
  EXPECT_NEAR(rich.projection_magnitude, len, 1e-12);
  EXPECT_NEAR(rich.certainty, std::min(len * len / (1 + p.grand_mean()), 1.0), 1e-12);
  EXPECT_EQ(rich.position.r, 7.0);
}

TEST(KernelPca, VolumetricPlacementUsesTheRawCoordinates) {
  const Embeddings x = clustered(30, 5, 3, 0.4, 9);
  KernelPcaProjection p = fit_ok(x, std::nullopt, RadialStrategy::fixed(9.0));
  EXPECT_FALSE(p.volumetric());
  p.set_volumetric(true);
  core::ProjectedPoint rich = p.project_rich(x[4]);
  EXPECT_NEAR(rich.position.r, rich.projection_magnitude, 1e-15);
  EXPECT_NEAR(p.project(x[4]).r, rich.projection_magnitude, 1e-15);

  KernelPcaProjection flat = fit_ok(Embeddings(4, {1, 1, 1}), std::nullopt, RadialStrategy::fixed(9.0));
  flat.set_volumetric(true);
  core::SphericalPoint origin = flat.project(std::vector<double>{1, 2, 3});
  EXPECT_EQ(origin.r, 0.0);
  EXPECT_EQ(origin.theta, 0.0);
  EXPECT_EQ(origin.phi, 0.0);
}

TEST(KernelPca, ScalingAnEmbeddingKeepsItsDirectionAndScalesItsRadius) {
  const Embeddings x = clustered(40, 4, 4, 0.3, 13);
  const KernelPcaProjection p = fit_ok(x);
  std::vector<double> scaled = x[3];
  for (double& v : scaled) v *= 4;
  core::ProjectedPoint a = p.project_rich(x[3]);
  core::ProjectedPoint b = p.project_rich(scaled);
  EXPECT_NEAR(a.position.theta, b.position.theta, 1e-12);
  EXPECT_NEAR(a.position.phi, b.position.phi, 1e-12);
  EXPECT_NEAR(b.position.r, 4 * a.position.r, 1e-12);
  EXPECT_NEAR(a.certainty, b.certainty, 1e-12);
}

}  // namespace
}  // namespace zelvorin::embed
