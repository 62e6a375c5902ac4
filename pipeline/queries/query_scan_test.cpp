// The nearest-style queries beside the straightforward computations they must reproduce: every
// member measured with angular_distance and sorted stably, every stored item tested against the
// similarity angle. Ids, distances (to the bit) and order must agree, ties and duplicates included.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/coords.hpp"
#include "embed/random_projection.hpp"
#include "pipeline/layer/inner_sphere.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/queries/dispatch.hpp"
#include "pipeline/queries/query.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline {
namespace {

using Rows = std::vector<std::vector<double>>;

// ---- The computations the queries replaced, kept as they were ----

std::vector<DrillDownResult> nearest_first(std::vector<DrillDownResult> hits, std::size_t k) {
  // Stable sort keeps members of equal distance in their original list order, so tied ranks still
  // agree id by id with the queries under test.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const DrillDownResult& a, const DrillDownResult& b) { return total_less(a.distance, b.distance); });
  // The cut comes after the sort and never reserves by k: k of 0 empties the list, and any k at or
  // above the size, up to size_t max, keeps every hit.
  if (hits.size() > k) hits.resize(k);
  return hits;
}

// Projects the query with whichever projection alternative the sphere holds, measures it against
// every stored position, marks each hit as measured inside the sphere, and keeps the nearest k.
// positions[i] and member_indices[i] describe the same member.
std::vector<DrillDownResult> reference_in_sphere(const InnerSphere& sphere, std::span<const double> query,
                                                 std::size_t k) {
  const core::SphericalPoint projected =
      std::visit([&](const auto& p) { return p.project(query); }, sphere.projection);
  std::vector<DrillDownResult> hits;
  for (std::size_t i = 0; i < sphere.positions.size(); ++i) {
    hits.push_back({sphere.member_indices[i], coords::angular_distance(projected, sphere.positions[i]), true});
  }
  return nearest_first(std::move(hits), k);
}

// A name missing from name_index answers empty. A category with an inner sphere is measured inside
// it; otherwise its members are measured against the global item positions under the pipeline
// projection and marked false.
std::vector<DrillDownResult> reference_drill_down(const CategoryLayer& layer, std::string_view name,
                                                  std::span<const double> query, const AnyProjection& projection,
                                                  std::size_t k) {
  const auto found = layer.name_index.find(std::string(name));
  if (found == layer.name_index.end()) return {};
  const std::size_t index = found->second;
  // inner_spheres is keyed by the category index that name_index returns, so a category without a
  // sphere falls through to the global positions.
  if (const auto sphere = layer.inner_spheres.find(index); sphere != layer.inner_spheres.end()) {
    return reference_in_sphere(sphere->second, query, k);
  }
  const core::SphericalPoint projected = projection.project(query);
  std::vector<DrillDownResult> hits;
  for (std::size_t item : layer.categories[index].member_indices) {
    hits.push_back({item, coords::angular_distance(layer.item_positions[item], projected), false});
  }
  return nearest_first(std::move(hits), k);
}

// A group index without a group sphere, including one past the last group, answers empty.
std::vector<DrillDownResult> reference_group_sphere_nearest(const CategoryLayer& layer, std::size_t group,
                                                            std::span<const double> query, std::size_t k) {
  const auto sphere = layer.group_inner_spheres.find(group);
  if (sphere == layer.group_inner_spheres.end()) return {};
  return reference_in_sphere(sphere->second, query, k);
}

// k of 0 answers empty before any projection. Routing needs all of: tries_routing, a nearest
// group, a sphere for that group, and a clear lead over the runner-up. Otherwise, or when
// filtering leaves nothing, the answer comes from sector_nearest.
std::vector<NearestItem> reference_nearest(const Pipeline& p, std::span<const double> embedding, std::size_t k) {
  if (k == 0) return {};
  const double evr = p.explained_variance_ratio();
  const double alpha = p.config().routing.group_routing_alpha;
  if (query::tries_routing(evr, alpha)) {
    const auto group = query::nearest_group(p.layer().domain_groups, p.projection().project(embedding));
    if (group && p.layer().group_inner_spheres.contains(group->group) && query::clear_nearest(*group, alpha)) {
      std::vector<NearestItem> routed;
      for (const DrillDownResult& hit : reference_group_sphere_nearest(p.layer(), group->group, embedding, k)) {
        NearestItem item = make_nearest_item(p, hit.item_index, hit.distance, evr);
        // The filter runs after the sphere has already cut to k, so a routed answer can hold fewer
        // than k hits even when the group has more members.
        if (query::passes_filter(item.certainty, item.confidence, p.min_certainty(), p.min_confidence())) {
          routed.push_back(std::move(item));
        }
      }
      // A routed list emptied by the filter falls back to the sector path instead of answering
      // nothing.
      if (!routed.empty()) {
        if (routed.size() > k) routed.resize(k);
        return routed;
      }
    }
  }
  return sector_nearest(p, embedding, k, evr);
}

// When the path test says so, the sector path answers outright. Otherwise each member category of
// the nearest group is drilled for its own top k, and the hits are merged by a stable sort, so
// ties keep category order. The merge is then cut to k, and an empty merge falls back to the
// sector path.
std::vector<NearestItem> reference_hierarchical(const Pipeline& p, std::span<const double> embedding, std::size_t k) {
  const double evr = p.explained_variance_ratio();
  const CategoryLayer& layer = p.layer();
  if (query::hierarchical_takes_sector_path(evr, p.config().routing.low_evr_threshold, layer.domain_groups.size())) {
    return sector_nearest(p, embedding, k, evr);
  }
  const auto group = query::nearest_group(layer.domain_groups, p.projection().project(embedding));
  std::vector<NearestItem> hits;
  for (std::size_t c : layer.domain_groups[group->group].member_categories) {
    // Each category contributes at most k hits, so before the cut the merge holds at most k times
    // the group's category count.
    for (const DrillDownResult& hit : reference_drill_down(layer, layer.categories[c].name, embedding, p.projection(), k)) {
      hits.push_back(make_nearest_item(p, hit.item_index, hit.distance, evr));
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const NearestItem& a, const NearestItem& b) { return total_less(a.distance, b.distance); });
  if (hits.size() > k) hits.resize(k);
  if (hits.empty()) return sector_nearest(p, embedding, k, evr);
  return hits;
}

// The cosine becomes an angle through acos after clamping to [-1, 1]. For example, 2.0 clamps to 1
// and gives angle 0, so only items at distance exactly 0 pass, while -3.0 clamps to -1 and gives
// π. A NaN threshold stays NaN through clamp and acos, so no comparison holds and nothing is
// returned.
std::vector<index::IndexedItem> reference_similar_above(const EmbeddingIndex& index, std::span<const double> query,
                                                        double min_cosine) {
  const core::SphericalPoint projected = index.projection().project(query);
  const double angle = std::acos(std::clamp(min_cosine, -1.0, 1.0));
  std::vector<index::IndexedItem> out;
  // Items come out in the order the sector index's items() yields them, unsorted by distance.
  for (const index::IndexedItem* item : index.sectors().items()) {
    // The comparison is inclusive, so an item lying exactly on the boundary angle is kept.
    if (coords::angular_distance(projected, item->position) <= angle) out.push_back(*item);
  }
  return out;
}

// Selection uses the index's projection, while each hit's distance is measured again from the
// pipeline projection's point. Hits below the pipeline's minimum certainty or confidence are
// dropped.
std::vector<NearestItem> reference_similar_items(const Pipeline& p, std::span<const double> embedding,
                                                 double min_cosine) {
  const core::SphericalPoint projected = p.projection().project(embedding);
  const double evr = p.explained_variance_ratio();
  std::vector<NearestItem> out;
  for (const index::IndexedItem& item : reference_similar_above(p.index(), embedding, min_cosine)) {
    // An item without a projected view counts as fully certain and takes its stored magnitude as
    // intensity.
    const double certainty = item.projected ? item.projected->certainty : 1.0;
    const double intensity = item.projected ? item.projected->intensity : item.magnitude;
    NearestItem hit{
        .id = item.id,
        .category = std::string(p.category_for_id(item.id)),
        .confidence = query::confidence(evr, certainty),
        .distance = coords::angular_distance(projected, item.position),
        .certainty = certainty,
        .intensity = intensity,
    };
    if (query::passes_filter(hit.certainty, hit.confidence, p.min_certainty(), p.min_confidence())) {
      out.push_back(std::move(hit));
    }
  }
  return out;
}

// ---- Bit-for-bit comparisons ----

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Distances are compared as bit patterns, so any difference in rounding, or 0.0 against -0.0,
// fails. ASSERT_EQ on the sizes stops the helper before indexing past the shorter list.
void expect_same(const std::vector<DrillDownResult>& got, const std::vector<DrillDownResult>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].item_index, want[i].item_index) << "rank " << i;
    EXPECT_EQ(bits(got[i].distance), bits(want[i].distance)) << "rank " << i;
    EXPECT_EQ(got[i].used_inner_sphere, want[i].used_inner_sphere) << "rank " << i;
  }
}

// Owned items or the borrowed views of them.
template <class Hit>
void expect_same(const std::vector<Hit>& got, const std::vector<NearestItem>& want) {
  // Hit only needs the fields read below, so owned NearestItem lists and NearestView lists compare
  // against the same reference.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << "rank " << i;
    EXPECT_EQ(got[i].category, want[i].category) << "rank " << i;
    EXPECT_EQ(bits(got[i].distance), bits(want[i].distance)) << "rank " << i;
    EXPECT_EQ(bits(got[i].confidence), bits(want[i].confidence)) << "rank " << i;
    EXPECT_EQ(bits(got[i].certainty), bits(want[i].certainty)) << "rank " << i;
    EXPECT_EQ(bits(got[i].intensity), bits(want[i].intensity)) << "rank " << i;
  }
}

// Items are matched by id and by the exact bits of theta alone.
void expect_same(const std::vector<index::IndexedItem>& got, const std::vector<index::IndexedItem>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << "place " << i;
    EXPECT_EQ(bits(got[i].position.theta), bits(want[i].position.theta)) << "place " << i;
  }
}

// ---- The corpora ----

struct Case {
  // Label for SCOPED_TRACE messages.
  std::string name;
  testing::Corpus corpus;
  PipelineConfig config;
  // Fixed per case, so every test runs the same probes against the same build.
  Rows queries;
};

// Queries on stored rows (each at distance 0 from its own item, and from its copies), between
// rows, at random, at the origin and far along a row.
Rows queries_for(const testing::Corpus& corpus, std::uint64_t seed) {
  // Reads rows 0 through 5 and the last row, so the corpus needs at least six rows.
  const Rows& rows = corpus.embeddings;
  const std::size_t dim = rows[0].size();
  // Stored rows give hits at distance 0, including from any rows copied from them.
  Rows out = {rows[0], rows[1], rows[rows.size() / 2], rows.back()};
  std::vector<double> between(dim), far(dim);
  for (std::size_t e = 0; e < dim; ++e) {
    between[e] = 0.5 * (rows[3][e] + rows[4][e]);
    // Scaling by 1000 keeps the direction of row 5 but puts the query far from the origin.
    far[e] = 1e3 * rows[5][e];
  }
  out.push_back(between);
  out.push_back(far);
  // The origin query has no direction of its own.
  out.push_back(std::vector<double>(dim, 0.0));
  SplitMix64 rng(seed);
  // Three Gaussian queries drawn from the case's seed, so they repeat from run to run.
  for (int i = 0; i < 3; ++i) out.push_back(embed::gaussian_vector(rng, dim));
  return out;
}

// Rows copied over others of their own category, in runs and scattered, so that positions tie.
testing::Corpus with_duplicates(testing::Corpus corpus, std::size_t categories) {
  Rows& rows = corpus.embeddings;
  // The step of 7 scatters the copies, and the guard keeps i + 3 * categories inside the rows. For
  // example, with 5 categories, row 0 overwrites rows 5 and 15, and row 7 overwrites rows 12 and
  // 22.
  for (std::size_t i = 0; i + 3 * categories < rows.size(); i += 7) {
    rows[i + categories] = rows[i];
    rows[i + 3 * categories] = rows[i];
  }
  return corpus;
}

// Every sphere the build tries is kept, and the hierarchical query always drills.
PipelineConfig drilling_config() {
  PipelineConfig config = testing::quick_config();
  // Three domain groups, so there are group spheres to route into.
  config.routing.num_domain_groups = 3;
  // A threshold of 1.0 sends every EVR below 1 down the drilling path of the hierarchical query.
  config.routing.low_evr_threshold = 1.0;
  // A negative minimum improvement keeps every sphere whose improvement is at least -1.
  config.inner_sphere.min_evr_improvement = -1.0;
  return config;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // Queries are built from the corpus before the corpus is moved into the case.
  auto add = [&](std::string name, testing::Corpus corpus, PipelineConfig config, std::uint64_t seed) {
    Rows queries = queries_for(corpus, seed);
    out.push_back({std::move(name), std::move(corpus), std::move(config), std::move(queries)});
  };
  // Arguments are categories, rows per category, dimension and seed.
  add("clustered", testing::clustered(6, 30, 16, 5), drilling_config(), 1);
  add("duplicates", with_duplicates(testing::clustered(5, 24, 12, 8), 5), drilling_config(), 2);
  // Categories below the sphere size: drill-downs measure the global positions.
  add("small categories", testing::clustered(8, 15, 10, 13), drilling_config(), 3);
  // Categories and groups large enough for the kernel candidate, which then always wins.
  PipelineConfig kernel = drilling_config();
  // A negative minimum makes the kernel candidate win for every sphere large enough to try it.
  kernel.inner_sphere.min_kernel_improvement = -1.0;
  add("kernel spheres", testing::clustered(3, 90, 10, 21), kernel, 4);
  return out;
}

Pipeline build(const Case& c) {
  // Builds from the case's labels, embeddings and configuration.
  auto pipeline = Pipeline::with_config(c.corpus.labels, c.corpus.embeddings, c.config);
  EXPECT_TRUE(pipeline.has_value());
  return std::move(*pipeline);
}

std::vector<std::size_t> ks(std::size_t n) {
  // Covers 0, small k, exactly n, just past n, and size_t max, which must answer as n + 1 does.
  return {0, 1, 3, 10, 40, n, n + 1, std::numeric_limits<std::size_t>::max()};
}

// A stable sort keeps tied members in list order; a tie among the first k shows it was needed.
bool has_tie(const std::vector<DrillDownResult>& hits) {
  // Only neighbours are compared because the list is already sorted by distance.
  for (std::size_t i = 1; i < hits.size(); ++i) {
    if (hits[i].distance == hits[i - 1].distance) return true;
  }
  return false;
}

TEST(QueryScans, DrillDownsAndGroupSpheresMatchMeasuringEveryMember) {
  // Coverage counters, checked after the loops so that the cases really exercise each branch.
  std::size_t kernel_spheres = 0, bare_categories = 0, ties = 0;
  for (const Case& c : cases()) {
    const Pipeline p = build(c);
    const CategoryLayer& layer = p.layer();
    for (const auto& [index, sphere] : layer.inner_spheres) {
      // Adds one for each category sphere that holds a kernel PCA projection.
      kernel_spheres += std::holds_alternative<embed::KernelPcaProjection>(sphere.projection);
    }
    // Categories minus spheres counts the categories that drill through global positions.
    bare_categories += layer.categories.size() - layer.inner_spheres.size();
    // The same layer without the kept directions measures from the positions instead.
    CategoryLayer bare = layer;
    // With the kept directions cleared, the queries must still give the same bits from the
    // positions alone.
    bare.member_directions.clear();
    for (auto& [index, sphere] : bare.inner_spheres) sphere.directions.clear();
    for (auto& [index, sphere] : bare.group_inner_spheres) sphere.directions.clear();
    for (std::size_t q = 0; q < c.queries.size(); ++q) {
      const auto& query = c.queries[q];
      // Projected once so that the drill_down overload taking a point is checked against the same
      // reference.
      const core::SphericalPoint projected = p.projection().project(query);
      for (std::size_t k : ks(p.size())) {
        SCOPED_TRACE(c.name + ", query " + std::to_string(q) + ", k " + std::to_string(k));
        for (const CategorySummary& category : layer.categories) {
          const auto want = reference_drill_down(layer, category.name, query, p.projection(), k);
          // Ties are counted only at k of 10, where a tie inside the first k shows the stable
          // order mattered.
          ties += k == 10 && has_tie(want);
          expect_same(drill_down(layer, category.name, query, p.projection(), k), want);
          expect_same(drill_down(layer, category.name, query, projected, k), want);
          expect_same(drill_down(bare, category.name, query, p.projection(), k), want);
        }
        // Every group index is tried, and one without a sphere must answer empty on both sides.
        for (std::size_t g = 0; g < layer.domain_groups.size(); ++g) {
          const auto want = reference_group_sphere_nearest(layer, g, query, k);
          expect_same(group_sphere_nearest(layer, g, query, k), want);
          expect_same(group_sphere_nearest(bare, g, query, k), want);
        }
      }
    }
  }
  // The table holds what it is for: kernel spheres, categories without a sphere, and ties.
  EXPECT_GT(kernel_spheres, 0u);
  EXPECT_GT(bare_categories, 0u);
  EXPECT_GT(ties, 0u);
}

TEST(QueryScans, NearestAndHierarchicalMatchTheirReferences) {
  // Counts the queries where the routed answer differs from the sector answer.
  std::size_t routed = 0;
  for (const Case& c : cases()) {
    const Pipeline p = build(c);
    for (std::size_t q = 0; q < c.queries.size(); ++q) {
      const auto& query = c.queries[q];
      for (std::size_t k : ks(p.size())) {
        SCOPED_TRACE(c.name + ", query " + std::to_string(q) + ", k " + std::to_string(k));
        const auto routed_or_not = nearest(p, query, k);
        expect_same(routed_or_not, reference_nearest(p, query, k));
        expect_same(hierarchical_nearest(p, query, k), reference_hierarchical(p, query, k));
        if (k == 10) {
          const auto sector = sector_nearest(p, query, k, p.explained_variance_ratio());
          // A different size or id sequence at k of 10 shows the query took the routed path.
          routed += routed_or_not.size() != sector.size() ||
                    !std::equal(routed_or_not.begin(), routed_or_not.end(), sector.begin(),
                                [](const auto& a, const auto& b) { return a.id == b.id; });
        }
      }
    }
  }
  // The table reaches the routed path, not only the sector index.
  EXPECT_GT(routed, 0u);
}

TEST(QueryScans, SimilarityMatchesTestingEveryItem) {
  for (const Case& c : cases()) {
    const Pipeline p = build(c);
    // Includes values outside [-1, 1], both ends exactly, and NaN, to exercise the clamp and the
    // NaN case.
    std::vector<double> thresholds = {0.999, 0.99, 0.9, 0.5, 0.0, -0.5, -1.0, -3.0, 1.0, 2.0,
                                      std::numeric_limits<double>::quiet_NaN()};
    for (std::size_t q = 0; q < c.queries.size(); ++q) {
      const auto& query = c.queries[q];
      // Thresholds at some items' own cosines, so that items lie exactly on the boundary.
      const core::SphericalPoint projected = p.index().projection().project(query);
      std::vector<double> at_items = thresholds;
      // Every eleventh item contributes the cosine of its own distance, a threshold that lies on
      // or next to that item.
      for (std::size_t i = 0; i < p.size(); i += 11) {
        const index::IndexedItem* item = p.index().get(p.ids()[i]);
        at_items.push_back(std::cos(coords::angular_distance(projected, item->position)));
      }
      for (double min_cosine : at_items) {
        SCOPED_TRACE(c.name + ", query " + std::to_string(q) + ", min_cosine " + std::to_string(min_cosine));
        // Both sides project through the index's own projection.
        expect_same(query::similar_above(p.index(), query, min_cosine),
                    reference_similar_above(p.index(), query, min_cosine));
        // The dispatched query must succeed and give the same items as the reference.
        const auto answer = run_query(p, ask::SimilarAbove{min_cosine}, query);
        ASSERT_TRUE(answer.has_value());
        const std::vector<NearestItem> reference = reference_similar_items(p, query, min_cosine);
        expect_same(answer->items, reference);
        // The borrowed form: the same hits, each naming its item's position.
        const std::vector<NearestView> views = similar_views(p, query, min_cosine);
        // The borrowed views must match the owned reference field by field.
        expect_same(views, reference);
        for (const NearestView& view : views) {
          ASSERT_TRUE(view.item.has_value()) << view.id;
          // Each view's item index must point back to the id it reports.
          EXPECT_EQ(p.ids()[*view.item], view.id);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvorin::pipeline
