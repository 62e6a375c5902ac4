/*
 * Pins down the JSON form of PipelineConfig: the exact default text, reading from an object, a
 * positional array or a mix of both, partial input, the spellings a kind accepts, exact refusal
 * messages, number limits, the nesting limit and standalone sub-record readers. Every read goes
 * through read_text, which parses one configuration and then demands that only whitespace follows,
 * so the refusal table can test trailing text as well as bad values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "pipeline/setup/config.hpp"
#include "support/json/record_json.hpp"

namespace zelvorin::pipeline {
namespace {

// The compact default form: keys in declaration order, no spaces, the whole-valued double 0.0 kept
// with its decimal point while integer fields have none, and the seed written in decimal.
constexpr const char* kDefaultText =
    R"({"projection_kind":"Pca","inner_sphere":{"min_size":20,"min_evr_improvement":0.1,)"
    R"("kernel_pca_min_size":80,"min_kernel_improvement":0.05},"bridges":{"threshold_base":0.5,)"
    R"("threshold_evr_penalty":0.4,"overlap_artifact_territorial":0.3,"balanced_affinity_quantile":0.25,)"
    R"("min_evr_for_classification":0.2},"routing":{"num_domain_groups":5,"group_routing_alpha":0.8,)"
    R"("low_evr_threshold":0.35},"laplacian":{"k_neighbors":15,"active_threshold":0.05},)"
    R"("umap":{"n_neighbors":15,"n_epochs":200,"category_weight":1.5,"min_dist":0.1,)"
    R"("warm_start_anchor":0.0,"seed":2712847316},"spatial":{"coverage_samples":100000,)"
    R"("exclusivity_samples":30000,"voronoi_samples":100000},"min_category_size":1})";

// Puts a member before the configuration so the test sees write_json emit the separating comma
// itself; the result is {"corpus_id":"c","best_config":...}.
std::string member_text(const PipelineConfig& config) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("corpus_id");
  out.string("c");
  PipelineConfig::write_json(out, "best_config", config);
  out.end_object();
  return text;
}

std::expected<PipelineConfig, json::Error> read_text(std::string_view text) {
  json::Reader in(text);
  auto config = json::read<PipelineConfig>(in);
  // finish is asked for only after a successful read, so a parse failure keeps its own message
  // rather than a trailing-text one.
  if (config) {
    if (auto end = in.finish(); !end) return std::unexpected(end.error());
  }
  return config;
}

TEST(PipelineConfigJson, DefaultConfigurationWritesTheKnownText) {
  EXPECT_EQ(member_text(PipelineConfig{}), std::string(R"({"corpus_id":"c","best_config":)") + kDefaultText + "}");
}

TEST(PipelineConfigJson, DefaultTextEmptyObjectAndEmptyArrayReadAsDefault) {
  // The last text shows that unknown members are skipped whatever their value and are not checked
  // for duplicates, unlike known fields.
  for (const char* text : {kDefaultText, "{}", "[]", " \n[ ] ", R"({"note":[1,{"a":null}],"note":2})"}) {
    auto config = read_text(text);
    ASSERT_TRUE(config.has_value()) << text << ": " << config.error().text();
    EXPECT_EQ(*config, PipelineConfig{}) << text;
  }
}

PipelineConfig unusual() {
  PipelineConfig c;
  c.projection_kind = ProjectionKind::LaplacianEigenmap;
  c.inner_sphere = {0, -0.0, 18446744073709551615ull, 1e-7};
  c.bridges = {1.5, -2.5e-7, 1e16, 0.1 + 0.2, 5e-324};
  c.routing = {7, 1.7976931348623157e308, 1.0 / 3.0};
  c.laplacian = {1, 123456789.125};
  c.umap = {30, 0, 3.0, 0.25, -1.0, 18446744073709551615ull};
  c.spatial = {0, 1, 2};
  c.min_category_size = 3;
  return c;
}

TEST(PipelineConfigJson, RoundTripsThroughBothFormsAndBothStyles) {
  for (const PipelineConfig& config : {PipelineConfig{}, unusual()}) {
    auto compact = read_text(json::to_json(config));
    ASSERT_TRUE(compact.has_value()) << compact.error().text();
    EXPECT_EQ(*compact, config);
    auto pretty = read_text(json::to_json(config, json::Style::Pretty));
    ASSERT_TRUE(pretty.has_value());
    EXPECT_EQ(*pretty, config);
  }
  // A positional top level may mix forms per sub-record: bridges is an object here and the rest
  // are arrays, and whole numbers such as 3 read into double fields as 3.0.
  const std::string positional =
      R"(["LaplacianEigenmap",[0,-0.0,18446744073709551615,1e-7],)"
      R"({"threshold_base":1.5,"threshold_evr_penalty":-2.5e-7,"overlap_artifact_territorial":1e16,)"
      R"("balanced_affinity_quantile":0.30000000000000004,"min_evr_for_classification":5e-324},)"
      R"([7,1.7976931348623157e308,0.3333333333333333],[1,123456789.125],)"
      R"([30,0,3,0.25,-1,18446744073709551615],[0,1,2],3])";
  auto config = read_text(positional);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(*config, unusual());
  // -0.0 == 0.0 under IEEE equality, so the comparison above cannot see the sign; this checks it
  // separately.
  EXPECT_TRUE(std::signbit(config->inner_sphere.min_evr_improvement));
}

TEST(PipelineConfigJson, PartialInputKeepsTheOtherDefaults) {
  // A one-element array sets only the first field, projection_kind; the other seven keep their
  // defaults.
  auto kind_only = read_text(R"(["KernelPca"])");
  ASSERT_TRUE(kind_only.has_value());
  PipelineConfig expected;
  expected.projection_kind = ProjectionKind::KernelPca;
  EXPECT_EQ(*kind_only, expected);

  // Keys match byte for byte: "Projection_Kind" and "projection_kind " with its trailing space are
  // unknown and skipped, so their values are never checked as kinds.
  auto seed = read_text(R"({"umap":{"seed":7},"Projection_Kind":"UmapSphere","projection_kind ":1})");
  ASSERT_TRUE(seed.has_value());
  expected = PipelineConfig{};
  expected.umap.seed = 7;
  EXPECT_EQ(*seed, expected);

  auto unknown_top = read_text(R"({"min_dist":null})");  // names no field at the top: skipped
  ASSERT_TRUE(unknown_top.has_value());
  EXPECT_EQ(*unknown_top, PipelineConfig{});
  // Inside an object a sub-record may still be positional: [20,300] sets n_neighbors and n_epochs
  // and leaves min_dist and the later fields at their defaults.
  auto sub_array = read_text(R"({"umap":[20,300]})");
  ASSERT_TRUE(sub_array.has_value());
  EXPECT_EQ(sub_array->umap.n_epochs, 300u);
  EXPECT_EQ(sub_array->umap.min_dist, 0.1);
}

TEST(PipelineConfigJson, KindForms) {
  struct Case {
    const char* text;
    ProjectionKind kind;
  };
  for (const Case& c : {Case{R"({"projection_kind":{"UmapSphere":null}})", ProjectionKind::UmapSphere},
                        Case{R"({"projection_kind":{ "Pca" : null }})", ProjectionKind::Pca},
                        Case{R"({"projection_kind":"Kernel\u0050ca"})", ProjectionKind::KernelPca},
                        Case{R"({"projection_kind":"LaplacianEigenmap"})", ProjectionKind::LaplacianEigenmap}}) {
    auto config = read_text(c.text);
    ASSERT_TRUE(config.has_value()) << c.text << ": " << config.error().text();
    EXPECT_EQ(config->projection_kind, c.kind) << c.text;
  }
}

// Writing turns NaN and negative infinity into null, and reading refuses null for a number, so
// such a configuration does not round-trip.
TEST(PipelineConfigJson, NonFiniteFloatsAreWrittenAsNullWhichDoesNotReadBack) {
  PipelineConfig config;
  config.umap.min_dist = std::nan("");
  config.bridges.threshold_base = -std::numeric_limits<double>::infinity();
  const std::string text = json::to_json(config);
  EXPECT_NE(text.find(R"("threshold_base":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("min_dist":null)"), std::string::npos);
  auto back = read_text(text);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message, "invalid type: null, expected a number");
}

struct FaultCase {
  const char* text;
  const char* message;
};

// Lets gtest show a failing case by its input text.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PipelineConfigJsonFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PipelineConfigJsonFault, Refused) {
  auto config = read_text(GetParam().text);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, GetParam().message);
}

// Among the refusals: an array with a ninth element, or inner_sphere with a fifth, reports
// trailing characters; 2^64 no longer fits an integer and is reported as a floating point value;
// -1 is an invalid value while 2.0 is an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Table, PipelineConfigJsonFault,
    ::testing::Values(
        FaultCase{"", "end of input while parsing a value"},
        FaultCase{"null", "invalid type: null, expected struct PipelineConfig"},
        FaultCase{"\"Pca\"", "invalid type: string \"Pca\", expected struct PipelineConfig"},
        FaultCase{R"(["Pca",{},{},{},{},{},{},1,2])", "trailing characters"},
        FaultCase{R"({"inner_sphere":[1,0.5,2,0.5,9]})", "trailing characters"},
        FaultCase{R"({"projection_kind":{"UmapSphere":1}})", "invalid type: integer `1`, expected unit value"},
        FaultCase{R"({"projection_kind":"umap_sphere"})",
                  "unknown variant `umap_sphere`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`"},
        FaultCase{R"({"projection_kind":"pca"})",
                  "unknown variant `pca`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`"},
        FaultCase{R"({"projection_kind":{}})", "expected a variant of ProjectionKind, found an empty map"},
        FaultCase{R"({"projection_kind":{"Pca":null,"KernelPca":null}})",
                  "expected a single variant of ProjectionKind, found a second member"},
        FaultCase{R"({"projection_kind":null})", "invalid type: null, expected enum ProjectionKind"},
        FaultCase{R"({"projection_kind":["Pca"]})", "invalid type: sequence, expected enum ProjectionKind"},
        FaultCase{R"({"projection_kind":"Pca","projection_kind":"Pca"})", "duplicate field `projection_kind`"},
        FaultCase{R"({"umap":{"seed":1,"seed":2}})", "duplicate field `seed`"},
        FaultCase{R"({"min_category_size":2.0})",
                  "invalid type: floating point `2.0`, expected an unsigned 64-bit integer"},
        FaultCase{R"({"min_category_size":-1})", "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        FaultCase{R"({"min_category_size":18446744073709551616})",
                  "invalid type: floating point `1.8446744073709552e+19`, expected an unsigned 64-bit integer"},
        FaultCase{R"({"min_category_size":true})", "invalid type: boolean `true`, expected an unsigned 64-bit integer"},
        FaultCase{R"({"min_category_size":"1"})", "invalid type: string \"1\", expected an unsigned 64-bit integer"},
        FaultCase{R"({"umap":{"min_dist":null}})", "invalid type: null, expected a number"},
        FaultCase{R"({"umap":{"min_dist":"0.5"}})", "invalid type: string \"0.5\", expected a number"},
        FaultCase{R"({"umap":null})", "invalid type: null, expected struct UmapConfig"},
        FaultCase{R"({"inner_sphere":1})", "invalid type: integer `1`, expected struct InnerSphereConfig"},
        FaultCase{R"({"bridges":true})", "invalid type: boolean `true`, expected struct BridgeConfig"},
        FaultCase{R"({"routing":"x"})", "invalid type: string \"x\", expected struct RoutingConfig"},
        FaultCase{R"({"laplacian":0.5})", "invalid type: floating point `0.5`, expected struct LaplacianConfig"},
        FaultCase{R"({"spatial":null})", "invalid type: null, expected struct SpatialConfig"},
        FaultCase{R"({"note":[1,], "projection_kind":"Pca"})", "trailing comma"},
        FaultCase{R"({"note":[1,}, "projection_kind":"Pca"})", "expected value"},
        FaultCase{"{\"umap\":{}}x", "trailing characters"}));

// The largest 64-bit unsigned value is accepted for a size field, and the integer 1 is accepted
// for a double field.
TEST(PipelineConfigJson, LimitsNumbersAsSpecified) {
  auto top = read_text(R"({"min_category_size":18446744073709551615,"umap":{"min_dist":1}})");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->min_category_size, 18446744073709551615ull);
  EXPECT_EQ(top->umap.min_dist, 1.0);
}

TEST(PipelineConfigJson, NestingLimitCountsTheEnclosingDocument) {
  // The configuration's own object and its sub-record add two levels to the enclosing arrays.
  const auto wrapped = [](int levels) {
    // Produces levels '[' characters, then the configuration with its nested umap object, then the
    // matching ']' characters.
    return std::string(levels, '[') + R"({"umap":{"seed":1}})" + std::string(levels, ']');
  };
  // Opens each enclosing array and moves to its first element before reading the configuration;
  // the arrays are never closed, since only the depth reached matters.
  const auto read_nested = [](const std::string& text, int levels) -> std::expected<PipelineConfig, json::Error> {
    json::Reader in(text);
    for (int i = 0; i < levels; ++i) {
      if (auto open = in.begin_array(); !open) return std::unexpected(open.error());
      if (auto more = in.next_element(); !more) return std::unexpected(more.error());
    }
    return json::read<PipelineConfig>(in);
  };
  // 125 arrays plus the configuration's object and umap's object reach 127 levels, which is
  // allowed; 126 arrays reach 128 and are refused.
  EXPECT_TRUE(read_nested(wrapped(125), 125).has_value());
  auto deep = read_nested(wrapped(126), 126);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "nesting deeper than 127 levels");
}

TEST(PipelineConfigJson, SubRecordReadersStandAlone) {
  // One reader holds two values back to back; each read stops at the end of its value, so the
  // second starts at the array and finish then sees only the end of input.
  json::Reader in(R"({"min_size":3} [1,0.5])");
  auto inner = json::read<InnerSphereConfig>(in);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->min_size, 3u);
  EXPECT_EQ(inner->kernel_pca_min_size, 80u);
  auto laplacian = json::read<LaplacianConfig>(in);
  ASSERT_TRUE(laplacian.has_value());
  // Positional [1,0.5] sets k_neighbors to 1 and active_threshold to 0.5.
  EXPECT_EQ(*laplacian, (LaplacianConfig{1, 0.5}));
  EXPECT_TRUE(in.finish().has_value());
}

}  // namespace
}  // namespace zelvorin::pipeline
