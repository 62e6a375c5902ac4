/*
 * Tests the config defaults, the order and wording of validation messages, the external names of
 * the stop reasons, and the exact JSON text of concept and report records. The validation cases
 * form a table. Each row starts from a fresh default config, applies its change and compares the
 * outcome with the expected message, so the rows that change several fields pin which check runs
 * first.
 */
#include "tuning/self_tune/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/json/record_json.hpp"

namespace zelvorin::self_tune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SelfTuneConfig, DefaultsValidate) {
  const SelfTuneConfig c;
  EXPECT_EQ(c.max_iterations, 10u);
  EXPECT_EQ(c.plateau_epsilon, 0.001);
  EXPECT_EQ(c.min_quality_to_keep, 0.3);
  EXPECT_EQ(c.min_concepts_per_category, 50u);
  EXPECT_EQ(c.bridge_genuine_boost, 1.05);
  EXPECT_EQ(c.bridge_artifact_penalty, 0.85);
  EXPECT_EQ(c.curvature_outlier_penalty, 0.9);
  EXPECT_EQ(c.curvature_z_threshold, 1.5);
  EXPECT_EQ(c.home_affinity_smoothing, 0.5);
  EXPECT_EQ(c.source_confidence_smoothing, 0.8);
  EXPECT_TRUE(c.validate().has_value());
}

// One row: `what` only labels a failure in the output, and `change` edits a default-constructed
// config.
struct ValidationCase {
  const char* what;
  void (*change)(SelfTuneConfig&);
  const char* message;  // empty: valid
};

// Each row changes only the fields it names, so the expected message is the earliest failing check
// in validate's order.
const ValidationCase kValidation[] = {
    {"home smoothing above 1", [](SelfTuneConfig& c) { c.home_affinity_smoothing = 1.5; },
     "home_affinity_smoothing must be in [0, 1], got 1.5"},
    {"source smoothing NaN", [](SelfTuneConfig& c) { c.source_confidence_smoothing = kNaN; },
     "source_confidence_smoothing must be in [0, 1], got NaN"},
    {"artifact penalty whole", [](SelfTuneConfig& c) { c.bridge_artifact_penalty = 2.0; },
     "bridge_artifact_penalty must be in [0, 1], got 2"},
    {"outlier penalty negative", [](SelfTuneConfig& c) { c.curvature_outlier_penalty = -0.25; },
     "curvature_outlier_penalty must be in [0, 1], got -0.25"},
    {"boost below 1", [](SelfTuneConfig& c) { c.bridge_genuine_boost = 0.5; },
     "bridge_genuine_boost must be >= 1.0, got 0.5"},
    {"boost infinite", [](SelfTuneConfig& c) { c.bridge_genuine_boost = kInf; },
     "bridge_genuine_boost must be >= 1.0, got inf"},
    {"epsilon infinite", [](SelfTuneConfig& c) { c.plateau_epsilon = kInf; },
     "plateau_epsilon must be finite and >= 0.0, got inf"},
    {"epsilon tiny negative, printed without exponent", [](SelfTuneConfig& c) { c.plateau_epsilon = -1e-7; },
     "plateau_epsilon must be finite and >= 0.0, got -0.0000001"},
    {"no iterations", [](SelfTuneConfig& c) { c.max_iterations = 0; }, "max_iterations must be >= 1"},
    {"the earlier check wins", [](SelfTuneConfig& c) {
       // The boost is checked before the iteration limit, so its message wins over max_iterations.
       c.max_iterations = 0;
       c.bridge_genuine_boost = 0.5;
     },
     "bridge_genuine_boost must be >= 1.0, got 0.5"},
    {"smoothing before penalties", [](SelfTuneConfig& c) {
       c.bridge_artifact_penalty = 3;
       c.source_confidence_smoothing = 4;
     },
     "source_confidence_smoothing must be in [0, 1], got 4"},
    // No quality ever reaches a NaN threshold: every category would be pruned to its floor.
    {"keep threshold NaN", [](SelfTuneConfig& c) { c.min_quality_to_keep = kNaN; },
     "min_quality_to_keep must be a number, got NaN"},
    {"keep threshold NaN after the iteration limit", [](SelfTuneConfig& c) {
       c.min_quality_to_keep = kNaN;
       c.max_iterations = 0;
     },
     "max_iterations must be >= 1"},
    {"negative zeros pass", [](SelfTuneConfig& c) {
       // -0.0 compares equal to 0.0, so each lower bound of 0 accepts it.
       c.plateau_epsilon = -0.0;
       c.home_affinity_smoothing = -0.0;
       c.curvature_outlier_penalty = -0.0;
     },
     ""},
    {"bounds pass", [](SelfTuneConfig& c) {
       c.home_affinity_smoothing = 1;
       c.bridge_artifact_penalty = 0;
       c.bridge_genuine_boost = 1;
       c.plateau_epsilon = 0;
       c.max_iterations = 1;
     },
     ""},
    {"unchecked fields take anything", [](SelfTuneConfig& c) {
       // validate checks min_quality_to_keep only for NaN and never checks these other two fields,
       // so -inf and NaN get through here.
       c.min_concepts_per_category = 0;
       c.min_quality_to_keep = -kInf;
       c.curvature_z_threshold = kNaN;
     },
     ""},
};

// gtest streams the message only when the check fails, so valid.error() is read only when there is
// an error. ASSERT_FALSE ends the whole test at the first row that validates when it should not,
// before error() is read.
TEST(SelfTuneConfig, ValidationMessagesInOrder) {
  for (const ValidationCase& k : kValidation) {
    SelfTuneConfig c;
    k.change(c);
    const auto valid = c.validate();
    if (std::string(k.message).empty()) {
      EXPECT_TRUE(valid.has_value()) << k.what << ": " << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value()) << k.what;
      EXPECT_EQ(valid.error(), k.message) << k.what;
    }
  }
}

TEST(SelfTuneRecords, StopReasonNames) {
  // The names come from the variants list in records.hpp, in enum order.
  EXPECT_EQ(record::variant_name(StopReason::Plateau), "plateau");
  EXPECT_EQ(record::variant_name(StopReason::MaxIterations), "max_iterations");
  EXPECT_EQ(record::variant_name(StopReason::PruneFloorHit), "prune_floor_hit");
}

TEST(SelfTuneRecords, ConceptJsonFormRoundTripsAndKeepsTheFieldOrder) {
  // Brace order follows the field order: quality 0.25, axis_coherence 0.5, bridge_degree 255 (the
  // top of uint8_t), source_confidence 0.75, home_affinity 1.0, and no openalex_id.
  ConceptRecord c{"a", "cat", {{3, 0.5}, {200, -1.0}}, 0.25, 0.5, 255, 0.75, 1.0, std::string("src"), std::nullopt};
  const std::string text = json::to_json(c);
  // Keys appear in the declared order, each feature is a two-element array, whole doubles carry
  // .0, and an empty optional is written as null rather than left out.
  EXPECT_EQ(text,
            "{\"label\":\"a\",\"category\":\"cat\",\"features\":[[3,0.5],[200,-1.0]],\"quality\":0.25,"
            "\"axis_coherence\":0.5,\"bridge_degree\":255,\"source_confidence\":0.75,\"home_affinity\":1.0,"
            "\"source\":\"src\",\"openalex_id\":null}");
  auto back = json::from_json<ConceptRecord>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
}

TEST(SelfTuneRecords, ConceptReaderRefusesABridgeDegreeAbove255AndNamesTheFirstMissingField) {
  // 256 does not fit bridge_degree's uint8_t, so the reader must refuse it rather than store a
  // wrapped value.
  EXPECT_FALSE(json::from_json<ConceptRecord>(
                   R"({"label":"a","category":"c","features":[],"quality":0,"axis_coherence":0,)"
                   R"("bridge_degree":256,"source_confidence":0,"home_affinity":0})")
                   .has_value());
  // Several required fields are absent here; the error must name label, the first one declared.
  auto missing = json::from_json<ConceptRecord>(R"({"category":"c","features":[]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("missing field `label`"), std::string::npos);
}

TEST(SelfTuneRecords, ReportJsonForm) {
  SelfTuneReport r;
  // Aggregate order: iteration 0, 5 concepts, composite 0.5, the five breakdown values, 1 pruned,
  // mean 0.25, delta -0.125.
  r.iterations.push_back({0, 5, 0.5, {0.1, 0.2, 0.3, 0.4, 0.5}, 1, 0.25, -0.125});
  r.stopped_reason = StopReason::MaxIterations;
  // The breakdown keeps its own field order, and a report with no final composite writes
  // final_composite as null.
  EXPECT_EQ(json::to_json(r),
            "{\"iterations\":[{\"iteration\":0,\"n_concepts\":5,\"composite_score\":0.5,\"breakdown\":"
            "{\"evr\":0.1,\"bridge_coherence\":0.2,\"curvature_health\":0.3,\"category_balance\":0.4,"
            "\"composite\":0.5},\"n_pruned\":1,\"mean_quality\":0.25,\"mean_quality_delta\":-0.125}],"
            "\"stopped_reason\":\"max_iterations\",\"final_composite\":null}");
}

}  // namespace
}  // namespace zelvorin::self_tune
