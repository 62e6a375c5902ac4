/*
 * Tests of the built pipeline and its helpers: error texts, item ids, warning thresholds, the
 * refusal of bad input, how each item is filed, agreement between the constructors, layout under
 * scaling, fallbacks for unknown items and the once-only metric table. Each build uses a small
 * clustered corpus from the test corpus helpers with the quick configuration. A PCA fitted
 * directly on the same rows serves both as a projection handed to the build and as the reference
 * that expected positions, magnitudes and strengths are computed from.
 */
#include "pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/coords.hpp"
#include "pipeline/test_corpus.hpp"

namespace zelvorin::pipeline {
namespace {

using Rows = std::vector<std::vector<double>>;

using testing::clustered;
using testing::Corpus;
using testing::quick_config;

// Fits with the magnitude radial strategy. It uses EXPECT rather than ASSERT because an ASSERT
// cannot return from a function that returns a value.
embed::PcaProjection fitted_pca(const Rows& rows) {
  auto pca = embed::PcaProjection::fit(rows, embed::RadialStrategy::magnitude());
  EXPECT_TRUE(pca.has_value());
  return *pca;
}

// Each factory's message embeds its payload. For no_successful_trials only the count of failures
// appears, checked at both 2 and 0.
TEST(PipelineError, MessagesCarryTheirPayloads) {
  const std::vector<TuneFailure> failures(2, TuneFailure{PipelineConfig{}, "boom"});
  struct Case {
    PipelineError error;
    const char* message;
  };
  for (const Case& c : {
           Case{PipelineError::length_mismatch(3, 4), "categories length (3) must equal embeddings length (4)"},
           Case{PipelineError::too_few_embeddings(2), "need at least 3 embeddings, got 2"},
           Case{PipelineError::projection(ProjectionError::inconsistent_dimension(2, 5, 4)),
                "projection fit failed: embedding 2 has dimension 4, expected 5"},
           Case{PipelineError::unknown_category("x y"), "unknown category: x y"},
           Case{PipelineError::unknown_id("s-9"), "unknown id: s-9"},
           Case{PipelineError::no_successful_trials(failures), "auto_tune produced no successful trials (2 failures)"},
           Case{PipelineError::no_successful_trials({}), "auto_tune produced no successful trials (0 failures)"},
           Case{PipelineError::invalid_search_space("empty grid"), "invalid search space: empty grid"},
       }) {
    EXPECT_EQ(c.error.message(), c.message);
  }
  // The failures themselves travel with the error.
  const auto error = PipelineError::no_successful_trials(failures);
  // Beyond the text, the detail keeps the whole failure vector, which is readable through as<>.
  ASSERT_EQ(error.as<PipelineError::NoSuccessfulTrials>().failures.size(), 2u);
  EXPECT_EQ(error.as<PipelineError::NoSuccessfulTrials>().failures[1].error, "boom");
}

// Four digits are a minimum width, not a cap: 9999 gives "s-9999" while 10000 keeps all five
// digits.
TEST(ItemId, ZeroFillsToFourDigitsAndNeverCuts) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "s-0000"}, {7, "s-0007"}, {42, "s-0042"}, {9999, "s-9999"}, {10000, "s-10000"}, {12345, "s-12345"}};
  for (const auto& [index, id] : cases) EXPECT_EQ(item_id(index), id);
}

// The cases sit on both sides of each threshold. Every message is the percentage, the shared
// separator bytes and the text of its severity.
TEST(ProjectionWarning, ThresholdsAndTextsAtTheirBoundaries) {
  const std::string dash = "\xE2\x80\x94";
  struct Case {
    double evr;
    std::optional<WarningSeverity> severity;
    std::string message;
  };
  const std::string info = " below recommended 35%. Results usable with caution.";
  const std::string lossy =
      " projection is lossy. Bridge counts may be inflated. Certainty-weighted results recommended.";
  const std::string critical =
      " projection captures very little variance. Category routing and bridges are unreliable. Use inner spheres.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {
           Case{1.0, std::nullopt, ""},
           Case{0.35, std::nullopt, ""},
           Case{std::nextafter(0.35, 0.0), WarningSeverity::Info, "EVR=35.0% " + dash + info},
           Case{0.25, WarningSeverity::Info, "EVR=25.0% " + dash + info},
           Case{std::nextafter(0.25, 0.0), WarningSeverity::Warning, "EVR=25.0% " + dash + lossy},
           Case{0.15, WarningSeverity::Warning, "EVR=15.0% " + dash + lossy},
           Case{0.12, WarningSeverity::Critical, "EVR=12.0% " + dash + critical},
           Case{0.0, WarningSeverity::Critical, "EVR=0.0% " + dash + critical},
           Case{nan, WarningSeverity::Critical, "EVR=NaN% " + dash + critical},
       }) {
    const auto warning = projection_warning(c.evr);
    ASSERT_EQ(warning.has_value(), c.severity.has_value()) << c.evr;
    if (!warning) continue;
    EXPECT_EQ(warning->severity, *c.severity) << c.evr;
    EXPECT_EQ(warning->message, c.message);
    // The record keeps the ratio, not the percentage.
    if (!std::isnan(c.evr)) {
      EXPECT_EQ(warning->evr, c.evr);
    }
  }
  EXPECT_EQ(severity_name(WarningSeverity::Critical), "Critical");
}

// With 3 labels against 4 rows, assemble reports both counts in LengthMismatch, labels first.
TEST(PipelineBuild, RefusesBadInputBeforeBuildingAnything) {
  const Corpus corpus = clustered(2, 3);
  const embed::PcaProjection pca = fitted_pca(corpus.embeddings);

  {  // labels first, embeddings second
    std::vector<std::string> labels(corpus.labels.begin(), corpus.labels.begin() + 3);
    Rows rows(corpus.embeddings.begin(), corpus.embeddings.begin() + 4);
    auto built = Pipeline::assemble(labels, rows, AnyProjection(pca), quick_config());
    ASSERT_FALSE(built.has_value());
    ASSERT_TRUE(built.error().is<PipelineError::LengthMismatch>());
    EXPECT_EQ(built.error().as<PipelineError::LengthMismatch>().categories, 3u);
    EXPECT_EQ(built.error().as<PipelineError::LengthMismatch>().embeddings, 4u);
  }
  // With label and row counts that match but are below three, the build is refused by count, and
  // the count is given in the message.
  for (std::size_t n : {0u, 1u, 2u}) {
    std::vector<std::string> labels(corpus.labels.begin(), corpus.labels.begin() + n);
    Rows rows(corpus.embeddings.begin(), corpus.embeddings.begin() + n);
    auto built = Pipeline::with_pca_and_config(labels, rows, pca, quick_config());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), "need at least 3 embeddings, got " + std::to_string(n));
  }
}

// A row of another length than the first comes back as the projection's error on every route
// into the build, including the family that accepts rows of any length, instead of reaching
// a length contract of the projection or the category layer.
TEST(PipelineBuild, RowsOfUnequalLengthAreAnErrorOnEveryRoute) {
  Corpus corpus = clustered(2, 4);
  // Dropping the last value of row 5 leaves it 7 wide against the 8 of the first row, which yields
  // the expected message.
  corpus.embeddings[5].pop_back();
  const std::string expected = "projection fit failed: embedding 5 has dimension 7, expected 8";

  // Both fitting kinds are tried through with_config, and each must report the same dimension
  // error.
  for (ProjectionKind kind : {ProjectionKind::Pca, ProjectionKind::LaplacianEigenmap}) {
    PipelineConfig config = quick_config();
    config.projection_kind = kind;
    auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, config);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), expected);
  }
  // The given PCA is fitted on rows made equal again by padding row 5. The ragged corpus itself is
  // then passed, so the error must come from the build's own check and still arrive as a
  // Projection error.
  Rows equal = corpus.embeddings;
  equal[5].push_back(0.0);
  auto built = Pipeline::with_pca_and_config(corpus.labels, corpus.embeddings, fitted_pca(equal), quick_config());
  ASSERT_FALSE(built.has_value());
  ASSERT_TRUE(built.error().is<PipelineError::Projection>());
  EXPECT_EQ(built.error().message(), expected);
}

TEST(PipelineBuild, FilesNamesAndPlacesEveryItem) {
  const Corpus corpus = clustered(3, 5);
  PipelineConfig config = quick_config();
  // The given PCA is held whatever kind the configuration names.
  config.projection_kind = ProjectionKind::KernelPca;
  const embed::PcaProjection pca = fitted_pca(corpus.embeddings);
  auto built = Pipeline::with_pca_and_config(corpus.labels, corpus.embeddings, pca, config);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  const Pipeline& p = *built;

  EXPECT_EQ(p.projection().kind(), ProjectionKind::Pca);
  EXPECT_EQ(p.index().projection().kind(), ProjectionKind::Pca);
  EXPECT_EQ(p.config(), config);
  EXPECT_EQ(p.categories(), corpus.labels);
  EXPECT_EQ(p.size(), 15u);
  EXPECT_EQ(p.index().sectors().size(), 15u);
  EXPECT_EQ(p.index().sectors().theta_divisions(), 12u);
  EXPECT_EQ(p.index().sectors().phi_divisions(), 6u);
  EXPECT_EQ(p.min_certainty(), 0.0);
  EXPECT_EQ(p.min_confidence(), 0.0);
  // Right after the build neither the neighbour-graph cache nor the metric table has been filled.
  EXPECT_FALSE(p.index().knn_cache().entry.has_value());
  EXPECT_EQ(p.metric_table_if_filled(), nullptr);
  EXPECT_EQ(p.explained_variance_ratio(), pca.explained_variance_ratio());
  EXPECT_EQ(p.layer().categories.size(), 3u);

  const AnyProjection reference(pca);
  // For each item, the test checks that its id is item_id(i) and that its filed position equals
  // project_rich's position. Its magnitude must be the L2 norm of its row, and its strength must
  // match the rich projection's certainty and intensity.
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p.ids()[i], item_id(i));
    const index::IndexedItem* item = p.index().get(p.ids()[i]);
    ASSERT_NE(item, nullptr) << p.ids()[i];
    ASSERT_TRUE(item->projected.has_value());
    const core::ProjectedPoint rich = reference.project_rich(corpus.embeddings[i]);
    EXPECT_EQ(item->position, rich.position);
    EXPECT_EQ(item->magnitude, embed::linalg::l2_norm(corpus.embeddings[i]));
    const ItemStrength strength = p.strength_of(p.ids()[i]);
    EXPECT_EQ(strength.certainty, rich.certainty);
    EXPECT_EQ(strength.intensity, rich.intensity);
    // Points come from the plain projection, in item order.
    const core::CartesianPoint c = coords::spherical_to_cartesian(reference.project(corpus.embeddings[i]));
    EXPECT_EQ(p.points()[i], (std::array<double, 3>{c.x, c.y, c.z}));
  }
}

TEST(PipelineBuild, ConstructorsAgreeWithAssembleAndAttachTheWarningOfTheirRatio) {
  const Corpus corpus = clustered(3, 4);
  const PipelineConfig config = quick_config();
  // The projection is fitted once. assemble gets a clone, so *fitted is still available for
  // with_projection, and all three builds can be compared on points and ratio.
  auto fitted = AnyProjection::fit(corpus.embeddings, corpus.labels, config);
  ASSERT_TRUE(fitted.has_value());
  auto assembled = Pipeline::assemble(corpus.labels, corpus.embeddings, fitted->clone(), config);
  auto with_config = Pipeline::with_config(corpus.labels, corpus.embeddings, config);
  auto with_projection = Pipeline::with_projection(corpus.labels, corpus.embeddings, *fitted, config);
  ASSERT_TRUE(assembled && with_config && with_projection);
  for (const Pipeline* p : {&*with_config, &*with_projection}) {
    EXPECT_EQ(p->points(), assembled->points());
    EXPECT_EQ(p->explained_variance_ratio(), assembled->explained_variance_ratio());
  }
  // Whether a warning is present depends on the ratio this fit produced, so the expectation is
  // derived through projection_warning rather than fixed.
  const auto expected = projection_warning(assembled->explained_variance_ratio());
  ASSERT_EQ(assembled->warnings().size(), expected ? 1u : 0u);
  if (expected) {
    EXPECT_EQ(assembled->warnings()[0].message, expected->message);
  }

  // A fit error is wrapped, not re-worded.
  std::vector<std::string> short_labels(corpus.labels.begin(), corpus.labels.end() - 1);
  auto failed = Pipeline::with_config(short_labels, corpus.embeddings, config);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<PipelineError::Projection>()) << failed.error().message();
}

// Every projection that lays out directions measures each row at its own scale, so a corpus
// scaled past the range of its squares (1e200) or short as it stands (1e-6) is laid out as the
// corpus itself, with the same explained variance and the same bridges (whose affinities need
// the product of two lengths above 2^-52); radii that are the items' magnitudes scale with them. (The Laplacian eigenmap reads raw magnitudes
// against its activity threshold, so scaling changes its graph by design.)
TEST(PipelineBuild, ScaledEmbeddingsGiveTheUnscaledLayout) {
  Corpus corpus = clustered(3, 6);
  // Items halfway to a neighbour of the next category, so that some bridges form.
  for (const std::size_t i : {4, 9, 14}) {
    for (std::size_t e = 0; e < corpus.embeddings[i].size(); ++e) {
      corpus.embeddings[i][e] = 0.5 * (corpus.embeddings[i][e] + corpus.embeddings[i + 1][e]);
    }
  }
  struct Case {
    ProjectionKind kind;
    bool radius_is_magnitude;
  };
  // Under PCA the radius does not follow magnitude, so points must match unchanged. Kernel PCA and
  // UMAP-sphere use the magnitude as radius, so their points scale by the factor.
  for (const Case c : {Case{ProjectionKind::Pca, false}, Case{ProjectionKind::KernelPca, true},
                       Case{ProjectionKind::UmapSphere, true}}) {
    PipelineConfig config = quick_config();
    config.projection_kind = c.kind;
    auto base = Pipeline::with_config(corpus.labels, corpus.embeddings, config);
    ASSERT_TRUE(base.has_value()) << base.error().message();
    // 1e200 squared overflows a double, and 1e-6 shrinks every length. Both must leave the ratio
    // within 1e-9 of the unscaled build.
    for (const double factor : {1e200, 1e-6}) {
      SCOPED_TRACE(::testing::Message() << variant_name(c.kind) << " scaled by " << factor);
      Rows scaled = corpus.embeddings;
      for (auto& row : scaled) {
        for (double& x : row) x *= factor;
      }
      auto p = Pipeline::with_config(corpus.labels, scaled, config);
      ASSERT_TRUE(p.has_value()) << p.error().message();
      EXPECT_NEAR(p->explained_variance_ratio(), base->explained_variance_ratio(), 1e-9);
      ASSERT_EQ(p->points().size(), base->points().size());
      const double radius_factor = c.radius_is_magnitude ? factor : 1.0;
      for (std::size_t i = 0; i < p->points().size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
          // Dividing by radius_factor brings a scaled point back to the base point before the
          // comparison; for example, under kernel PCA a coordinate of 3e200 at factor 1e200
          // compares as 3.
          EXPECT_NEAR(p->points()[i][k] / radius_factor, base->points()[i][k], 1e-9) << i;
        }
        const index::IndexedItem* item = p->index().get(p->ids()[i]);
        ASSERT_NE(item, nullptr);
        // The magnitude is checked as a ratio to factor times the base magnitude, since absolute
        // values differ by up to 1e200.
        EXPECT_NEAR(item->magnitude / (factor * base->index().get(base->ids()[i])->magnitude), 1.0, 1e-12) << i;
      }
      const BridgeMap& bridges = p->layer().bridges;
      const BridgeMap& expected = base->layer().bridges;
      ASSERT_EQ(bridges.size(), expected.size());
      EXPECT_FALSE(expected.empty()) << "the corpus has bridges to compare";
      // The two bridge maps are walked in lock-step. Their sizes are asserted equal first, so jt
      // stays in range, and keys, item indices and both affinities must agree.
      for (auto it = bridges.begin(), jt = expected.begin(); it != bridges.end(); ++it, ++jt) {
        EXPECT_EQ(it->first, jt->first);
        ASSERT_EQ(it->second.size(), jt->second.size());
        for (std::size_t b = 0; b < it->second.size(); ++b) {
          EXPECT_EQ(it->second[b].item_index, jt->second[b].item_index);
          EXPECT_NEAR(it->second[b].affinity_to_source, jt->second[b].affinity_to_source, 1e-12);
          EXPECT_NEAR(it->second[b].affinity_to_target, jt->second[b].affinity_to_target, 1e-12);
        }
      }
    }
  }
}

// clustered(1, 3) yields three items labelled c0. Indices 3 and size_t max are past the labels and
// fall back to "unknown", and "s-0003" names no stored item, so both strength values are 1.0.
TEST(PipelineItemViews, UnknownItemsFallBackToTheirDefaults) {
  const Corpus corpus = clustered(1, 3);
  auto built = Pipeline::with_pca_and_config(corpus.labels, corpus.embeddings, fitted_pca(corpus.embeddings),
                                             quick_config());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->category_of(2), "c0");
  EXPECT_EQ(built->category_of(3), "unknown");
  EXPECT_EQ(built->category_of(std::numeric_limits<std::size_t>::max()), "unknown");
  const ItemStrength missing = built->strength_of("s-0003");
  EXPECT_EQ(missing.certainty, 1.0);
  EXPECT_EQ(missing.intensity, 1.0);
}

// Eight threads make the first call to metric_table at once. The jthreads join when the inner
// block ends, so the fill count and the pointers read afterwards are final.
TEST(PipelineMetricTable, IsFilledExactlyOnceUnderConcurrentFirstUse) {
  const Corpus corpus = clustered(1, 3);
  auto built = Pipeline::with_pca_and_config(corpus.labels, corpus.embeddings, fitted_pca(corpus.embeddings),
                                             quick_config());
  ASSERT_TRUE(built.has_value());
  std::atomic<int> fills{0};
  auto fill = [&](const Pipeline& p) {
    fills.fetch_add(1);
    MetricTable table;
    table.positions.assign(p.size(), core::SphericalPoint{1, 0, 0});
    table.category_indices.assign(p.size(), std::size_t{0});
    return table;
  };
  std::vector<const MetricTable*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      // Each thread writes only its own element of seen, so no two writes touch the same slot.
      threads.emplace_back([&, t] { seen[t] = &built->metric_table(fill); });
    }
  }
  EXPECT_EQ(fills.load(), 1);
  for (const MetricTable* table : seen) EXPECT_EQ(table, seen[0]);
  EXPECT_EQ(built->metric_table_if_filled(), seen[0]);
  EXPECT_EQ(seen[0]->positions.size(), 3u);
  // The pipeline moves with its filled table.
  Pipeline moved = std::move(*built);
  EXPECT_EQ(moved.metric_table_if_filled(), seen[0]);
}

}  // namespace
}  // namespace zelvorin::pipeline
