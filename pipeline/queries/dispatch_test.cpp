#include "pipeline/queries/dispatch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "core/coords.hpp"
#include "pipeline/test_corpus.hpp"

namespace zelvorin::pipeline {
namespace {

class Dispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = new testing::Corpus(testing::clustered(4, 12));
    auto built = Pipeline::with_config(corpus_->labels, corpus_->embeddings, testing::quick_config());
    ASSERT_TRUE(built.has_value());
    pipeline_ = new Pipeline(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete pipeline_;
    delete corpus_;
  }

  template <class Question>
  static QueryResult<Question> ask(const Question& q) {
    return run_query(*pipeline_, q, corpus_->embeddings[0]);
  }

  static testing::Corpus* corpus_;
  static Pipeline* pipeline_;
};

testing::Corpus* Dispatch::corpus_ = nullptr;
Pipeline* Dispatch::pipeline_ = nullptr;

TEST_F(Dispatch, EveryQuestionIsAnswered) {
  const auto expect_answered = [](const auto& out) {
    ASSERT_TRUE(out.has_value()) << out.error().message();
  };
  expect_answered(ask(ask::Nearest{3}));
  expect_answered(ask(ask::SimilarAbove{0.5}));
  expect_answered(ask(ask::ConceptPath{"s-0000", "s-0005", 5}));
  expect_answered(ask(ask::DetectGlobs{std::nullopt, 4}));
  expect_answered(ask(ask::LocalManifold{6}));
  expect_answered(ask(ask::CategoryConceptPath{"c0", "c2"}));
  expect_answered(ask(ask::CategoryNeighbors{"c1", 2}));
  expect_answered(ask(ask::DrillDown{"c3", 4}));
  expect_answered(ask(ask::CategoryStats{}));
}

TEST_F(Dispatch, NearestWithZeroKIsEmpty) {
  EXPECT_TRUE(ask(ask::Nearest{0})->items.empty());
}

TEST_F(Dispatch, UnknownIdsAndCategoriesAreReportedInQuestionOrder) {
  struct Case {
    std::variant<ask::ConceptPath, ask::CategoryConceptPath, ask::CategoryNeighbors, ask::DrillDown> question;
    bool id;
    const char* name;
  };
  const Case cases[] = {
      {ask::ConceptPath{"s-9998", "s-9999", 5}, true, "s-9998"},
      {ask::ConceptPath{"s-0001", "s-9999", 5}, true, "s-9999"},
      {ask::CategoryConceptPath{"nope", "nada"}, false, "nope"},
      {ask::CategoryConceptPath{"c0", "nada"}, false, "nada"},
      {ask::CategoryNeighbors{"zz", 3}, false, "zz"},
      {ask::DrillDown{"zz", 3}, false, "zz"},
  };
  for (const Case& c : cases) {
    const std::optional<PipelineError> error = std::visit(
        [](const auto& q) -> std::optional<PipelineError> {
          auto out = ask(q);
          if (out) return std::nullopt;
          return out.error();
        },
        c.question);
    ASSERT_TRUE(error.has_value()) << c.name;
    if (c.id) {
      ASSERT_TRUE(error->is<PipelineError::UnknownId>());
      EXPECT_EQ(error->as<PipelineError::UnknownId>().id, c.name);
    } else {
      ASSERT_TRUE(error->is<PipelineError::UnknownCategory>());
      EXPECT_EQ(error->as<PipelineError::UnknownCategory>().name, c.name);
    }
  }
}

TEST_F(Dispatch, SimilarityHitsAreNearestItemsMeasuredFromTheProjectedQuery) {
  const auto hits = ask(ask::SimilarAbove{0.9})->items;
  const auto raw = query::similar_above(pipeline_->index(), corpus_->embeddings[0], 0.9);
  ASSERT_EQ(hits.size(), raw.size());
  ASSERT_FALSE(hits.empty());  // the query's own item at least
  const core::SphericalPoint projected = pipeline_->projection().project(corpus_->embeddings[0]);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].id, raw[i].id);
    EXPECT_EQ(hits[i].category, pipeline_->category_for_id(raw[i].id));
    EXPECT_EQ(hits[i].distance, coords::angular_distance(projected, raw[i].position));
    EXPECT_EQ(hits[i].certainty, raw[i].projected->certainty);
  }
}

TEST_F(Dispatch, GlobsKeepAtMostThreeTopCategoriesLargestFirst) {
  const auto globs = ask(ask::DetectGlobs{4, 10})->globs;
  ASSERT_FALSE(globs.empty());
  std::size_t members = 0;
  for (const Glob& g : globs) {
    members += g.member_count;
    ASSERT_FALSE(g.top_categories.empty());
    EXPECT_LE(g.top_categories.size(), 3u);
    for (std::size_t i = 1; i < g.top_categories.size(); ++i) {
      EXPECT_GE(g.top_categories[i - 1].second, g.top_categories[i].second);
    }
    if (g.top_categories.size() == 1) {
      EXPECT_EQ(g.top_categories[0].second, g.member_count);
    }
  }
  EXPECT_EQ(members, corpus_->embeddings.size());
}

TEST(TopCategories, CountsLabelsOfIdsAndKeepsTheFirstThree) {
  const testing::Corpus corpus = testing::clustered(4, 3);  // labels c0 c1 c2 c3 c0 c1 ...
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  ASSERT_TRUE(built.has_value());
  const std::vector<std::string> ids = {"s-0001", "s-0000", "s-0004", "s-0002", "s-0005", "s-0003", "s-9999", "x"};
  const auto top = top_categories(*built, ids);
  // c1, c0 and "unknown" (an id that names no item) twice each, c2 and c3 once: equal counts
  // keep the order in which the members first showed them.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (std::pair<std::string, std::size_t>{"c1", 2}));
  EXPECT_EQ(top[1], (std::pair<std::string, std::size_t>{"c0", 2}));
  EXPECT_EQ(top[2], (std::pair<std::string, std::size_t>{"unknown", 2}));
  const std::vector<std::string> same = {"s-0000", "s-0004", "s-0008"};
  EXPECT_EQ(top_categories(*built, same), (std::vector<std::pair<std::string, std::size_t>>{{"c0", 3}}));
}

TEST_F(Dispatch, LocalManifoldAsksAtTheProjectedQuerysCartesianPoint) {
  const auto got = ask(ask::LocalManifold{7})->manifold;
  const core::SphericalPoint s = pipeline_->projection().project(corpus_->embeddings[0]);
  const query::Point3 point = {s.r * std::sin(s.phi) * std::cos(s.theta), s.r * std::sin(s.phi) * std::sin(s.theta),
                               s.r * std::cos(s.phi)};
  const auto expected = query::local_manifold(point, pipeline_->points(), 7);
  EXPECT_EQ(got.centroid, expected.centroid);
  EXPECT_EQ(got.normal, expected.normal);
}

TEST_F(Dispatch, CategoryAnswersCopyTheLayersRecords) {
  const auto stats = *ask(ask::CategoryStats{});
  ASSERT_EQ(stats.categories.size(), pipeline_->layer().categories.size());
  EXPECT_EQ(stats.inner_spheres.size(), pipeline_->layer().inner_spheres.size());
  const auto neighbours = ask(ask::CategoryNeighbors{"c1", 2})->categories;
  const auto expected = category_neighbors(pipeline_->layer(), "c1", 2);
  ASSERT_EQ(neighbours.size(), expected.size());
  for (std::size_t i = 0; i < neighbours.size(); ++i) EXPECT_EQ(neighbours[i].name, expected[i]->name);
}

TEST(DispatchStats, ALayerWithoutInnerSpheresReportsEverySummaryAndNoSphere) {
  const testing::Corpus corpus = testing::clustered(3, 5);  // categories below the sphere size
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  ASSERT_TRUE(built.has_value());
  const auto stats = *run_query(*built, ask::CategoryStats{}, corpus.embeddings[0]);
  EXPECT_EQ(stats.categories.size(), 3u);
  EXPECT_TRUE(stats.inner_spheres.empty());
}


// ---- corpora whose sums overflow while every entry is finite ----

std::vector<double> scaled_row(std::vector<double> row, int exponent) {
  for (double& x : row) x = std::scalbn(x, exponent);
  return row;
}

// Entries near 2^1020 (about 1e307): every row's length is finite, but the sums behind the
// category means are not. Each mean embedding is the unscaled mean times the scale, exactly.
// The rest of the layer reads directions: it is the layer of the same corpus at 2^600, whose
// rows are measured at their own scale just the same but whose sums still fit, to the bit
// (and that one is the unscaled layout up to rounding).
TEST(DispatchAtScale, EntriesNearTheLargestDoubleGiveTheUnscaledCategoryLayer) {
  const int exponent = 1020;
  const testing::Corpus corpus = testing::clustered(3, 40);
  auto unscaled = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  const testing::Corpus far = testing::scaled(corpus, 600);
  auto base = Pipeline::with_config(far.labels, far.embeddings, testing::quick_config());
  const testing::Corpus big = testing::scaled(corpus, exponent);
  auto scaled = Pipeline::with_config(big.labels, big.embeddings, testing::quick_config());
  ASSERT_TRUE(unscaled.has_value() && base.has_value() && scaled.has_value());
  for (std::size_t c = 0; c < unscaled->layer().categories.size(); ++c) {
    EXPECT_EQ(scaled->layer().categories[c].mean_embedding,
              scaled_row(unscaled->layer().categories[c].mean_embedding, exponent));
  }
  const CategoryLayer& want = base->layer();
  const CategoryLayer& got = scaled->layer();

  ASSERT_EQ(got.categories.size(), want.categories.size());
  for (std::size_t c = 0; c < got.categories.size(); ++c) {
    const CategorySummary& g = got.categories[c];
    const CategorySummary& w = want.categories[c];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(g.centroid, w.centroid);
    EXPECT_EQ(g.angular_spread, w.angular_spread);
    EXPECT_EQ(g.cap_area, w.cap_area);
    EXPECT_EQ(g.exclusivity, w.exclusivity);
    EXPECT_EQ(g.density, w.density);
    EXPECT_EQ(g.bridge_quality, w.bridge_quality);
  }
  EXPECT_EQ(got.spatial_quality.coverage.coverage_fraction, want.spatial_quality.coverage.coverage_fraction);
  ASSERT_EQ(got.domain_groups.size(), want.domain_groups.size());
  for (std::size_t g = 0; g < got.domain_groups.size(); ++g) {
    EXPECT_EQ(got.domain_groups[g].category_names, want.domain_groups[g].category_names);
    EXPECT_EQ(got.domain_groups[g].centroid, want.domain_groups[g].centroid);
    EXPECT_EQ(got.domain_groups[g].angular_spread, want.domain_groups[g].angular_spread);
  }
  EXPECT_EQ(got.bridges.size(), want.bridges.size());

  const std::vector<double> none(corpus.embeddings[0].size(), 0.0);
  for (const auto& [from, to] : {std::pair{"c0", "c2"}, std::pair{"c1", "c0"}}) {
    SCOPED_TRACE(::testing::Message() << from << " to " << to);
    const auto path = run_query(*scaled, ask::CategoryConceptPath{from, to}, none);
    const auto expected = run_query(*base, ask::CategoryConceptPath{from, to}, none);
    ASSERT_TRUE(path.has_value() && expected.has_value());
    ASSERT_TRUE(expected->path.has_value()) << "the unscaled categories are connected";
    ASSERT_TRUE(path->path.has_value());
    ASSERT_EQ(path->path->steps.size(), expected->path->steps.size());
    for (std::size_t s = 0; s < path->path->steps.size(); ++s) {
      EXPECT_EQ(path->path->steps[s].category_name, expected->path->steps[s].category_name);
      EXPECT_EQ(path->path->steps[s].cumulative_distance, expected->path->steps[s].cumulative_distance);
    }
    EXPECT_EQ(path->path->path_confidence, expected->path->path_confidence);
  }
}

// Projections that place items at their rows' lengths put a corpus scaled by 2^660 (about
// 1e198) at radii near 1e198, where the squares of the neighbourhood's distances and spreads
// overflow. The plane is still fitted: a unit normal and a variance ratio in [0, 1]. Kernel PCA
// lays the scaled corpus out as the corpus itself, to the bit, so the neighbourhood and its plane
// are the unscaled ones; the sphere layout does up to rounding. (The Laplacian eigenmap reads raw
// magnitudes against its activity threshold, so its graph changes with the scale by design.)
TEST(DispatchAtScale, LocalManifoldOfALayoutAtHugeRadii) {
  const int exponent = 660;
  const testing::Corpus corpus = testing::clustered(3, 10);
  const testing::Corpus big = testing::scaled(corpus, exponent);
  struct Case {
    ProjectionKind kind;
    std::optional<double> tolerance;  // 0 asks for the same bits; none compares nothing
  };
  for (const Case c : {Case{ProjectionKind::KernelPca, 0.0}, Case{ProjectionKind::LaplacianEigenmap, std::nullopt},
                       Case{ProjectionKind::UmapSphere, 1e-9}}) {
    const ProjectionKind kind = c.kind;
    SCOPED_TRACE(variant_name(kind));
    PipelineConfig config = testing::quick_config();
    config.projection_kind = kind;
    auto base = Pipeline::with_config(corpus.labels, corpus.embeddings, config);
    auto scaled = Pipeline::with_config(big.labels, big.embeddings, config);
    ASSERT_TRUE(base.has_value() && scaled.has_value());
    for (const std::size_t item : {0, 7}) {
      const auto got = run_query(*scaled, ask::LocalManifold{6}, big.embeddings[item]);
      ASSERT_TRUE(got.has_value());
      const query::LocalManifold& m = got->manifold;
      EXPECT_NEAR(std::hypot(m.normal[0], m.normal[1], m.normal[2]), 1.0, 1e-12) << item;
      EXPECT_GE(m.variance_ratio, 0.0) << item;
      EXPECT_LE(m.variance_ratio, 1.0) << item;
      for (double x : m.centroid) EXPECT_TRUE(std::isfinite(x)) << item;
      if (!c.tolerance) continue;
      const query::LocalManifold expected = run_query(*base, ask::LocalManifold{6}, corpus.embeddings[item])->manifold;
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(m.normal[k], expected.normal[k], *c.tolerance) << item;
        EXPECT_NEAR(std::scalbn(m.centroid[k], -exponent), expected.centroid[k], *c.tolerance) << item;
      }
      EXPECT_NEAR(m.variance_ratio, expected.variance_ratio, *c.tolerance) << item;
    }
  }
}

}  // namespace
}  // namespace zelvorin::pipeline
