#include "tuning/meta/meta_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zelvorin::meta_model {
namespace {

using corpus_features::CorpusFeatures;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// A profile that differs from the others only in category_size_entropy (used as it is).
CorpusFeatures at(double x) {
  CorpusFeatures f{100, 5, 64, 20.0, x, 0.5, 0.5, 0.01, 0.6, 0.2, 3.0};
  return f;
}

// Record `tag` is recognised by its configuration's min_category_size.
MetaTrainingRecord record(std::size_t tag, double x, double score = 0.5, std::string metric = "m",
                          std::optional<double> lift = std::nullopt) {
  MetaTrainingRecord r;
  r.corpus_id = "c" + std::to_string(tag);
  r.features = at(x);
  r.best_config.min_category_size = tag;
  r.best_score = score;
  r.score_lift = lift;
  r.metric_name = std::move(metric);
  r.strategy = "grid";
  r.timestamp = "0";
  return r;
}

template <class Model>
std::size_t predicted(const Model& model, const CorpusFeatures& query) {
  auto config = model.predict(query);
  EXPECT_TRUE(config) << config.error();
  return config ? config->min_category_size : 0;
}

std::vector<std::size_t> kept_tags(const TrainingState& state) {
  std::vector<std::size_t> tags;
  for (const auto& r : state.records) tags.push_back(r.best_config.min_category_size);
  return tags;
}

TEST(FeatureVector, LogsOfCountsThenValuesAsTheyAre) {
  const CorpusFeatures f{99, 3, 7, 2.5, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1e300};
  const FeatureVector v = feature_vector(f);
  const FeatureVector expected = {std::log1p(99.0), std::log1p(3.0), std::log1p(7.0), std::log1p(2.5), 0.1, 0.2,
                                  0.3, 0.4, 0.5, 0.6};
  EXPECT_EQ(v, expected);
  for (double members : {-3.0, kNaN, -kInf}) {
    CorpusFeatures g = f;
    g.mean_members_per_category = members;
    EXPECT_EQ(feature_vector(g)[3], 0.0) << members;
  }
  // ln(1 + x) keeps its digits where 1 + x would lose them.
  CorpusFeatures tiny = f;
  tiny.mean_members_per_category = 1e-20;
  EXPECT_EQ(feature_vector(tiny)[3], 1e-20);
}

TEST(FitRecords, KeepsTheDominantMetric) {
  struct Case {
    std::vector<std::string> metrics;
    std::vector<std::size_t> kept;
  } cases[] = {
      {{"a", "b", "a", "b", "a"}, {0, 2, 4}},
      {{"a", "a", "b", "b"}, {2, 3}},
      {{"b", "b", "a", "a"}, {0, 1}},
      {{"a", "ab"}, {1}},                  // a proper prefix is the smaller
      {{"\xc3\xa9", "z"}, {0}},            // bytes compare unsigned
      {{"B", "a", "a", "B"}, {1, 2}},      // case-sensitive, "a" > "B"
      {{"only", "only", "only"}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<MetaTrainingRecord> records;
    for (std::size_t i = 0; i < c.metrics.size(); ++i) records.push_back(record(i, double(i), 0.5, c.metrics[i]));
    NearestNeighborMetaModel model;
    model.fit(records);
    EXPECT_EQ(kept_tags(model.state()), c.kept) << c.metrics.front() << "/" << c.metrics.back();
  }
}

TEST(FitRecords, MeansAndSampleDeviations) {
  TrainingState state;
  fit_records(state, std::vector{record(0, 1.0), record(1, 2.0), record(2, 6.0)});
  EXPECT_EQ(state.feature_means[4], 3.0);
  EXPECT_EQ(state.feature_stds[4], std::sqrt(7.0));  // (4 + 1 + 9) / (3 - 1)
  // Constant features whose mean is exact. (The floor is absolute: three copies of ln 6 average to
  // a value one rounding off, whose spread, 2.7e-16, is above it.)
  for (std::size_t j : {5, 6}) EXPECT_EQ(state.feature_stds[j], 0.0) << j;

  // One record: every feature ignored. A NaN or infinity among the records: that feature ignored.
  fit_records(state, std::vector{record(0, 1.0)});
  EXPECT_EQ(state.feature_stds, FeatureVector{});
  for (double odd : {kNaN, kInf}) {
    fit_records(state, std::vector{record(0, 1.0), record(1, odd), record(2, 3.0)});
    EXPECT_EQ(state.feature_stds[4], 0.0) << odd;
  }
  // Spread at the rounding level counts as none.
  fit_records(state, std::vector{record(0, 0.0), record(1, 3e-16)});  // std 2.1e-16
  EXPECT_EQ(state.feature_stds[4], 0.0);
  fit_records(state, std::vector{record(0, 0.0), record(1, 4e-16)});  // std 2.8e-16
  EXPECT_GT(state.feature_stds[4], 2.220446049250313e-16);

  // No records: back to the new state.
  fit_records(state, {});
  EXPECT_TRUE(state.records.empty());
  EXPECT_EQ(state.feature_means, FeatureVector{});
  EXPECT_EQ(state.feature_stds, TrainingState::filled(1.0));
}

TEST(FitRecords, DistancesAreStandardisedAndIgnoreTheSeparationRatio) {
  TrainingState state;
  fit_records(state, std::vector{record(0, 0.0), record(1, 2.0)});  // mean 1, std sqrt 2
  CorpusFeatures query = at(1.0);
  query.category_separation_ratio = -1e300;
  query.n_items = 5;  // constant among the records: ignored
  const std::vector<double> d = distances(state, query);
  EXPECT_EQ(d, (std::vector<double>{1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0)}));
}

TEST(NearestNeighborMetaModel, NearestWinsAndTiesGoToTheEarliest) {
  NearestNeighborMetaModel model;
  model.fit(std::vector{record(1, 0.0), record(2, 1.0), record(3, 1.0), record(4, 5.0)});
  struct Case {
    double query;
    std::size_t tag;
  } cases[] = {{-9.0, 1}, {0.4, 1}, {0.6, 2}, {1.0, 2}, {2.9, 2}, {3.1, 4}, {kInf, 1}, {kNaN, 1}};
  for (const Case& c : cases) EXPECT_EQ(predicted(model, at(c.query)), c.tag) << c.query;
  EXPECT_EQ(model.name(), "nearest_neighbor");
}

TEST(NearestNeighborMetaModel, OneRecordAnswersEveryQuery) {
  NearestNeighborMetaModel model;
  model.fit(std::vector{record(7, 3.0)});
  for (double q : {-1.0, 3.0, 1e9, kNaN}) EXPECT_EQ(predicted(model, at(q)), 7u) << q;
}

TEST(MetaModels, PredictBeforeFitFailsWithTheModelsMessage) {
  NearestNeighborMetaModel nearest;
  DistanceWeightedMetaModel weighted;
  const std::string nearest_text =
      "NearestNeighborMetaModel::predict called before fit(); call .fit(records) with at least one record first";
  const std::string weighted_text =
      "DistanceWeightedMetaModel::predict called before fit(); call .fit(records) with at least one record first";
  for (int round = 0; round < 2; ++round) {
    auto a = nearest.predict(at(0.0));
    auto b = weighted.predict(at(0.0));
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error(), nearest_text);
    EXPECT_EQ(b.error(), weighted_text);
    // Fitted, then fitted with nothing: unfitted again.
    nearest.fit(std::vector{record(1, 0.0)});
    weighted.fit(std::vector{record(1, 0.0)});
    ASSERT_TRUE(nearest.predict(at(0.0)));
    nearest.fit({});
    weighted.fit({});
  }
}

TEST(DistanceWeightedMetaModel, GreatestQualityOverDistance) {
  // Two records at standardised distance sqrt(2) apart; the query sits on one of them.
  struct Case {
    double score_far, score_near;
    std::optional<double> lift_far, lift_near;
    double epsilon;
    std::size_t tag;
  } cases[] = {
      {0.9, 0.5, {}, {}, 0.1, 2},        // 0.9 / (0.1 + 1.41) < 0.5 / 0.1
      {0.9, 0.1, {}, {}, 10.0, 1},       // a large epsilon lets quality decide
      {0.9, 0.5, {}, 0.01, 0.1, 1},      // the lift replaces the score
      {0.1, 0.5, 0.9, {}, 10.0, 1},
      {0.9, kNaN, {}, {}, 0.1, 1},       // a record without a finite quality is passed over
      {0.9, 0.5, {}, kInf, 0.1, 1},
      {0.9, 0.5, {}, kNaN, 0.1, 1},
      {kNaN, kNaN, {}, {}, 0.1, 1},      // nothing left: the first kept record
      {-0.9, -0.5, {}, {}, 0.1, 1},      // negative weights: the one nearest zero
      {-0.9, 0.0, {}, {}, 0.1, 2},       // zero ranks above a negative
      {0.0, -0.0, {}, {}, 0.1, 1},       // +0 above -0
      {-0.0, 0.0, {}, {}, 0.1, 2},
      {0.2, 0.5, {}, {}, 0.0, 2},        // epsilon raised to 1e-12: the near weight stays finite
      {0.2, 0.5, {}, {}, kNaN, 2},
      {0.2, 0.5, {}, {}, -3.0, 2},
      {0.2, 0.5, {}, {}, kInf, 1},       // every weight 0: the first
      {0.5, 0.5, {}, {}, 1e300, 1},      // equal weights keep record order
  };
  for (const Case& c : cases) {
    DistanceWeightedMetaModel model(c.epsilon);
    model.fit(std::vector{record(1, 0.0, c.score_far, "m", c.lift_far), record(2, 1.0, c.score_near, "m", c.lift_near)});
    EXPECT_EQ(predicted(model, at(1.0)), c.tag)
        << c.score_far << " " << c.score_near << " " << c.epsilon;
  }
  EXPECT_EQ(DistanceWeightedMetaModel().name(), "distance_weighted");
}

TEST(DistanceWeightedMetaModel, EpsilonIsRaisedToItsFloor) {
  struct Case {
    double given, kept;
  } cases[] = {{0.1, 0.1}, {0.0, 1e-12}, {-1.0, 1e-12}, {kNaN, 1e-12}, {-kInf, 1e-12}, {kInf, kInf}, {1e-13, 1e-12}};
  for (const Case& c : cases) EXPECT_EQ(DistanceWeightedMetaModel(c.given).epsilon(), c.kept) << c.given;
  EXPECT_EQ(DistanceWeightedMetaModel().epsilon(), 0.1);
}

TEST(DistanceWeightedMetaModel, NaNQueryLeavesNoWeightAndFallsBackToTheFirst) {
  DistanceWeightedMetaModel model;
  model.fit(std::vector{record(1, 0.0, 0.1), record(2, 1.0, 0.9)});
  EXPECT_EQ(predicted(model, at(kNaN)), 1u);
  EXPECT_EQ(predicted(model, at(1.0)), 2u);
}

TEST(MetaModels, FitCopiesAndReplacesTheRecords) {
  std::vector<MetaTrainingRecord> records{record(1, 0.0), record(2, 1.0)};
  NearestNeighborMetaModel model;
  model.fit(records);
  records[0].best_config.min_category_size = 99;
  EXPECT_EQ(predicted(model, at(0.0)), 1u);
  model.fit(std::vector{record(3, 0.0, 0.5, "x")});
  EXPECT_EQ(kept_tags(model.state()), std::vector<std::size_t>{3});
}

}  // namespace
}  // namespace zelvorin::meta_model
