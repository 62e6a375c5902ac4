/*
 * Checks the inner-sphere decisions at their bounds, the single and batched sphere fits against
 * fits made by hand, and the read operations on a layer assembled by hand. Fixed-seed helpers
 * build the data: a corpus whose "flat" items the global projection explains poorly, and arc rows
 * set against an unrelated global projection, so that margins of -1.0 let a kernel fit win.
 * Batched fits are checked slot by slot against a serial `build_inner_sphere` of the same set, log
 * events included, in the default pool and in a one-thread arena. Nearest-member answers are
 * checked against a brute-force ordering.
 */
#include "pipeline/layer/inner_sphere.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/coords.hpp"
#include "support/contract.hpp"
#include "support/log_capture.hpp"
#include "support/rng.hpp"

#include <oneapi/tbb/task_arena.h>

namespace zelvorin::pipeline {
namespace {

using category::build_inner_sphere;

// Row length of every corpus and unrelated row; `arc_rows` also gives eight values per row, four
// cos/sin pairs.
constexpr std::size_t kDim = 8;

// Spreads `next_f64()` symmetrically around zero: a draw of 0.75 with half_width 3 gives (1.5 - 1)
// * 3 = 1.5.
double uniform(SplitMix64& rng, double half_width) { return (rng.next_f64() * 2 - 1) * half_width; }

// Items of "wide" spread far over the first three axes, which the global projection follows;
// items of "flat" sit off to the side and vary only in axes 3-5, which it barely sees, so their
// own PCA explains them much better than the global one.
struct Corpus {
  // One row of kDim values per item, in creation order.
  std::vector<std::vector<double>> embeddings;
  // Parallel to `embeddings`: slot i is the category of item i, either "wide" or "flat".
  std::vector<std::string> labels;
  // Ascending, since items are appended in index order.
  std::vector<std::size_t> flat;  // indices of the "flat" items
};

// Seed 11 is fixed, so every call with the same sizes gives the same corpus. Flat items take odd
// positions until `flat` of them exist, and the rest are wide. For make_corpus(30, 24) that makes
// positions 1, 3, …, 47 flat and leaves 48 to 53 all wide.
Corpus make_corpus(std::size_t wide, std::size_t flat) {
  SplitMix64 rng(11);
  Corpus corpus;
  for (std::size_t i = 0; i < wide + flat; ++i) {
    std::vector<double> x(kDim, 0.0);
    // Once `flat` flat items exist, every further position, odd or even, becomes wide.
    const bool is_flat = i % 2 == 1 && corpus.flat.size() < flat;
    if (is_flat) {
      // Axis 6 set to 1 moves every flat item off the wide cloud, whose axis 7 lies between 0.1
      // and 0.3 instead.
      x[6] = 1.0;
      for (std::size_t a = 3; a < 6; ++a) x[a] = uniform(rng, 0.6);
      corpus.flat.push_back(corpus.embeddings.size());
      corpus.labels.push_back("flat");
    } else {
      for (std::size_t a = 0; a < 3; ++a) x[a] = uniform(rng, 3.0);
      x[7] = 0.2 + uniform(rng, 0.1);
      corpus.labels.push_back("wide");
    }
    corpus.embeddings.push_back(x);
  }
  return corpus;
}

AnyProjection fit_global(const Corpus& corpus) {
  // Default pipeline configuration; a failed fit is recorded as a test failure here, before the
  // dereference.
  auto fitted = AnyProjection::fit(corpus.embeddings, corpus.labels, PipelineConfig{});
  EXPECT_TRUE(fitted.has_value());
  return std::move(*fitted);
}

// A set of `n` items whose kernel fit is cheap to state: the members of a small arc.
std::vector<std::vector<double>> arc_rows(std::size_t n) {
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < n; ++i) {
    // t runs over [0, 3) in n equal steps; for n = 80 the member i = 40 sits at t = 1.5, and its
    // row holds cos(kt), sin(kt) for k = 1 to 4.
    const double t = 3.0 * static_cast<double>(i) / static_cast<double>(n);
    std::vector<double> x;
    for (int k = 1; k <= 4; ++k) {
      x.push_back(std::cos(k * t));
      x.push_back(std::sin(k * t));
    }
    rows.push_back(x);
  }
  return rows;
}

std::vector<std::size_t> all_indices(std::size_t n) {
  // Identity list 0..n-1: the set of every row, in ascending order.
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

// A global projection under which every arc row is poorly explained: fitted on unrelated rows.
AnyProjection unrelated_global() {
  // Seed 5 and 40 rows uniform in ±1 on every axis, all under one label, so the projection follows
  // none of the arc's structure.
  SplitMix64 rng(5);
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 40; ++i) {
    std::vector<double> x(kDim, 0.0);
    for (auto& v : x) v = uniform(rng, 1.0);
    rows.push_back(x);
  }
  std::vector<std::string> labels(rows.size(), "noise");
  return std::move(*AnyProjection::fit(rows, labels, PipelineConfig{}));
}

std::string projection_type(const InnerSphere& sphere) {
  // Names the projection alternative the sphere holds, with the same strings
  // `inner_sphere_reports` is expected to give.
  return std::holds_alternative<embed::KernelPcaProjection>(sphere.projection) ? "KernelPca" : "LinearPca";
}

// ---------------------------------------------------------------------------------------------
// The decisions, at their bounds.

TEST(InnerSphereDecision, PcaMustImproveByTheMarginTakenInDoubles) {
  struct Case {
    double pca, global, margin;
    bool builds;
  };
  const Case cases[] = {
      {0.59, 0.5, 0.1, false},
      {0.6, 0.5, 0.1, false},  // 0.6 - 0.5 is just below 0.1 in doubles
      {0.61, 0.5, 0.1, true},
      {0.75, 0.5, 0.25, true},  // exactly the margin is enough
      {1.0, 0.0, 0.1, true},
  };
  // A fresh default config per case, so only the margin differs from one case to the next.
  for (const Case& c : cases) {
    InnerSphereConfig config;
    config.min_evr_improvement = c.margin;
    EXPECT_EQ(category::inner::pca_improves(c.pca, c.global, config), c.builds)
        << c.pca << " vs " << c.global << " margin " << c.margin;
  }
}

TEST(InnerSphereDecision, KernelMustBeStrictlyBetterByTheMargin) {
  const InnerSphereConfig config;
  // The first two checks pin the default kernel margin between them: a kernel EVR of exactly 0.55
  // is refused and the next double above it is accepted.
  const double pca = 0.5;
  EXPECT_FALSE(category::inner::prefers_kernel(pca + 0.05, pca, config));
  EXPECT_TRUE(category::inner::prefers_kernel(std::nextafter(pca + 0.05, 1.0), pca, config));
  EXPECT_FALSE(category::inner::prefers_kernel(0.4, pca, config));
}

TEST(InnerSphereDecision, KernelIsTriedFromItsMinimumSizeUpToTheKernelFitsWarningSize) {
  // Defaults give a kernel minimum of 80, as the cases at 79 and 80 show.
  const InnerSphereConfig config;
  const std::size_t warn = embed::kernel_pca::kWarnPoints;
  // Guards the case list below, which is written around this warning size.
  ASSERT_EQ(warn, 2000u);
  struct Case {
    std::size_t count;
    bool tried;
  };
  for (const Case& c : {Case{0, false}, Case{79, false}, Case{80, true}, Case{warn, true}, Case{warn + 1, false},
                        Case{20000, false}}) {
    EXPECT_EQ(category::inner::tries_kernel(c.count, config), c.tried) << c.count;
  }
  // A minimum above the warning size leaves no count at which the kernel is tried.
  InnerSphereConfig late;
  late.kernel_pca_min_size = 5000;
  EXPECT_FALSE(category::inner::tries_kernel(warn, late));
  EXPECT_FALSE(category::inner::tries_kernel(6000, late));
}

// ---------------------------------------------------------------------------------------------
// build_inner_sphere

TEST(BuildInnerSphere, FitsPcaToTheMembersInTheGivenOrder) {
  // The larger set is measured and placed in parallel; its sums must still come in member order.
  for (auto [wide, flat] : {std::pair<std::size_t, std::size_t>{30, 24}, {4500, 4500}}) {
    // The first pair is small; the second has 4500 members, large enough for the parallel
    // measuring and placing.
    SCOPED_TRACE(testing::Message() << wide << " + " << flat);
    const Corpus corpus = make_corpus(wide, flat);
    const AnyProjection global = fit_global(corpus);
    std::vector<std::size_t> items = corpus.flat;
    std::reverse(items.begin(), items.end());  // the sphere keeps the caller's order, not ascending

    // Default config, so the 0.1 margin checked below applies.
    const auto sphere = build_inner_sphere(items, corpus.embeddings, global, InnerSphereConfig{});
    ASSERT_TRUE(sphere.has_value());
    EXPECT_EQ(projection_type(*sphere), "LinearPca");
    EXPECT_EQ(sphere->member_indices, items);

    std::vector<std::vector<double>> members;
    double certainty = 0;
    for (std::size_t i : items) {
      members.push_back(corpus.embeddings[i]);
      certainty += global.project_rich(corpus.embeddings[i]).certainty;
    }
    // Fixed radius 1.0 gives every position r = 1; the sphere's fit must match this fit of the
    // same rows in the same order.
    const auto pca = embed::PcaProjection::fit(members, embed::RadialStrategy::fixed(1.0));
    ASSERT_TRUE(pca.has_value());
    EXPECT_FALSE(pca->volumetric());
    // Exact equality holds only if the certainties are summed in member order, as this loop sums
    // them; reversing the items above makes an ascending-order sum show up here.
    EXPECT_EQ(sphere->global_subset_evr, certainty / static_cast<double>(items.size()));
    EXPECT_EQ(sphere->inner_evr, pca->explained_variance_ratio());
    EXPECT_EQ(sphere->evr_improvement, sphere->inner_evr - sphere->global_subset_evr);
    EXPECT_GE(sphere->evr_improvement, 0.1);

    ASSERT_EQ(sphere->positions.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto expected = pca->project(members[i]);
      EXPECT_EQ(sphere->positions[i].r, 1.0);
      EXPECT_EQ(sphere->positions[i].theta, expected.theta);
      EXPECT_EQ(sphere->positions[i].phi, expected.phi);
    }
  }
}

// flat[1000] is shortened to 7 values and flat[3000] lengthened to 9, so the expected message
// names the shorter one, which comes first in member order. Ten runs give a parallel measuring
// many chances to report whichever failure finished first instead.
TEST(BuildInnerSphere, TheFirstMemberTheGlobalProjectionRefusesIsReported) {
  // Members of two wrong lengths, the shorter one first; many members on either side, so that
  // they are measured in parallel.
  const Corpus corpus = make_corpus(4500, 4500);
  const AnyProjection global = fit_global(corpus);
  std::vector<std::vector<double>> embeddings = corpus.embeddings;
  embeddings[corpus.flat[1000]].pop_back();
  embeddings[corpus.flat[3000]].push_back(0.5);
  const std::string expected = "expected dimension " + std::to_string(kDim) + ", got " + std::to_string(kDim - 1);
  for (int run = 0; run < 10; ++run) {
    try {
      build_inner_sphere(corpus.flat, embeddings, global, InnerSphereConfig{});
      ADD_FAILURE() << "no contract failure";
    } catch (const ContractFailure& failure) {
      EXPECT_NE(std::string(failure.what()).find(expected), std::string::npos) << failure.what();
    }
  }
}

TEST(BuildInnerSphere, NoSphereWithoutEnoughImprovementOrWithoutAFit) {
  const Corpus corpus = make_corpus(30, 24);
  const AnyProjection global = fit_global(corpus);
  InnerSphereConfig demanding;
  // A margin of 1.5 refuses the sphere that the default margin keeps in the first test.
  demanding.min_evr_improvement = 1.5;
  EXPECT_FALSE(build_inner_sphere(corpus.flat, corpus.embeddings, global, demanding).has_value());
  // An empty set gives no sphere either.
  EXPECT_FALSE(build_inner_sphere({}, corpus.embeddings, global, InnerSphereConfig{}).has_value());
}

TEST(BuildInnerSphere, AMemberBeyondTheEmbeddingsIsAContractFailure) {
  const Corpus corpus = make_corpus(30, 24);
  const AnyProjection global = fit_global(corpus);
  // The last index equals the number of rows, one past the end.
  const std::vector<std::size_t> items{0, 1, corpus.embeddings.size()};
  EXPECT_THROW(build_inner_sphere(items, corpus.embeddings, global, InnerSphereConfig{}), ContractFailure);
}

// 80 rows is exactly the kernel's minimum size. With both margins at -1.0 the PCA gate passes and
// the kernel candidate replaces PCA whenever it is fitted.
TEST(BuildInnerSphere, KernelCandidateFromItsMinimumSize) {
  const auto rows = arc_rows(80);
  const AnyProjection global = unrelated_global();
  InnerSphereConfig config;
  config.min_evr_improvement = -1.0;
  config.min_kernel_improvement = -1.0;  // any kernel fit wins, so the choice shows whether it ran

  const auto sphere = build_inner_sphere(all_indices(80), rows, global, config);
  ASSERT_TRUE(sphere.has_value());
  ASSERT_EQ(projection_type(*sphere), "KernelPca");
  const auto& kernel = std::get<embed::KernelPcaProjection>(sphere->projection);
  // The sphere's kernel must equal a median-sigma fit of the same rows with the same radial
  // strategy, down to sigma and positions.
  const auto expected = embed::KernelPcaProjection::fit_median_sigma(rows, embed::RadialStrategy::fixed(1.0));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(kernel.sigma(), expected->sigma());
  EXPECT_EQ(sphere->inner_evr, expected->explained_variance_ratio());
  EXPECT_EQ(sphere->evr_improvement, sphere->inner_evr - sphere->global_subset_evr);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(sphere->positions[i].theta, expected->project(rows[i]).theta);
    EXPECT_EQ(sphere->positions[i].phi, expected->project(rows[i]).phi);
  }

  // Under the default margin the arc's kernel fit falls short of PCA and the sphere stays linear.
  InnerSphereConfig plain;
  plain.min_evr_improvement = -1.0;
  EXPECT_EQ(projection_type(*build_inner_sphere(all_indices(80), rows, global, plain)), "LinearPca");

  // One item short of the kernel's minimum size.
  const auto short_rows = arc_rows(79);
  EXPECT_EQ(projection_type(*build_inner_sphere(all_indices(79), short_rows, global, config)), "LinearPca");
}

TEST(BuildInnerSphere, ASetAboveTheKernelWarningSizeKeepsPcaWithoutFittingTheKernel) {
  // 2001 rows, one above the warning size.
  const std::size_t n = embed::kernel_pca::kWarnPoints + 1;
  const auto rows = arc_rows(n);
  const AnyProjection global = unrelated_global();
  InnerSphereConfig config;
  config.min_evr_improvement = -1.0;
  config.min_kernel_improvement = -1.0;

  std::vector<log::Event> kernel_events;
  std::optional<InnerSphere> sphere;
  {
    // The captured log is scoped to the build alone; any event under the kernel fit's log target
    // would show that the kernel was fitted.
    log::CapturedLog captured;
    sphere = build_inner_sphere(all_indices(n), rows, global, config);
    for (const log::Event& event : captured.events) {
      if (event.target == embed::kernel_pca::kLogTarget) kernel_events.push_back(event);
    }
  }

  ASSERT_TRUE(sphere.has_value());
  EXPECT_EQ(projection_type(*sphere), "LinearPca");
  EXPECT_TRUE(kernel_events.empty()) << "the kernel candidate was fitted";
  EXPECT_EQ(sphere->positions.size(), n);
}

TEST(BuildInnerSphere, IsDeterministic) {
  // 90 rows with both margins at -1.0, so both runs go through the kernel fit and compare its
  // positions bit for bit.
  const auto rows = arc_rows(90);
  const AnyProjection global = unrelated_global();
  InnerSphereConfig config;
  config.min_evr_improvement = -1.0;
  config.min_kernel_improvement = -1.0;
  const auto a = build_inner_sphere(all_indices(90), rows, global, config);
  const auto b = build_inner_sphere(all_indices(90), rows, global, config);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->positions.size(), b->positions.size());
  for (std::size_t i = 0; i < a->positions.size(); ++i) {
    EXPECT_EQ(a->positions[i].theta, b->positions[i].theta);
    EXPECT_EQ(a->positions[i].phi, b->positions[i].phi);
  }
  EXPECT_EQ(a->inner_evr, b->inner_evr);
}

// Exact comparison of everything but `evr_improvement`, which the single-fit tests show is derived
// from the two compared ratios.
void expect_same_sphere(const std::optional<InnerSphere>& got, const std::optional<InnerSphere>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(projection_type(*got), projection_type(*want));
  EXPECT_EQ(got->member_indices, want->member_indices);
  EXPECT_EQ(got->inner_evr, want->inner_evr);
  EXPECT_EQ(got->global_subset_evr, want->global_subset_evr);
  ASSERT_EQ(got->positions.size(), want->positions.size());
  for (std::size_t i = 0; i < want->positions.size(); ++i) {
    EXPECT_EQ(got->positions[i].r, want->positions[i].r);
    EXPECT_EQ(got->positions[i].theta, want->positions[i].theta);
    EXPECT_EQ(got->positions[i].phi, want->positions[i].phi);
  }
}

TEST(BuildInnerSpheres, EverySlotHoldsWhatTheSerialFitOfItsSetGives) {
  // Sets large enough for the kernel fits' own parallel products beside small ones, listed so
  // that their sizes and outcomes alternate.
  const auto rows = arc_rows(1200);
  const AnyProjection global = unrelated_global();
  InnerSphereConfig config;
  config.min_kernel_improvement = -1.0;
  std::vector<std::vector<std::size_t>> sets;
  // Starts 0, 400 and 800 give 400 consecutive rows each; start 7 steps by 13 and gives 31 rows
  // (7, 20, …, 397), below the kernel minimum. The sizes therefore alternate 400, 400, 31, 400.
  for (std::size_t start : {0, 400, 7, 800}) {
    std::vector<std::size_t> items;
    for (std::size_t i = start; i < start + 400; i += start == 7 ? 13 : 1) items.push_back(i);
    sets.push_back(items);
  }
  // Two members, listed out of order; whether it gives a sphere is left to the serial fit it is
  // compared with.
  sets.push_back({5, 3});
  sets.push_back({2, 90, 40, 1100, 61});  // below the kernel's size: linear
  std::vector<std::span<const std::size_t>> spans(sets.begin(), sets.end());

  const auto fits = category::build_inner_spheres(spans, rows, global, config);
  const auto& spheres = fits.spheres;
  ASSERT_EQ(spheres.size(), sets.size());
  for (std::size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE(k);
    // Each slot must match a fresh serial fit of its own set, sphere present or absent alike.
    expect_same_sphere(spheres[k], build_inner_sphere(sets[k], rows, global, config));
  }
  EXPECT_EQ(projection_type(*spheres[5]), "LinearPca");
  // A 400-row set under margin -1.0 takes the kernel.
  EXPECT_EQ(projection_type(*spheres[0]), "KernelPca");
  // An empty batch gives an empty result.
  EXPECT_TRUE(category::build_inner_spheres({}, rows, global, config).spheres.empty());
}

// Batches on both sides of the size below which the fits run one after another on the calling
// thread, each fitted in the default pool and in a one-thread arena: every slot, and every slot's
// log events, are those of the set's own fit.
TEST(BuildInnerSpheres, SmallAndLargeBatchesGiveEachSetsOwnFitOnAnyNumberOfThreads) {
  const auto rows = arc_rows(600);
  const AnyProjection global = unrelated_global();
  InnerSphereConfig config;
  config.min_kernel_improvement = -1.0;
  // `size` indices from `first` in steps of `step`: run(100, 25, 3) gives 100, 103, …, 172.
  const auto run = [](std::size_t first, std::size_t size, std::size_t step = 1) {
    std::vector<std::size_t> items;
    for (std::size_t i = first; items.size() < size; i += step) items.push_back(i);
    return items;
  };
  struct Batch {
    const char* what;
    std::vector<std::vector<std::size_t>> sets;
  };
  const std::vector<Batch> batches = {
      {"one small set", {run(0, 20)}},
      {"a few small sets", {run(0, 20), run(100, 25, 3), {5, 3}, run(300, 40)}},
      {"one kernel set", {run(0, 90)}},
      {"small sets beside kernel sets", {run(0, 20), run(10, 120, 2), run(300, 200), {2, 90, 40, 500, 61}}},
      {"many small sets", std::vector<std::vector<std::size_t>>(24, run(7, 30, 5))},
  };
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.what);
    std::vector<std::span<const std::size_t>> spans(batch.sets.begin(), batch.sets.end());
    const auto pooled = category::build_inner_spheres(spans, rows, global, config);
    std::optional<category::InnerSphereFits> alone;
    // A one-thread arena runs the whole batch on one thread; its slots must match the pooled
    // run's.
    tbb::task_arena(1).execute([&] { alone.emplace(category::build_inner_spheres(spans, rows, global, config)); });
    for (const category::InnerSphereFits* fits : {&pooled, static_cast<const category::InnerSphereFits*>(&*alone)}) {
      ASSERT_EQ(fits->spheres.size(), batch.sets.size());
      ASSERT_EQ(fits->events.size(), batch.sets.size());
      for (std::size_t k = 0; k < batch.sets.size(); ++k) {
        SCOPED_TRACE(k);
        // `held` takes the events that the serial fit below logs, so they can be compared with the
        // batch's stored events for this slot.
        log::Deferred held;
        const std::optional<InnerSphere> own = build_inner_sphere(batch.sets[k], rows, global, config);
        expect_same_sphere(fits->spheres[k], own);
        const auto messages = [](const std::vector<log::Event>& events) {
          std::vector<std::string> out;
          for (const log::Event& e : events) out.push_back(e.message);
          return out;
        };
        // Messages are compared in order, so each slot must hold its set's events in the order a
        // serial fit logs them.
        EXPECT_EQ(messages(fits->events[k]), messages(held.take()));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The read operations on a layer assembled by hand.

struct Layer {
  // The layer holds indices into this corpus, so the corpus and the global projection travel with
  // it.
  Corpus corpus;
  AnyProjection global;
  CategoryLayer layer;
};

// Categories "wide" (index 0, no sphere) and "flat" (index 1, with its sphere).
Layer make_layer() {
  // Same 30 + 24 corpus as the single-fit test, so the flat sphere below is known to clear the
  // default margin.
  Corpus corpus = make_corpus(30, 24);
  AnyProjection global = fit_global(corpus);
  CategoryLayer layer;
  for (const std::string name : {"wide", "flat"}) {
    CategorySummary summary;
    summary.name = name;
    for (std::size_t i = 0; i < corpus.labels.size(); ++i) {
      if (corpus.labels[i] == name) summary.member_indices.push_back(i);
    }
    summary.member_count = summary.member_indices.size();
    // Category index equals insertion order: "wide" gets 0 and "flat" gets 1.
    layer.name_index[name] = layer.categories.size();
    layer.categories.push_back(summary);
  }
  // Item positions are the global projection of each embedding, indexed like the corpus.
  for (const auto& embedding : corpus.embeddings) layer.item_positions.push_back(global.project(embedding));
  // Only category 1 gets a sphere, fitted on the flat items in ascending order.
  layer.inner_spheres.emplace(1, *build_inner_sphere(corpus.flat, corpus.embeddings, global, InnerSphereConfig{}));
  return {std::move(corpus), std::move(global), std::move(layer)};
}

// Brute force: every (item, distance) pair sorted by distance, equal distances by list position.
std::vector<std::pair<std::size_t, double>> reference(const std::vector<std::size_t>& items,
                                                      const std::vector<core::SphericalPoint>& positions,
                                                      const core::SphericalPoint& query) {
  // Selection by repeated scan, quadratic but plain: each pass takes the nearest unused entry, and
  // the strict `<` keeps the earliest listed one on a tie.
  std::vector<std::pair<std::size_t, double>> out;
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = i;
  for (std::size_t pass = 0; pass < items.size(); ++pass) {
    // order.size() stands for "nothing chosen yet" in this pass.
    std::size_t best = order.size();
    for (std::size_t j = 0; j < order.size(); ++j) {
      if (order[j] == SIZE_MAX) continue;
      const double d = coords::angular_distance(positions[order[j]], query);
      if (best == order.size() || d < coords::angular_distance(positions[order[best]], query)) best = j;
    }
    out.emplace_back(items[order[best]], coords::angular_distance(positions[order[best]], query));
    // SIZE_MAX marks an entry as already placed, so later passes skip it.
    order[best] = SIZE_MAX;
  }
  return out;
}

TEST(DrillDown, WithoutASphereMeasuresGlobalPositionsForEveryK) {
  const Layer l = make_layer();
  const std::vector<double> query = l.corpus.embeddings[2];
  const auto& members = l.layer.categories[0].member_indices;
  std::vector<core::SphericalPoint> positions;
  for (std::size_t m : members) positions.push_back(l.layer.item_positions[m]);
  // "wide" has no sphere, so the expected order comes from global positions and the query's global
  // projection.
  const auto expected = reference(members, positions, l.global.project(query));

  // k of 0, 1, 5, all members and more than all; the result always has min(k, member count) hits.
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{5}, members.size(), members.size() + 7}) {
    const auto hits = drill_down(l.layer, "wide", query, l.global, k);
    ASSERT_EQ(hits.size(), std::min(k, members.size())) << k;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].item_index, expected[i].first);
      EXPECT_EQ(hits[i].distance, expected[i].second);
      EXPECT_FALSE(hits[i].used_inner_sphere);
    }
  }
}

TEST(DrillDown, WithASphereMeasuresInsideIt) {
  const Layer l = make_layer();
  const InnerSphere& sphere = l.layer.inner_spheres.at(1);
  // The query is a flat member's own embedding.
  const std::vector<double> query = l.corpus.embeddings[l.corpus.flat[3]];
  const auto& pca = std::get<embed::PcaProjection>(sphere.projection);
  // Distances are expected inside the sphere's PCA, from the query projected by that PCA.
  const auto expected = reference(sphere.member_indices, sphere.positions, pca.project(query));

  // k of 1000 exceeds the member count, so every member comes back.
  const auto hits = drill_down(l.layer, "flat", query, l.global, 1000);
  ASSERT_EQ(hits.size(), sphere.member_indices.size());
  // The member whose embedding is the query is expected nearest.
  EXPECT_EQ(hits[0].item_index, l.corpus.flat[3]);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].item_index, expected[i].first);
    EXPECT_EQ(hits[i].distance, expected[i].second);
    EXPECT_TRUE(hits[i].used_inner_sphere);
  }
  EXPECT_TRUE(drill_down(l.layer, "flat", query, l.global, 0).empty());
}

TEST(DrillDown, EqualDistancesKeepMemberOrder) {
  // Forty members on three positions: a sort that is not stable reorders them within a tie.
  Layer l = make_layer();
  CategorySummary& wide = l.layer.categories[0];
  wide.member_indices.clear();
  const core::SphericalPoint spots[] = {{1, 0.4, 0.1}, {1, 1.2, 2.0}, {1, 2.5, -1.0}};
  for (std::size_t i = 0; i < 40; ++i) {
    wide.member_indices.push_back(i);
    // The pattern spreads members over three spots irregularly, e.g. i = 7 gives (49 + 1) % 3 = 2,
    // so ties are interleaved with other positions.
    l.layer.item_positions[i] = spots[(i * i + i / 5) % 3];
  }
  const std::vector<double> query = l.corpus.embeddings[0];
  const auto hits = drill_down(l.layer, "wide", query, l.global, 40);
  ASSERT_EQ(hits.size(), 40u);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    ASSERT_LE(hits[i - 1].distance, hits[i].distance);
    if (hits[i - 1].distance == hits[i].distance) {
      // Member indices run 0 to 39 in list order, so ascending item index within a tie is the
      // member order.
      EXPECT_LT(hits[i - 1].item_index, hits[i].item_index);
    }
  }
}

TEST(DrillDown, UnknownNameGivesNothing) {
  const Layer l = make_layer();
  EXPECT_TRUE(drill_down(l.layer, "missing", l.corpus.embeddings[0], l.global, 5).empty());
}

TEST(DrillDown, BrokenInputsAreContractFailures) {
  Layer l = make_layer();
  // A query one value short of kDim.
  const std::vector<double> short_query(kDim - 1, 0.5);
  EXPECT_THROW(drill_down(l.layer, "flat", short_query, l.global, 3), ContractFailure);
  // A member index one past the stored positions.
  l.layer.categories[0].member_indices.push_back(l.layer.item_positions.size());
  EXPECT_THROW(drill_down(l.layer, "wide", l.corpus.embeddings[0], l.global, 3), ContractFailure);
}

TEST(GroupSphereNearest, AnswersOnlyForAGroupWithASphere) {
  Layer l = make_layer();
  const std::vector<double> query = l.corpus.embeddings[l.corpus.flat[0]];
  // No group spheres exist yet, so both groups answer nothing even though category 1 has a sphere.
  EXPECT_TRUE(group_sphere_nearest(l.layer, 0, query, 5).empty());
  EXPECT_TRUE(group_sphere_nearest(l.layer, 1, query, 5).empty());

  // Group 1 gets a copy of the flat category's sphere, so its answers must equal a drill into
  // "flat".
  l.layer.group_inner_spheres.emplace(1, l.layer.inner_spheres.at(1));
  EXPECT_TRUE(group_sphere_nearest(l.layer, 0, query, 5).empty());
  const auto hits = group_sphere_nearest(l.layer, 1, query, 5);
  const auto drilled = drill_down(l.layer, "flat", query, l.global, 5);
  ASSERT_EQ(hits.size(), 5u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].item_index, drilled[i].item_index);
    EXPECT_EQ(hits[i].distance, drilled[i].distance);
    EXPECT_TRUE(hits[i].used_inner_sphere);
  }
}

TEST(InnerSphereReports, OnePerCategorySphereByCategoryIndex) {
  Layer l = make_layer();
  // A third category with no members; its report's member count of 80 must therefore come from the
  // sphere, not the summary.
  CategorySummary third;
  third.name = "arc";
  l.layer.categories.push_back(third);
  InnerSphereConfig config;
  config.min_evr_improvement = -1.0;
  config.min_kernel_improvement = -1.0;
  const auto rows = arc_rows(80);
  // An arc sphere with both margins at -1.0, so it holds a kernel projection.
  l.layer.inner_spheres.emplace(2, *build_inner_sphere(all_indices(80), rows, unrelated_global(), config));
  l.layer.group_inner_spheres.emplace(0, l.layer.inner_spheres.at(1));  // group spheres are not reported

  const auto reports = inner_sphere_reports(l.layer);
  // Two category spheres, reported in category-index order: 1, then 2.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].category_index, 1u);
  EXPECT_EQ(reports[0].category_name, "flat");
  EXPECT_EQ(reports[0].projection_type, "LinearPca");
  EXPECT_EQ(reports[0].member_count, l.corpus.flat.size());
  EXPECT_EQ(reports[1].category_index, 2u);
  EXPECT_EQ(reports[1].category_name, "arc");
  EXPECT_EQ(reports[1].projection_type, "KernelPca");
  EXPECT_EQ(reports[1].member_count, 80u);
  for (const auto& report : reports) {
    const InnerSphere& sphere = l.layer.inner_spheres.at(report.category_index);
    EXPECT_EQ(report.inner_evr, sphere.inner_evr);
    EXPECT_EQ(report.global_subset_evr, sphere.global_subset_evr);
    EXPECT_EQ(report.evr_improvement, sphere.evr_improvement);
  }
  // A layer with no spheres gives no reports.
  EXPECT_TRUE(inner_sphere_reports(CategoryLayer{}).empty());
}

}  // namespace
}  // namespace zelvorin::pipeline
