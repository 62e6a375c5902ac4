/*
 * Tests the corpus-quality scorer and its helpers. It covers weight validation, with its
 * first-fault ordering and overflowing sums, and JSON reading of weights. It also covers the
 * constructor's contract failure, entropy balance, curvature health on hand-placed centroids, and
 * the composite on small clustered pipelines. Scoring tests compare each stored number against the
 * helper that produces it rather than against fixed values. The exceptions are values the corpus
 * itself fixes, such as a balance of 1 for equal-sized labels.
 */
#include "tuning/quality/corpus_quality.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"
#include "support/json/record_json.hpp"

namespace zelvorin::corpus_quality {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A failed build throws the error's message, so the test using it stops there.
Pipeline build(std::size_t categories, std::size_t per_category, std::uint64_t seed = 11) {
  const auto corpus = pipeline::testing::clustered(categories, per_category, 8, seed);
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, pipeline::testing::quick_config());
  if (!built) throw std::runtime_error(built.error().message());
  return std::move(*built);
}

TEST(CorpusQualityWeights, ValidateReportsTheFirstFaultInFieldOrder) {
  struct Case {
    CorpusQualityWeights weights;
    std::expected<double, std::string> result;
  };
  // {} checks the defaults sum to 1. {NaN, -1, …} reports the NaN, because each weight is checked
  // fully before the next. {0.3, -0.25, NaN, …} reports the negative weight, because it comes
  // earlier. {1e308, 1e308, -1, 0} reports -1 even though the running sum is already inf, because
  // the sum is tested only after the loop. 0x1p1023 + 0x1p1022 is still below the largest double,
  // so it passes. -0.0 weights count as zero.
  const Case cases[] = {
      {{}, 1.0},
      {{3, 0, 0, 0}, 3.0},
      {{-0.0, 0, 0, 0.5}, 0.5},
      {{-1, 0.3, 0.2, 0.2}, std::unexpected("negative weight: -1")},
      {{0.3, -0.25, kNaN, 0.2}, std::unexpected("negative weight: -0.25")},
      {{kNaN, -1, 0.2, 0.2}, std::unexpected("non-finite weight: NaN")},
      {{0.3, 0.3, kInf, 0.2}, std::unexpected("non-finite weight: inf")},
      {{0.3, 0.3, 0.2, -kInf}, std::unexpected("non-finite weight: -inf")},
      {{0, 0, 0, 0}, std::unexpected("all weights are zero")},
      {{-0.0, -0.0, 0, 0}, std::unexpected("all weights are zero")},
      // Each weight finite, their sum not.
      {{1e308, 1e308, 0, 0}, std::unexpected("non-finite weight sum: inf")},
      {{0, 1e308, 0.2, 1e308}, std::unexpected("non-finite weight sum: inf")},
      {{1e308, 1e308, -1, 0}, std::unexpected("negative weight: -1")},
      {{0x1p1023, 0x1p1022, 0, 0}, 0x1.8p1023},
  };
  // EXPECT_EQ on std::expected compares the sums when both hold values, and the messages when both
  // hold errors.
  for (const Case& c : cases) EXPECT_EQ(c.weights.validate(), c.result);
}

TEST(CorpusQualityWeights, MissingKeysKeepTheirDefaults) {
  // The unknown key "other" is ignored, and absent keys keep their defaults.
  auto read = json::from_json<CorpusQualityWeights>(R"({"w_evr":1,"other":"x"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (CorpusQualityWeights{1, 0.30, 0.20, 0.20}));
  // Reading does not validate, so a negative weight parses and only validate rejects it.
  auto negative = json::from_json<CorpusQualityWeights>(R"({"w_evr":-1})");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->validate(), std::unexpected(std::string("negative weight: -1")));
  EXPECT_EQ(json::from_json<CorpusQualityWeights>("{}"), CorpusQualityWeights{});
  // A repeated key is a read error rather than last-wins.
  auto twice = json::from_json<CorpusQualityWeights>(R"({"w_bridge":1,"w_bridge":2})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().message.find("duplicate field `w_bridge`"), std::string::npos);
}

TEST(CorpusQuality, InvalidWeightsAreABrokenContract) {
  try {
    // All-zero weights fail validation, so the constructor must throw before the FAIL line is
    // reached.
    CorpusQuality scorer(CorpusQualityWeights{0, 0, 0, 0});
    FAIL() << "constructed";
  } catch (const ContractFailure& failure) {
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(failure.message().rfind("CorpusQualityWeights::validate failed", 0), 0u) << failure.message();
    EXPECT_NE(failure.message().find("all weights are zero"), std::string::npos);
  }
}

TEST(CategoryBalance, IsTheNormalisedEntropyOfTheLabelCounts) {
  // Builds count copies of each name, grouped in the order given.
  const auto labels = [](std::initializer_list<std::pair<const char*, std::size_t>> counts) {
    std::vector<std::string> out;
    for (const auto& [name, count] : counts) out.insert(out.end(), count, name);
    return out;
  };
  // Both the empty and the single-label input hit the under-two-labels return.
  EXPECT_EQ(category_balance({}), 0.0);
  EXPECT_EQ(category_balance(labels({{"a", 7}})), 0.0);
  // Two halves give p = 0.5 and log2 = -1 exactly, so equality is exact.
  EXPECT_EQ(category_balance(labels({{"a", 50}, {"b", 50}})), 1.0);
  // -(0.9·log2 0.9 + 0.1·log2 0.1) ≈ 0.1368 + 0.3322 = 0.469 bits, divided by log2 2 = 1.
  EXPECT_NEAR(category_balance(labels({{"a", 90}, {"b", 10}})), 0.469, 5e-4);
  // log2 3 over log2 3 is only near 1 after rounding, hence DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(category_balance(labels({{"a", 4}, {"b", 4}, {"c", 4}})), 1.0);
  // Interleaved labels count the same as grouped ones.
  EXPECT_EQ(category_balance(std::vector<std::string>{"a", "b", "a", "a"}),
            category_balance(labels({{"a", 3}, {"b", 1}})));
}

// Sets only each category's name c0, c1, … and its centroid; every other field keeps its default.
pipeline::CategoryLayer layer_with_centroids(std::vector<core::SphericalPoint> centroids) {
  pipeline::CategoryLayer layer;
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    pipeline::CategorySummary summary;
    summary.name = "c" + std::to_string(i);
    summary.centroid = centroids[i];
    layer.categories.push_back(summary);
  }
  return layer;
}

TEST(CurvatureHealth, PenalisesCategoriesWhoseCurvatureStandsOut) {
  const double half_pi = std::numbers::pi / 2;
  // Below three categories nothing is measured.
  EXPECT_EQ(curvature_health(layer_with_centroids({{1, 0, 0.3}, {1, 2, 1.0}})), 1.0);
  // Mirror-symmetric kite: A and B share one mean excess, C and D another, so every z-score is
  // ±1 and the health is 0.
  const auto kite = layer_with_centroids({{1, half_pi - 0.4, 0.5},
                                          {1, half_pi + 0.4, 0.5},
                                          {1, half_pi - 1.0, 1.8},
                                          {1, half_pi + 1.0, 1.8}});
  // NEAR, because the z-scores reach ±1 only up to rounding.
  EXPECT_NEAR(curvature_health(kite), 0.0, 1e-9);
}

TEST(CorpusQuality, EvaluateWeighsTheFourPartsByTheirShareOfTheSum) {
  // Four categories of eight items each.
  const Pipeline p = build(4, 8);
  const CorpusQualityWeights weights{0.5, 0.25, 1.0, 0.25};  // sum 2
  const CorpusQuality scorer(weights);
  const auto breakdown = scorer.evaluate(p);
  ASSERT_EQ(breakdown.components.size(), 4u);
  const char* names[] = {"evr", "bridge_coherence", "curvature_health", "category_balance"};
  const double shares[] = {0.25, 0.125, 0.5, 0.125};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(breakdown.components[i].name, names[i]);
    // Exact equality holds because 0.5/2, 0.25/2 and 1/2 are exact in binary.
    EXPECT_EQ(breakdown.components[i].weight, shares[i]);
  }
  const auto stored = scorer.last_breakdown();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->evr, std::clamp(p.explained_variance_ratio(), 0.0, 1.0));
  // Checked against the metric class, so the scorer and BridgeCoherence must read the same
  // bridges.
  EXPECT_EQ(stored->bridge_coherence, quality_metric::BridgeCoherence().score(p));
  EXPECT_EQ(stored->curvature_health, curvature_health(p.layer()));
  EXPECT_EQ(stored->category_balance, 1.0);  // 4 labels of 8 items each
  EXPECT_EQ(stored->composite, breakdown.score);
  const double values[] = {stored->evr, stored->bridge_coherence, stored->curvature_health, stored->category_balance};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(breakdown.components[i].value, values[i]);
  // The raw weights over their sum of 2, consistent with the shares checked above.
  EXPECT_DOUBLE_EQ(breakdown.score,
                   (0.5 * values[0] + 0.25 * values[1] + 1.0 * values[2] + 0.25 * values[3]) / 2.0);
}

TEST(CorpusQuality, DefaultWeightsGiveEightTenthsWithoutBalance) {
  // One label: balance 0; a single category has no bridges and no curvature, so with an evr of
  // 1 the composite is 0.3 + 0.3 + 0.2.
  const Pipeline p = build(1, 6);
  const CorpusQuality scorer{CorpusQualityWeights{}};
  const auto breakdown = scorer.evaluate(p);
  const double evr = std::clamp(p.explained_variance_ratio(), 0.0, 1.0);
  // Components come in the order evr, bridge_coherence, curvature_health, category_balance.
  EXPECT_EQ(breakdown.components[1].value, 1.0);
  EXPECT_EQ(breakdown.components[2].value, 1.0);
  EXPECT_EQ(breakdown.components[3].value, 0.0);
  EXPECT_DOUBLE_EQ(breakdown.score, (0.3 * evr + 0.3 + 0.2) / 1.0);
  // The EVR depends on the projection, so the exact 0.8 is checked only when the EVR comes out as
  // 1.
  if (evr == 1.0) {
    EXPECT_DOUBLE_EQ(breakdown.score, 0.8);
  }
}

TEST(CorpusQuality, SingleWeightMakesTheCompositeThatPart) {
  const Pipeline p = build(2, 8);
  // Only w_evr is nonzero, so its share is 3/3 = 1 and every other share is 0/3.
  const CorpusQuality scorer{CorpusQualityWeights{3, 0, 0, 0}};
  const auto breakdown = scorer.evaluate(p);
  EXPECT_DOUBLE_EQ(breakdown.score, std::clamp(p.explained_variance_ratio(), 0.0, 1.0));
  std::vector<double> weights;
  for (const auto& c : breakdown.components) weights.push_back(c.weight);
  EXPECT_EQ(weights, (std::vector<double>{1, 0, 0, 0}));
  // Two categories: no curvature analysis.
  EXPECT_EQ(breakdown.components[2].value, 1.0);
}

TEST(CorpusQuality, LastBreakdownHoldsTheLatestScoring) {
  const Pipeline first = build(3, 6, 1);
  const Pipeline second = build(2, 9, 2);
  const CorpusQuality scorer{CorpusQualityWeights{}};
  // Nothing is stored before the first scoring.
  EXPECT_FALSE(scorer.last_breakdown().has_value());
  scorer.evaluate(first);
  const double score = scorer.score(second);  // `score` stores too
  const auto stored = scorer.last_breakdown();
  ASSERT_TRUE(stored.has_value());
  // The stored numbers are the second pipeline's; they replaced the first pipeline's.
  EXPECT_EQ(stored->composite, score);
  // Two labels of nine items each give a balance of 1.
  EXPECT_EQ(stored->category_balance, 1.0);
  EXPECT_EQ(stored->evr, std::clamp(second.explained_variance_ratio(), 0.0, 1.0));
  EXPECT_EQ(scorer.last_breakdown(), stored);  // reading does not clear it
}

TEST(CorpusQuality, BreakdownReturnsThisEvaluationsNumbers) {
  const Pipeline first = build(3, 6, 1);
  const Pipeline second = build(2, 9, 2);
  const CorpusQuality scorer{CorpusQualityWeights{}};
  // Returned by value, so own keeps the first pipeline's numbers through later scorings.
  const CorpusQualityBreakdown own = scorer.breakdown(first);
  EXPECT_EQ(scorer.last_breakdown(), own);  // stored as evaluate stores it
  const QualityBreakdown evaluated = scorer.evaluate(first);
  EXPECT_EQ(evaluated.score, own.composite);
  // Another evaluation replaces the stored numbers, not the ones already returned.
  EXPECT_NE(scorer.breakdown(second), own);
  // Scoring the first pipeline again reproduces own exactly.
  EXPECT_EQ(own, scorer.breakdown(first));
}

}  // namespace
}  // namespace zelvorin::corpus_quality
