/*
 * Checks that AnyProjection holds, names and forwards to the family the configuration asks for. It
 * also pins what fit adds on top of each family: PCA weighting and volumetric mode, class indices,
 * the sphere layout settings, error pass-through and the prepared-graph path. Most tests fit every
 * kind on the same forty six-dimensional rows, with labels cycling a, b, c. Results are compared
 * by exact equality, so two paths agree only if they fit on identical inputs and settings.
 */
#include "pipeline/setup/any_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "embed/umap_test_corpus.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline {
namespace {

using Labels = std::vector<std::string>;
using Rows = std::vector<std::vector<double>>;

// Forty rows in three clusters, scaled so that no embedding has norm 1.
Rows corpus() {
  // Every coordinate is tripled after generation; the volumetric test needs each raw norm to
  // differ from the projected radius by more than 1.
  Rows rows = embed::testing::clustered_rows(40, 6, 3, 0.3, 7);
  for (auto& r : rows)
    for (double& x : r) x *= 3.0;
  return rows;
}

Labels three_labels(std::size_t n) {
  Labels out;
  // Forty rows give 14 "a", 13 "b" and 13 "c".
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "c");
  return out;
}

PipelineConfig config_for(ProjectionKind kind) {
  PipelineConfig config;
  config.projection_kind = kind;
  config.umap.n_epochs = 20;  // a short layout keeps the test quick; the variant is what matters
  config.laplacian.k_neighbors = 5;
  return config;
}

AnyProjection fit(ProjectionKind kind, const Rows& rows, const Labels& labels) {
  auto fitted = AnyProjection::fit(rows, labels, config_for(kind));
  // On failure the family's error text is printed with the failed expectation.
  EXPECT_TRUE(fitted.has_value()) << fitted.error().debug();
  return std::move(*fitted);
}

TEST(AnyProjection, VariantAndShortNameFollowTheConfiguredKind) {
  const Rows rows = corpus();
  const Labels labels = three_labels(rows.size());
  const char* names[] = {"pca", "kernel_pca", "laplacian_eigenmap", "umap_sphere"};
  for (ProjectionKind kind : kProjectionKinds) {
    const AnyProjection p = fit(kind, rows, labels);
    EXPECT_EQ(p.kind(), kind);
    EXPECT_EQ(p.held().index(), static_cast<std::size_t>(kind));
    EXPECT_EQ(p.short_name(), names[static_cast<std::size_t>(kind)]);
    // 6 is the corpus's column count, so every family must report the length it was fitted on.
    EXPECT_EQ(p.input_dimension(), 6u);
    const double evr = p.explained_variance_ratio();
    // Only the range is checked, since each family measures its ratio differently.
    EXPECT_GE(evr, 0.0) << p.short_name();
    EXPECT_LE(evr, 1.0) << p.short_name();
  }
}

TEST(AnyProjection, PcaFitIsVolumetric) {
  const Rows rows = corpus();
  const AnyProjection p = fit(ProjectionKind::Pca, rows, three_labels(rows.size()));
  const auto& pca = std::get<embed::PcaProjection>(p.held());
  ASSERT_TRUE(pca.volumetric());
  // Rows from the start, middle and end of the corpus.
  for (std::size_t i : {0u, 17u, 39u}) {
    // The three coordinates of the unit row, centred, on the fitted axes.
    double norm = 0;
    for (double x : rows[i]) norm += x * x;
    norm = std::sqrt(norm);
    double length = 0;
    for (const auto& axis : pca.axes()) {
      double c = 0;
      // Each row is cut to unit length and centred on the fitted mean before meeting each axis;
      // this is the radius a volumetric PCA is expected to place it at.
      for (std::size_t j = 0; j < rows[i].size(); ++j) c += axis[j] * (rows[i][j] / norm - pca.mean()[j]);
      length += c * c;
    }
    const core::SphericalPoint at = p.project(rows[i]);
    EXPECT_NEAR(at.r, std::sqrt(length), 1e-12) << i;
    // The raw norm would be off by more than 1, so a radius taken from the embedding's own
    // magnitude fails here.
    EXPECT_GT(std::abs(at.r - norm), 1.0) << i;
  }
}

TEST(AnyProjection, PcaWeightsAreOneOverTheRootOfTheCategorySize) {
  const Rows rows = corpus();
  const std::size_t n = rows.size();
  struct Case {
    const char* what;
    Labels labels;
    std::vector<double> weights;
  };
  // The 39 "big" rows weigh 1/sqrt(39) each, and the "lone" row weighs 1/sqrt(1) = 1.
  Labels skewed(n, "big");
  skewed[3] = "lone";
  std::vector<double> skewed_weights(n, 1.0 / std::sqrt(static_cast<double>(n - 1)));
  skewed_weights[3] = 1.0;
  Labels distinct;
  for (std::size_t i = 0; i < n; ++i) distinct.push_back(std::to_string(i));
  // Forty equal labels give 1/sqrt(40) each; forty distinct labels give 1 each.
  const Case cases[] = {
      {"all equal", Labels(n, "same"), std::vector<double>(n, 1.0 / std::sqrt(static_cast<double>(n)))},
      {"all distinct", distinct, std::vector<double>(n, 1.0)},
      {"one lone item", skewed, skewed_weights},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnyProjection p = fit(ProjectionKind::Pca, rows, c.labels);
    auto expected = embed::PcaProjection::fit_weighted(rows, c.weights, embed::RadialStrategy::magnitude());
    ASSERT_TRUE(expected.has_value());
    expected->set_volumetric(true);
    // The reference is fitted directly with the expected weights and made volumetric, so exact
    // equality shows fit computed the same weights.
    for (const auto& r : rows) EXPECT_EQ(p.project(r), expected->project(r));
  }
  // The lone item's weight does move the axes, so the comparison above can tell weights apart.
  const AnyProjection lone = fit(ProjectionKind::Pca, rows, skewed);
  const AnyProjection even = fit(ProjectionKind::Pca, rows, distinct);
  EXPECT_NE(lone.project(rows[0]), even.project(rows[0]));
}

TEST(AnyProjection, ClassIndicesFollowFirstAppearance) {
  // "z" before "a" gets 0, because indices follow appearance, not sorted order.
  EXPECT_EQ(class_indices(Labels{"z", "a"}), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(class_indices(Labels{"b", "a", "b", "c"}), (std::vector<std::uint32_t>{0, 1, 0, 2}));
  EXPECT_TRUE(class_indices(Labels{}).empty());
}

TEST(AnyProjection, UmapLayoutSettingsComeFromTheConfiguration) {
  PipelineConfig config;
  // Each field gets a distinct value, so a field copied into the wrong slot fails.
  config.umap = {.n_neighbors = 7, .n_epochs = 33, .category_weight = 2.5, .min_dist = 0.3,
                 .warm_start_anchor = 0.4, .seed = 99};
  const embed::UmapLayoutConfig layout = umap_layout_config(config);
  EXPECT_EQ(layout.n_neighbors, 7u);
  EXPECT_EQ(layout.n_epochs, 33u);
  // The learning rate and negative sample rate are not in the configuration; these two lines pin
  // the fixed values.
  EXPECT_EQ(layout.learning_rate, 0.05);
  EXPECT_EQ(layout.negative_sample_rate, 5u);
  EXPECT_EQ(layout.category_weight, 2.5);
  EXPECT_EQ(layout.min_dist, 0.3);
  EXPECT_EQ(layout.warm_start_anchor, 0.4);
  EXPECT_EQ(layout.seed, 99u);
}

TEST(AnyProjection, LayoutOfAPreparedGraphMatchesTheFullFit) {
  const Rows rows = corpus();
  const Labels labels = three_labels(rows.size());
  const PipelineConfig config = config_for(ProjectionKind::UmapSphere);
  // The graph uses the same neighbour count that umap_layout_config hands the full fit, so both
  // layouts work from matching settings.
  auto graph = embed::UmapGraph::build(rows, config.umap.n_neighbors);
  ASSERT_TRUE(graph.has_value());
  auto laid = fit_umap_layout(*graph, labels, config);
  ASSERT_TRUE(laid.has_value());
  EXPECT_EQ(laid->kind(), ProjectionKind::UmapSphere);
  const AnyProjection full = fit(ProjectionKind::UmapSphere, rows, labels);
  for (const auto& r : rows) EXPECT_EQ(laid->project(r), full.project(r));
  EXPECT_EQ(laid->explained_variance_ratio(), full.explained_variance_ratio());
}

TEST(AnyProjection, AllEqualEmbeddingsExplainEverything) {
  // Six identical rows leave no variance, so the near-zero guard answers exactly 1.0.
  const Rows rows(6, std::vector<double>{1, 2, 3, 4});
  const AnyProjection p = fit(ProjectionKind::Pca, rows, Labels(6, "a"));
  EXPECT_EQ(p.explained_variance_ratio(), 1.0);
}

TEST(AnyProjection, CategoriesOfAnotherLengthFailOnlyWhereTheyAreUsed) {
  const Rows rows = corpus();
  const Labels short_labels = three_labels(rows.size() - 1);
  // The expected error names the row count first and the label count second.
  const auto mismatch = embed::ProjectionError::auxiliary_length_mismatch(rows.size(), rows.size() - 1);
  for (ProjectionKind kind : kProjectionKinds) {
    SCOPED_TRACE(short_name(kind));
    auto fitted = AnyProjection::fit(rows, short_labels, config_for(kind));
    // Only PCA and the sphere layout consume the labels; the other families fit despite the
    // mismatch.
    if (kind == ProjectionKind::Pca || kind == ProjectionKind::UmapSphere) {
      ASSERT_FALSE(fitted.has_value());
      EXPECT_EQ(fitted.error().debug(), mismatch.debug());
    } else {
      EXPECT_TRUE(fitted.has_value());
    }
  }
}

TEST(AnyProjection, FamilyErrorsPassThroughUnchanged) {
  // Kernel PCA rejects these two-column rows, and fit must return exactly the error
  // dimension_too_low(2, 3) as the family builds it.
  const Rows flat = {{1, 0}, {0, 1}, {1, 1}, {2, 1}};
  auto fitted = AnyProjection::fit(flat, Labels(4, "a"), config_for(ProjectionKind::KernelPca));
  ASSERT_FALSE(fitted.has_value());
  EXPECT_EQ(fitted.error().debug(), embed::ProjectionError::dimension_too_low(2, 3).debug());
}

TEST(AnyProjection, WrongLengthIsAContractFailureExceptForTheEigenmap) {
  const Rows rows = corpus();
  const Labels labels = three_labels(rows.size());
  // Three values against a fit on six columns.
  const std::vector<double> short_row = {1, 2, 3};
  for (ProjectionKind kind : kProjectionKinds) {
    SCOPED_TRACE(short_name(kind));
    const AnyProjection p = fit(kind, rows, labels);
    // The eigenmap projects any length, so it is expected not to throw.
    if (kind == ProjectionKind::LaplacianEigenmap) {
      EXPECT_NO_THROW(p.project(short_row));
      EXPECT_NO_THROW(p.project_rich(short_row));
    } else {
      EXPECT_THROW(p.project(short_row), ContractFailure);
      EXPECT_THROW(p.project_rich(short_row), ContractFailure);
    }
  }
}

TEST(AnyProjection, CloneProjectsExactlyAsItsOriginal) {
  const Rows rows = corpus();
  const Labels labels = three_labels(rows.size());
  for (ProjectionKind kind : kProjectionKinds) {
    SCOPED_TRACE(short_name(kind));
    const AnyProjection original = fit(kind, rows, labels);
    // The copy is compared with the original on kind, ratio and both projection forms for every
    // row, by exact equality.
    AnyProjection copy = original.clone();
    EXPECT_EQ(copy.kind(), kind);
    EXPECT_EQ(copy.explained_variance_ratio(), original.explained_variance_ratio());
    for (const auto& r : rows) {
      EXPECT_EQ(copy.project(r), original.project(r));
      const core::ProjectedPoint a = copy.project_rich(r), b = original.project_rich(r);
      EXPECT_EQ(a.position, b.position);
      EXPECT_EQ(a.certainty, b.certainty);
      EXPECT_EQ(a.intensity, b.intensity);
    }
  }
}

}  // namespace
}  // namespace zelvorin::pipeline
