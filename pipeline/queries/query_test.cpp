/*
 * Tests the query building blocks at their numeric edges: the nearest-group search with its ties
 * and runner-up, the routing and hierarchical path decisions, confidence and the result filter. It
 * then queries built pipelines. A suite fixture builds one clustered corpus once, with a routed
 * pipeline and an unrouted one rebuilt from the same fitted projection, and single tests rebuild
 * further variants. Answers on the sector path are checked against a brute-force angle scan of the
 * exported points. Routed and drilled answers are checked against answers assembled by hand from
 * group_sphere_nearest and drill_down. Item ids are read back as indices by parsing past their
 * first two characters.
 */
#include "pipeline/queries/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/coords.hpp"
#include "embed/random_projection.hpp"
#include "pipeline/layer/inner_sphere.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline {
namespace {

// NaN and infinity for the boundary tables below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A group whose centroid sits at unit radius at the given angles, with every other field left
// default.
DomainGroup group_at(double theta, double phi) {
  DomainGroup g;
  g.centroid = core::SphericalPoint{1.0, theta, phi};
  return g;
}

// ---- The routing decisions, at their boundaries ----

TEST(QueryRouting, NearestGroupKeepsTheEarlierOnTiesAndTracksTheRunnerUp) {
  // The query sits on the meridian theta 0, at phi 1.0.
  const core::SphericalPoint query{1.0, 0.0, 1.0};
  // Groups 1 and 2 sit mirrored about the query's meridian, at the same angle; group 0 is farther.
  const std::vector<DomainGroup> groups = {group_at(0.0, 1.6), group_at(0.2, 1.0), group_at(-0.2, 1.0)};
  const auto nearest = query::nearest_group(groups, query);
  ASSERT_TRUE(nearest.has_value());
  // Equal winner and runner-up distances show the tie was seen, and the earlier group is kept.
  ASSERT_EQ(nearest->distance, nearest->second);
  EXPECT_EQ(nearest->group, 1u);

  // The runner-up is tracked also when it comes after the winner.
  const std::vector<DomainGroup> later = {group_at(0.0, 1.1), group_at(0.0, 1.5), group_at(0.0, 1.3)};
  // Along one meridian the angle is the difference in phi: group 0 wins at 0.1, and the runner-up
  // is group 2 at 0.3, which comes after the winner in the list.
  const auto n2 = query::nearest_group(later, query);
  EXPECT_EQ(n2->group, 0u);
  EXPECT_NEAR(n2->second, 0.3, 1e-12);

  // No groups, no answer.
  EXPECT_FALSE(query::nearest_group({}, query).has_value());
  const auto lone = query::nearest_group(std::vector<DomainGroup>{group_at(0.0, 1.5)}, query);
  // A lone group has an infinite runner-up distance.
  EXPECT_EQ(lone->second, kInf);
}

TEST(QueryRouting, TriesRoutingOnlyForAWeakProjectionAndPositiveAlpha) {
  struct Case {
    double evr, alpha;
    bool tries;
  };
  // Routing is tried with EVR strictly below 0.9 here, since 0.9 stays out and the next double
  // below it is tried. It also needs alpha above 0, however tiny, and NaN in either input turns it
  // off.
  const Case cases[] = {
      {0.5, 0.8, true},     {std::nextafter(0.9, 0.0), 0.8, true}, {0.9, 0.8, false}, {1.0, 0.8, false},
      {0.5, 0.0, false},    {0.5, -1.0, false},                    {0.5, 1e-300, true},
      {kNaN, 0.8, false},   {0.5, kNaN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::tries_routing(c.evr, c.alpha), c.tries) << "evr " << c.evr << " alpha " << c.alpha;
  }
}

TEST(QueryRouting, ClearNearestNeedsTheRatioStrictlyBelowAlpha) {
  struct Case {
    double d1, d2, alpha;
    bool routes;
  };
  // A ratio equal to alpha stays out. An infinite runner-up routes even when the winner is also
  // infinite, 0 over 0 does not route, and a NaN alpha never routes.
  const Case cases[] = {
      {0.4, 1.0, 0.8, true},  {0.8, 1.0, 0.8, false},  // ratio equal to alpha stays out
      {0.5, 0.5, 0.8, false}, {0.3, kInf, 0.8, true},  // a lone group has no runner-up
      {kInf, kInf, 0.8, true}, {0.0, 0.0, 0.8, false},  // 0 / 0 is NaN: no clear winner
      {0.0, 0.1, 0.8, true},  {0.7, 1.0, kNaN, false},
  };
  for (const Case& c : cases) {
    // The braces fill group, distance and second, in that order.
    EXPECT_EQ(query::clear_nearest({0, c.d1, c.d2}, c.alpha), c.routes) << c.d1 << " / " << c.d2 << " vs " << c.alpha;
  }
}

TEST(QueryRouting, HierarchicalDrillsBelowTheThresholdWhenThereAreGroups) {
  struct Case {
    double evr, threshold;
    std::size_t groups;
    bool sector;
  };
  // The sector path is taken when EVR is at or above the threshold, or when there are no groups.
  // NaN in EVR or threshold, with groups present, drills, while NaN with no groups still takes the
  // sector path.
  const Case cases[] = {
      {0.35, 0.35, 3, true},  {std::nextafter(0.35, 0.0), 0.35, 3, false}, {0.9, 0.35, 3, true},
      {0.1, 0.35, 0, true},   {kNaN, 0.35, 3, false},                       {0.1, kNaN, 3, false},
      {kNaN, 0.35, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::hierarchical_takes_sector_path(c.evr, c.threshold, c.groups), c.sector)
        << "evr " << c.evr << " threshold " << c.threshold << " groups " << c.groups;
  }
}

// ---- Confidence and the result filter ----

TEST(QueryConfidence, FollowsEvrTimesCertaintyTimesItsRoot) {
  // The worked numbers: confidence is evr times certainty times the root of certainty, floored at
  // 0.01. For example, 0.5 times 0.25 times 0.5 is 0.0625, and at certainty 1e-6 the root 1e-3 is
  // raised to 0.01.
  EXPECT_EQ(query::confidence(0.42, 1.0), 0.42);
  EXPECT_EQ(query::confidence(0.42, 0.0), 0.0);
  EXPECT_EQ(query::confidence(0.5, 0.25), 0.5 * 0.25 * 0.5);
  // The root is floored at 0.01, so a tiny certainty is not squared away.
  EXPECT_EQ(query::confidence(1.0, 1e-6), 1e-6 * 0.01);
  EXPECT_TRUE(std::isnan(query::confidence(0.5, kNaN)));
  EXPECT_TRUE(std::isnan(query::confidence(kNaN, 1.0)));
}

TEST(QueryFilter, KeepsHitsAtTheMinimumsAndDropsNaN) {
  // Both minimums are inclusive, one ulp below either one fails, and NaN never passes.
  EXPECT_TRUE(query::passes_filter(0.0, 0.0, 0.0, 0.0));
  EXPECT_TRUE(query::passes_filter(0.5, 0.2, 0.5, 0.2));
  EXPECT_FALSE(query::passes_filter(std::nextafter(0.5, 0.0), 0.2, 0.5, 0.2));
  EXPECT_FALSE(query::passes_filter(0.5, std::nextafter(0.2, 0.0), 0.5, 0.2));
  EXPECT_FALSE(query::passes_filter(kNaN, 1.0, 0.0, 0.0));
  EXPECT_FALSE(query::passes_filter(1.0, kNaN, 0.0, 0.0));
}

// ---- Queries of built pipelines ----

using Rows = std::vector<std::vector<double>>;

using testing::Corpus;

// The shared clustered corpus, in 16 dimensions by default.
Corpus clustered(std::size_t categories, std::size_t per_category, std::size_t dim = 16, std::uint64_t seed = 5) {
  // Defaults to 16 dimensions and seed 5.
  return testing::clustered(categories, per_category, dim, seed);
}

// Small Monte-Carlo samples keep the builds quick; every group sphere tried is kept, so a
// layer of several groups has spheres to route into.
PipelineConfig quick_config(std::size_t groups = 3) {
  PipelineConfig config;
  // Sample counts for the spatial measurements.
  config.spatial.coverage_samples = 2000;
  config.spatial.exclusivity_samples = 2000;
  config.spatial.voronoi_samples = 2000;
  config.routing.num_domain_groups = groups;
  // A minimum of -1 keeps every sphere the build tries.
  config.inner_sphere.min_evr_improvement = -1.0;
  return config;
}

Pipeline build(const Corpus& corpus, const PipelineConfig& config) {
  auto pipeline = Pipeline::with_config(corpus.labels, corpus.embeddings, config);
  // A failed build throws with the build error's message, failing the test that called it.
  if (!pipeline) throw std::runtime_error(pipeline.error().message());
  return std::move(*pipeline);
}

// The same corpus and fitted projection under another configuration.
Pipeline rebuild(const Pipeline& fitted, const Corpus& corpus, const PipelineConfig& config) {
  // The fitted projection is cloned, so the rebuilt pipeline keeps the same projection and EVR
  // while its configuration changes.
  auto pipeline = Pipeline::with_projection(corpus.labels, corpus.embeddings, fitted.projection().clone(), config);
  if (!pipeline) throw std::runtime_error(pipeline.error().message());
  return std::move(*pipeline);
}

// Queries near and between the clusters, and one far from all of them (the corpus needs 32 rows).
Rows probes(const Corpus& corpus) {
  // Rows 0, 1, 2, 7 and 31 are read, hence the 32-row minimum.
  if (corpus.embeddings.size() < 32) throw std::logic_error("probes() needs a corpus of at least 32 rows");
  Rows out = {corpus.embeddings[0], corpus.embeddings[7], corpus.embeddings[31]};
  std::vector<double> between(corpus.embeddings[0].size());
  for (std::size_t e = 0; e < between.size(); ++e) {
    between[e] = 0.5 * (corpus.embeddings[1][e] + corpus.embeddings[2][e]);
  }
  out.push_back(between);
  // A fixed seed keeps the random probe identical in every test.
  SplitMix64 rng(77);
  out.push_back(embed::gaussian_vector(rng, between.size()));
  return out;
}

std::vector<std::string> ids_of(const std::vector<NearestItem>& hits) {
  std::vector<std::string> ids;
  for (const auto& h : hits) ids.push_back(h.id);
  return ids;
}

void expect_same_hits(const std::vector<NearestItem>& got, const std::vector<NearestItem>& want) {
  // Ids are compared first with ASSERT, so the field checks below never run on mismatched lists.
  ASSERT_EQ(ids_of(got), ids_of(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].category, want[i].category);
    EXPECT_EQ(got[i].distance, want[i].distance);
    EXPECT_EQ(got[i].confidence, want[i].confidence);
    EXPECT_EQ(got[i].certainty, want[i].certainty);
    EXPECT_EQ(got[i].intensity, want[i].intensity);
  }
}

// The angle between the projected query and every exported point, nearest first.
std::vector<std::pair<double, std::size_t>> brute_force(const Pipeline& pipeline, std::span<const double> query) {
  // The angle comes from atan2 of the cross product's length and the dot product, which stays
  // accurate near 0 and π.
  const core::CartesianPoint q = coords::spherical_to_cartesian(pipeline.projection().project(query));
  std::vector<std::pair<double, std::size_t>> ranked;
  for (std::size_t i = 0; i < pipeline.points().size(); ++i) {
    const auto& p = pipeline.points()[i];
    const std::array<double, 3> cross = {q.y * p[2] - q.z * p[1], q.z * p[0] - q.x * p[2], q.x * p[1] - q.y * p[0]};
    const double dot = q.x * p[0] + q.y * p[1] + q.z * p[2];
    ranked.emplace_back(std::atan2(std::hypot(cross[0], cross[1], cross[2]), dot), i);
  }
  // Sorting the pairs breaks distance ties by point index.
  std::sort(ranked.begin(), ranked.end());
  return ranked;
}

// The expected routed answer: the group sphere's hits as items, first k.
std::vector<NearestItem> routed_answer(const Pipeline& p, std::size_t group, std::span<const double> query,
                                       std::size_t k) {
  std::vector<NearestItem> out;
  // No filter is applied here, so the routed path must have kept every sphere hit for this
  // comparison to hold.
  for (const DrillDownResult& hit : group_sphere_nearest(p.layer(), group, query, k)) {
    out.push_back(make_nearest_item(p, hit.item_index, hit.distance, p.explained_variance_ratio()));
  }
  return out;
}

class PipelineQueries : public ::testing::Test {
 protected:
  // Built once for the suite and deleted in reverse order, so the pipelines never outlive the
  // corpus.
  static void SetUpTestSuite() {
    corpus_ = new Corpus(clustered(6, 30));
    routed_ = new Pipeline(build(*corpus_, quick_config()));
    PipelineConfig unrouted = quick_config();
    // Alpha 0 makes tries_routing false, so this pipeline only ever answers on the sector path.
    unrouted.routing.group_routing_alpha = 0.0;
    unrouted_ = new Pipeline(rebuild(*routed_, *corpus_, unrouted));
  }
  static void TearDownTestSuite() {
    delete unrouted_;
    delete routed_;
    delete corpus_;
  }
  static Corpus* corpus_;
  static Pipeline* routed_;    // the default alpha, several groups with spheres
  static Pipeline* unrouted_;  // alpha 0: the sector path only
};
Corpus* PipelineQueries::corpus_ = nullptr;
Pipeline* PipelineQueries::routed_ = nullptr;
Pipeline* PipelineQueries::unrouted_ = nullptr;

TEST_F(PipelineQueries, FixtureHasAWeakProjectionAndGroupSpheres) {
  // The fixture must sit below the routing ceiling, with at least two groups, each of them holding
  // a sphere.
  EXPECT_LT(routed_->explained_variance_ratio(), query::kRoutingEvrCeiling);
  EXPECT_GE(routed_->layer().domain_groups.size(), 2u);
  EXPECT_EQ(routed_->layer().group_inner_spheres.size(), routed_->layer().domain_groups.size());
}

TEST_F(PipelineQueries, SectorPathMatchesABruteForceScanOfTheExportedPoints) {
  const Pipeline& p = *unrouted_;
  for (const auto& q : probes(*corpus_)) {
    for (std::size_t k : {1u, 5u, 17u}) {
      const auto hits = nearest(p, q, k);
      const auto truth = brute_force(p, q);
      // The corpus holds 180 rows, so every k tried here is filled.
      ASSERT_EQ(hits.size(), k);
      for (std::size_t i = 0; i < k; ++i) {
        // Rank by rank the distances agree; ids may swap only between equally distant items.
        EXPECT_NEAR(hits[i].distance, truth[i].first, 1e-9) << "rank " << i << " of k " << k;
        // The id's text past its first two characters is the item's row index.
        const std::size_t item = std::stoul(hits[i].id.substr(2));
        EXPECT_EQ(hits[i].category, corpus_->labels[item]);
        // The hit's own brute-force angle must match too, since equally distant items may trade
        // ranks.
        const auto own = std::find_if(truth.begin(), truth.end(), [&](const auto& t) { return t.second == item; });
        EXPECT_NEAR(own->first, hits[i].distance, 1e-9);
        if (i > 0) {
          EXPECT_LE(hits[i - 1].distance, hits[i].distance);
        }
      }
      expect_same_hits(hits, sector_nearest(p, q, k, p.explained_variance_ratio()));
    }
  }
}

TEST_F(PipelineQueries, MakeNearestItemReadsTheItemViews) {
  const Pipeline& p = *routed_;
  const double evr = p.explained_variance_ratio();
  // The first, a middle and the last of the 180 items.
  for (std::size_t i : {0u, 7u, 179u}) {
    const NearestItem item = make_nearest_item(p, i, 0.25, evr);
    const index::IndexedItem* stored = p.index().get(item.id);
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->projected.has_value());
    EXPECT_EQ(item.id, p.ids()[i]);
    EXPECT_EQ(item.category, corpus_->labels[i]);
    EXPECT_EQ(item.distance, 0.25);
    EXPECT_EQ(item.certainty, stored->projected->certainty);
    EXPECT_EQ(item.intensity, stored->projected->intensity);
    EXPECT_EQ(item.confidence, query::confidence(evr, item.certainty));
  }
  // The EVR passed in counts, not the pipeline's own.
  EXPECT_EQ(make_nearest_item(p, 3, 0.0, 0.0).confidence, 0.0);
  // An index one past the last item breaks the contract.
  EXPECT_THROW((void)make_nearest_item(p, p.size(), 0.0, evr), ContractFailure);
}

TEST_F(PipelineQueries, ZeroKAnswersNothingOnEveryPath) {
  for (const auto& q : probes(*corpus_)) {
    EXPECT_TRUE(nearest(*routed_, q, 0).empty());
    EXPECT_TRUE(nearest(*unrouted_, q, 0).empty());
    EXPECT_TRUE(sector_nearest(*routed_, q, 0, 0.5).empty());
    EXPECT_TRUE(hierarchical_nearest(*routed_, q, 0).empty());  // default threshold: the sector path
  }
  PipelineConfig drill = quick_config();
  // Threshold 1.0 makes the hierarchical query drill on this fixture.
  drill.routing.low_evr_threshold = 1.0;
  const Pipeline drilling = rebuild(*routed_, *corpus_, drill);
  EXPECT_TRUE(hierarchical_nearest(drilling, corpus_->embeddings[0], 0).empty());
}

TEST_F(PipelineQueries, KBeyondTheItemsGivesEveryCandidateOnceWithoutAllocatingForK) {
  PipelineConfig drill = quick_config();
  drill.routing.low_evr_threshold = 1.0;
  const Pipeline drilling = rebuild(*routed_, *corpus_, drill);
  const std::size_t n = corpus_->embeddings.size();
  // A caller's k is never a size to reserve: the largest ones must answer as n + 1 does.
  for (std::size_t k : {n + 1, std::size_t{1} << 40, std::numeric_limits<std::size_t>::max()}) {
    for (const auto& q : probes(*corpus_)) {
      EXPECT_EQ(nearest(*unrouted_, q, k).size(), n) << k;
      const auto ids = ids_of(nearest(*unrouted_, q, k));
      // All n ids distinct: every item appears once.
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), n);

      // Routed or not, at most the items; routed answers hold the whole group.
      const auto routed = nearest(*routed_, q, k);
      EXPECT_LE(routed.size(), n);
      EXPECT_FALSE(routed.empty());

      const auto drilled = hierarchical_nearest(drilling, q, k);
      const auto group = query::nearest_group(drilling.layer().domain_groups, drilling.projection().project(q));
      // A drilled answer with unlimited k holds every item of the nearest group.
      EXPECT_EQ(drilled.size(), drilling.layer().domain_groups[group->group].total_items) << k;
    }
  }
}

// ---- Domain routing, on and off at its boundaries ----

TEST_F(PipelineQueries, RoutesOnlyWhenAlphaExceedsTheDistanceRatio) {
  const Pipeline& p = *routed_;
  std::size_t checked = 0;
  for (const auto& q : probes(*corpus_)) {
    const auto group = query::nearest_group(p.layer().domain_groups, p.projection().project(q));
    ASSERT_TRUE(group.has_value());
    const double ratio = group->distance / group->second;
    // Skips probes whose ratio is not strictly between 0 and 1, NaN included, where no alpha sits
    // just above the ratio to test.
    if (!(ratio > 0 && ratio < 1)) continue;
    ++checked;
    PipelineConfig at = quick_config();
    // Alpha equal to the ratio must stay on the sector path, and the next double above must route.
    at.routing.group_routing_alpha = ratio;
    PipelineConfig above = quick_config();
    above.routing.group_routing_alpha = std::nextafter(ratio, 2.0);
    const Pipeline stays = rebuild(p, *corpus_, at);
    const Pipeline routes = rebuild(p, *corpus_, above);
    for (std::size_t k : {3u, 12u}) {
      expect_same_hits(nearest(stays, q, k), sector_nearest(stays, q, k, stays.explained_variance_ratio()));
      const auto routed = nearest(routes, q, k);
      expect_same_hits(routed, routed_answer(routes, group->group, q, k));
      // Every routed hit belongs to the nearest group.
      const auto& members = routes.layer().group_inner_spheres.at(group->group).member_indices;
      for (const auto& hit : routed) {
        const std::size_t item = std::stoul(hit.id.substr(2));
        EXPECT_NE(std::find(members.begin(), members.end(), item), members.end()) << hit.id;
      }
    }
  }
  // At least three probes must have reached the boundary check.
  EXPECT_GE(checked, 3u);
}

TEST(PipelineRouting, NeverRoutesForAStrongProjectionOrALoneGroup) {
  // Three-dimensional embeddings are explained in full (EVR 1), so a huge alpha still stays out.
  PipelineConfig strong_config = quick_config();
  // An enormous alpha would route any ratio, so only the EVR keeps this pipeline on the sector
  // path.
  strong_config.routing.group_routing_alpha = 1e9;
  const Corpus flat = clustered(6, 30, 3);
  const Pipeline strong = build(flat, strong_config);
  ASSERT_GE(strong.explained_variance_ratio(), query::kRoutingEvrCeiling);
  // Spheres exist, so staying out comes from the EVR and not from a missing sphere.
  ASSERT_FALSE(strong.layer().group_inner_spheres.empty());

  // A single domain group gets no sphere to route into.
  PipelineConfig lone_config = quick_config(1);
  // With one group there is no sphere to route into, so the same enormous alpha still stays out.
  lone_config.routing.group_routing_alpha = 1e9;
  const Corpus wide = clustered(6, 30);
  const Pipeline lone = build(wide, lone_config);
  ASSERT_EQ(lone.layer().domain_groups.size(), 1u);
  ASSERT_LT(lone.explained_variance_ratio(), query::kRoutingEvrCeiling);

  // Both pipelines must answer each probe exactly as the sector path does.
  for (const auto& [pipeline, corpus] : {std::pair{&strong, &flat}, std::pair{&lone, &wide}}) {
    for (const auto& q : probes(*corpus)) {
      expect_same_hits(nearest(*pipeline, q, 10), sector_nearest(*pipeline, q, 10, pipeline->explained_variance_ratio()));
    }
  }
}

TEST(PipelineRouting, ALayerWithoutCategoriesAnswersOnTheSectorPath) {
  // Every category dropped: no domain groups, so both queries take the sector path.
  PipelineConfig config = quick_config();
  // A minimum far above 12 rows per category drops every category.
  config.min_category_size = 1000;
  // 3 categories of 12 give 36 rows.
  const Corpus corpus = clustered(3, 12);  // probes() reads rows up to 31
  const Pipeline p = build(corpus, config);
  ASSERT_TRUE(p.layer().categories.empty());
  ASSERT_TRUE(p.layer().domain_groups.empty());
  for (const auto& q : probes(corpus)) {
    const auto sector = sector_nearest(p, q, 5, p.explained_variance_ratio());
    EXPECT_EQ(sector.size(), 5u);
    expect_same_hits(nearest(p, q, 5), sector);
    expect_same_hits(hierarchical_nearest(p, q, 5), sector);
  }
}

// ---- Hierarchical nearest ----

// The drill answer built by hand: each member category of the nearest group in order, merged
// by distance, first k.
std::vector<NearestItem> drilled_answer(const Pipeline& p, std::span<const double> q, std::size_t k) {
  // Drills each member category of the nearest group, merges with a stable sort by distance and
  // cuts to k.
  const auto group = query::nearest_group(p.layer().domain_groups, p.projection().project(q));
  std::vector<NearestItem> all;
  for (std::size_t c : p.layer().domain_groups[group->group].member_categories) {
    for (const auto& hit : drill_down(p.layer(), p.layer().categories[c].name, q, p.projection(), k)) {
      all.push_back(make_nearest_item(p, hit.item_index, hit.distance, p.explained_variance_ratio()));
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
  if (all.size() > k) all.resize(k);
  return all;
}

TEST_F(PipelineQueries, HierarchicalTakesTheSectorPathFromTheThresholdUp) {
  const double evr = routed_->explained_variance_ratio();
  struct Case {
    double threshold;
    bool drills;
  };
  // Threshold equal to EVR takes the sector path, and one ulp above drills. Threshold 0 takes the
  // sector path, and NaN drills.
  const Case cases[] = {
      {evr, false},
      {std::nextafter(evr, 2.0), true},
      {0.0, false},
      {std::numeric_limits<double>::quiet_NaN(), true},  // NaN takes the group route
  };
  for (const Case& c : cases) {
    PipelineConfig config = quick_config();
    config.routing.low_evr_threshold = c.threshold;
    const Pipeline p = rebuild(*routed_, *corpus_, config);
    for (const auto& q : probes(*corpus_)) {
      for (std::size_t k : {1u, 8u, 40u}) {
        // Each case's expectation must be non-empty, so the comparison checks real hits.
        const auto want = c.drills ? drilled_answer(p, q, k) : sector_nearest(p, q, k, evr);
        ASSERT_FALSE(want.empty());
        expect_same_hits(hierarchical_nearest(p, q, k), want);
      }
    }
  }
}

}  // namespace
}  // namespace zelvorin::pipeline
