#include "embed/laplacian.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed/laplacian_test_corpus.hpp"
#include "embed/random_projection.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

using testing::Embeddings;
using testing::fit_ok;
using testing::Sets;
using testing::topical;
using testing::with_active;

// The error a fit returned, in its debug form, or "fitted" when it succeeded.
std::string failure(const std::expected<LaplacianEigenmap, ProjectionError>& r) {
  return r ? std::string("fitted") : r.error().debug();
}

// --- active dimensions and similarity -----------------------------------------------------------

TEST(LaplacianActiveDims, StrictlyAboveTheThresholdInAbsoluteValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x = {0.05, -0.05, 0.0500001, -0.2, 0.0, nan, 3.0};
  EXPECT_THAT(laplacian::active_dims(x, 0.05), ::testing::ElementsAre(2, 3, 6));
  // A negative threshold makes every dimension active except NaN ones; a NaN threshold none.
  EXPECT_THAT(laplacian::active_dims(x, -1.0), ::testing::ElementsAre(0, 1, 2, 3, 4, 6));
  EXPECT_THAT(laplacian::active_dims(x, nan), ::testing::IsEmpty());
  EXPECT_THAT(laplacian::active_dims(std::vector<double>{}, 0.05), ::testing::IsEmpty());
}

TEST(LaplacianJaccard, OverlapOverUnion) {
  struct Case {
    std::vector<std::size_t> a, b;
    double expected;
  };
  const std::vector<Case> cases = {
      {{1, 4, 9}, {1, 4, 9}, 1.0},    // identical
      {{0, 1}, {2, 3}, 0.0},          // disjoint
      {{}, {}, 0.0},                  // both empty
      {{}, {3}, 0.0},                 // one empty
      {{0, 1, 2}, {1, 2, 3}, 0.5},    // 2 shared of 4
      {{5}, {1, 3, 5, 7}, 0.25},      // subset
      {{0, 2, 4, 6}, {1, 2, 3, 4}, 2.0 / 6.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(laplacian::jaccard(c.a, c.b), c.expected);
    EXPECT_EQ(laplacian::jaccard(c.b, c.a), c.expected);
  }
  const Sets training = {{1, 4, 9}, {0, 1}, {}};
  EXPECT_THAT(laplacian::jaccard_similarities(std::vector<std::size_t>{1, 4}, training),
              ::testing::ElementsAre(2.0 / 3.0, 1.0 / 3.0, 0.0));
}

TEST(LaplacianJaccard, SimilaritiesToEveryTrainingSetAgreeWithThePairwiseMerge) {
  // Random ascending sets over up to 200 dimensions, empty ones and sets reaching past the
  // query's largest dimension included.
  SplitMix64 rng(5);
  auto random_set = [&](std::size_t span, double density) {
    std::vector<std::size_t> set;
    for (std::size_t d = 0; d < span; ++d) {
      if (rng.next_f64() < density) set.push_back(d);
    }
    return set;
  };
  Sets training;
  for (std::size_t i = 0; i < 60; ++i) training.push_back(random_set(1 + i * 3, i % 9 == 0 ? 0.0 : 0.3));
  for (const std::size_t span : {0u, 1u, 63u, 64u, 65u, 200u}) {
    const std::vector<std::size_t> query = random_set(span, 0.4);
    const std::vector<double> got = laplacian::jaccard_similarities(query, training);
    ASSERT_EQ(got.size(), training.size());
    for (std::size_t i = 0; i < training.size(); ++i) {
      EXPECT_EQ(got[i], laplacian::jaccard(query, training[i])) << span << " " << i;
    }
  }
}

// --- fit errors and settings --------------------------------------------------------------------

TEST(LaplacianFit, NeedsFourEmbeddingsAndANonEmptyFirstOne) {
  const RadialStrategy radial = RadialStrategy::magnitude();
  EXPECT_EQ(failure(LaplacianEigenmap::fit({}, 15, 0.05, radial)), ProjectionError::too_few_embeddings(0, 4).debug());
  EXPECT_EQ(failure(LaplacianEigenmap::fit(Embeddings(3, {1, 0}), 15, 0.05, radial)),
            ProjectionError::too_few_embeddings(3, 4).debug());
  EXPECT_EQ(failure(LaplacianEigenmap::fit(Embeddings{{}, {1}, {1}, {1}}, 15, 0.05, radial)),
            ProjectionError::dimension_too_low(0, 1).debug());
  // Too few beats an empty first embedding.
  EXPECT_EQ(failure(LaplacianEigenmap::fit(Embeddings{{}, {1}}, 15, 0.05, radial)),
            ProjectionError::too_few_embeddings(2, 4).debug());

  // Four fit; lengths after the first are not compared, each item's set is over its own length.
  const LaplacianEigenmap ragged = fit_ok({{1, 0}, {1, 1, 1}, {0, 1, 0, 0, 1}, {1}});
  EXPECT_EQ(ragged.dimensionality(), 2u);
  EXPECT_THAT(ragged.active_sets(),
              ::testing::ElementsAre(::testing::ElementsAre(0), ::testing::ElementsAre(0, 1, 2),
                                     ::testing::ElementsAre(1, 4), ::testing::ElementsAre(0)));
}

TEST(LaplacianFit, NeighbourCountIsClampedToOneAndNMinusOne) {
  const Embeddings x = topical(12, 3, 6, 3, 21);
  const LaplacianEigenmap zero = fit_ok(x, 0);
  const LaplacianEigenmap one = fit_ok(x, 1);
  EXPECT_EQ(zero.degrees(), one.degrees());
  EXPECT_EQ(zero.eigenvalues(), one.eigenvalues());
  EXPECT_EQ(zero.eigenvectors(), one.eigenvectors());

  const LaplacianEigenmap all = fit_ok(x, 11);
  const LaplacianEigenmap huge = fit_ok(x, std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(all.degrees(), huge.degrees());
  EXPECT_EQ(all.eigenvectors(), huge.eigenvectors());
  EXPECT_NE(one.degrees(), all.degrees());
}

TEST(LaplacianFit, AmongEqualSimilaritiesTheHigherIndicesAreKept) {
  // Item 0 shares one dimension with each of the twins 1..8 (similarity 1/3 with every one of
  // them); each twin's best neighbour is its partner (similarity 1). With k = 1, item 0 keeps
  // only the highest index among its tied candidates, item 8.
  const std::size_t d = 40;
  Embeddings x = {with_active(d, {0})};
  for (std::size_t item = 1; item <= 8; ++item) {
    const std::size_t pair = (item + 1) / 2;
    x.push_back(with_active(d, {0, 10 + pair, 20 + pair}));
  }
  const LaplacianEigenmap fitted = fit_ok(x, 1);
  std::vector<double> expected(9, 1.0);
  expected[0] = 1.0 / 3.0;
  expected[8] = 1.0 + 1.0 / 3.0;
  EXPECT_EQ(fitted.degrees(), expected);

  // With k = 2 each twin keeps item 0 as its second best, so every tie is linked.
  const LaplacianEigenmap two = fit_ok(x, 2);
  EXPECT_DOUBLE_EQ(two.degrees()[0], 8.0 / 3.0);
}

// The eigen-solver written out over a dense affinity: start vectors from one generator at
// 0xc0ffeecafe00, deflation against the trivial vector and the pairs found so far, the
// Rayleigh quotient, the 1e-10 agreement test and the 400-step limit, then a stable sort by
// eigenvalue. The degrees are taken from the fit, whose summation order is its own.
struct ReferencePairs {
  std::vector<double> values;
  std::vector<std::vector<double>> vectors;
};

ReferencePairs reference_solver(const Sets& sets, std::size_t k, const std::vector<double>& degrees) {
  const std::size_t n = sets.size();
  std::vector<std::vector<double>> w(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) ranked.emplace_back(laplacian::jaccard(sets[i], sets[j]), j);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t r = 0; r < std::min(k, ranked.size()) && ranked[r].first > 0; ++r) {
      w[i][ranked[r].second] = w[ranked[r].second][i] = ranked[r].first;
    }
  }
  std::vector<std::vector<double>> s(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      s[i][j] = s[j][i] = w[i][j] * (1 / std::sqrt(degrees[i])) * (1 / std::sqrt(degrees[j]));
    }
  }
  const auto times = [&](const std::vector<double>& v) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      double acc = -0.0;
      for (std::size_t j = 0; j < n; ++j) acc += s[i][j] * v[j];
      out[i] = acc;
    }
    return out;
  };
  const auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
    double acc = -0.0;
    for (std::size_t i = 0; i < a.size(); ++i) acc += a[i] * b[i];
    return acc;
  };
  double total = 0;
  for (double d : degrees) total += d;
  std::vector<double> u0(n);
  for (std::size_t i = 0; i < n; ++i) u0[i] = std::sqrt(degrees[i]) / std::sqrt(total);

  SplitMix64 rng(0xc0ffeecafe00);
  ReferencePairs found;
  const auto deflate = [&](std::vector<double>& v) {
    std::vector<const std::vector<double>*> basis{&u0};
    for (const auto& f : found.vectors) basis.push_back(&f);
    for (const auto* u : basis) {
      const double c = dot(v, *u);
      for (std::size_t i = 0; i < n; ++i) v[i] = v[i] - c * (*u)[i];
    }
  };
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<double> v = gaussian_vector(rng, n);
    deflate(v);
    const double start = std::sqrt(dot(v, v));
    if (start > 2.220446049250313e-16) {
      for (double& x : v) x /= start;
    }
    double lambda = 0;
    for (int it = 0; it < 400; ++it) {
      std::vector<double> w2 = times(v);
      deflate(w2);
      const double len = std::sqrt(dot(w2, w2));
      if (len > 2.220446049250313e-16) {
        for (double& x : w2) x /= len;
      }
      if (len < 2.220446049250313e-16) break;
      lambda = dot(w2, times(w2));
      const double c = std::abs(dot(w2, v));
      v = w2;
      if (std::max(1 - c, 0.0) < 1e-10) break;
    }
    found.values.push_back(lambda);
    found.vectors.push_back(v);
  }
  std::vector<std::size_t> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return found.values[a] > found.values[b]; });
  ReferencePairs sorted;
  for (std::size_t i : order) {
    sorted.values.push_back(found.values[i]);
    sorted.vectors.push_back(found.vectors[i]);
  }
  return sorted;
}

TEST(LaplacianFit, SolverFollowsTheSeededPowerIteration) {
  struct Case {
    Embeddings x;
    std::size_t k;
  };
  // The last corpus is large enough for the neighbour search to run on the thread pool.
  for (const Case& c : {Case{topical(40, 2, 10, 4, 1, 0.5), 8}, Case{topical(80, 5, 12, 5, 9), 6},
                        Case{topical(25, 3, 6, 2, 4, 0.6), 3}, Case{topical(500, 6, 40, 6, 23), 10}}) {
    const LaplacianEigenmap fitted = fit_ok(c.x, c.k);
    const ReferencePairs want = reference_solver(fitted.active_sets(), c.k, fitted.degrees());
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_EQ(fitted.eigenvalues()[a], want.values[a]) << a;
      EXPECT_EQ(fitted.eigenvectors()[a], want.vectors[a]) << a;
    }
  }
}

TEST(LaplacianFit, RefittingRepeatsExactly) {
  const Embeddings x = topical(70, 4, 10, 4, 17);
  const LaplacianEigenmap a = fit_ok(x, 5);
  const LaplacianEigenmap b = fit_ok(x, 5);
  EXPECT_EQ(a.degrees(), b.degrees());
  EXPECT_EQ(a.eigenvalues(), b.eigenvalues());
  EXPECT_EQ(a.eigenvectors(), b.eigenvectors());
  const std::vector<double> probe = x[3];
  const core::ProjectedPoint pa = a.project_rich(probe);
  const core::ProjectedPoint pb = b.project_rich(probe);
  EXPECT_EQ(pa.position.theta, pb.position.theta);
  EXPECT_EQ(pa.position.phi, pb.position.phi);
}

// --- out-of-sample placement --------------------------------------------------------------------

TEST(LaplacianProject, NothingSharedPlacesAtTheStrategyRadiusWithZeroCertainty) {
  const Embeddings x = topical(20, 2, 8, 3, 3);
  for (RadialStrategy radial : {RadialStrategy::magnitude(), RadialStrategy::fixed(2.5)}) {
    const LaplacianEigenmap fitted = fit_ok(x, 4, 0.05, radial);
    // Dimensions past every training length share nothing: b = 0.001, every coordinate 0.
    std::vector<double> alien(40, 0.0);
    alien[30] = 3;
    alien[35] = 4;
    EXPECT_EQ(fitted.out_of_sample_coordinates(alien), (std::array<double, 3>{0, 0, 0}));
    const core::ProjectedPoint rich = fitted.project_rich(alien);
    EXPECT_EQ(rich.position.r, radial.is_fixed() ? 2.5 : 5.0);
    EXPECT_EQ(rich.position.theta, 0.0);
    EXPECT_EQ(rich.position.phi, 0.0);
    EXPECT_EQ(rich.certainty, 0.0);
    EXPECT_EQ(rich.intensity, 5.0);
    EXPECT_EQ(rich.projection_magnitude, 0.0);
  }
}

TEST(LaplacianProject, ExtensionWeighsEachTrainingItemBySimilarityAndDegree) {
  // A query whose active set equals that of exactly one training item j and shares nothing
  // with the rest has s = e_j and b = 1, so coordinate k is v_k[j] / sqrt(d_j) / λ_k. Item 7
  // gets a private dimension to be that item.
  const Embeddings x = topical(30, 3, 8, 3, 29);
  const std::size_t d = x[0].size();
  Embeddings extended = x;
  for (auto& row : extended) row.resize(d + 5, 0.0);
  extended[7] = with_active(d + 5, {d + 2});
  const LaplacianEigenmap lonely = fit_ok(extended, 4);
  const std::vector<double> probe = with_active(d + 5, {d + 2});
  const std::array<double, 3> c = lonely.out_of_sample_coordinates(probe);
  for (std::size_t k = 0; k < 3; ++k) {
    const double expected = lonely.eigenvectors()[k][7] / std::sqrt(lonely.degrees()[7]) / lonely.eigenvalues()[k];
    EXPECT_NEAR(c[k], expected, 1e-12 * std::abs(expected) + 1e-300);
  }
  const core::ProjectedPoint rich = lonely.project_rich(probe);
  const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  EXPECT_NEAR(rich.projection_magnitude, len, 1e-12 * len);
  EXPECT_NEAR(rich.certainty, std::tanh(len), 1e-12);
  EXPECT_EQ(rich.position.r, 1.0);
}

TEST(LaplacianProject, ExtensionSumsOverEveryTrainingItemInOrder) {
  const Embeddings x = topical(30, 3, 8, 3, 41, 0.6);
  const LaplacianEigenmap fitted = fit_ok(x, 4);
  for (std::size_t probe_row : {0u, 11u, 29u}) {
    std::vector<double> probe = x[probe_row];
    probe[(probe_row * 7) % probe.size()] = 0.9;  // a slightly different active set
    const auto active = laplacian::active_dims(probe, fitted.active_threshold());
    double total = 0;
    std::vector<double> s;
    for (const auto& set : fitted.active_sets()) {
      s.push_back(laplacian::jaccard(active, set));
      total += s.back();
    }
    const double b = std::sqrt(std::max(total, 1e-6));
    const std::array<double, 3> got = fitted.out_of_sample_coordinates(probe);
    for (std::size_t k = 0; k < 3; ++k) {
      double sum = -0.0;
      for (std::size_t i = 0; i < s.size(); ++i) {
        sum += ((1 / b) * s[i]) / std::sqrt(fitted.degrees()[i]) * fitted.eigenvectors()[k][i];
      }
      const double want = std::abs(fitted.eigenvalues()[k]) < 1e-10 ? 0.0 : sum / fitted.eigenvalues()[k];
      EXPECT_EQ(got[k], want) << probe_row << " " << k;
    }
  }
}

TEST(LaplacianProject, AnyEmbeddingLengthIsAccepted) {
  const LaplacianEigenmap fitted = fit_ok(topical(16, 2, 5, 3, 1), 3);
  EXPECT_NO_THROW((void)fitted.project(std::vector<double>{}));
  EXPECT_NO_THROW((void)fitted.project(std::vector<double>(3, 1.0)));
  EXPECT_NO_THROW((void)fitted.project_rich(std::vector<double>(500, 1.0)));
}

}  // namespace
}  // namespace zelvorin::embed
