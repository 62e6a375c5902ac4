/*
 * Tests VectorStoreBridge over a ProbeStore, which wraps a shared in-memory store and lets a test
 * shrink pages, strip search vectors or fail one metadata update while counting what the bridge
 * asked for. Each test seeds a Fixture, makes a bridge from it and runs build_pipeline or
 * build_pipeline_with_config before it queries, searches or writes coordinates back. The Fixture
 * and every bridge made from it share one store and one Probe. So records added after a build
 * reach the store but not the built pipeline, and probe counters must be reset when one fixture
 * serves several bridges. The free helpers check_fetched, exponent_text and category_of_record are
 * tested directly from tables.
 */
#include "vectordb/bridge.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/coords.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/log_capture.hpp"
#include "vectordb/shared_store.hpp"

namespace zelvorin::vectordb {
namespace {

// What a test tells a ProbeStore to do and what it saw. Shared, so the test keeps a view of it
// after the store has been handed to a bridge.
struct Probe {
  // Counts list_page calls from every bridge that shares this probe; it is atomic so the const
  // store methods can raise it.
  std::atomic<std::size_t> pages{0};
  std::optional<std::size_t> page_limit;  // served in place of the asked limit
  std::set<std::string> strip_vector;     // search hits of these ids come without a vector
  // An empty optional never equals a call index, so by default no call fails.
  std::optional<std::size_t> fail_update_call;  // this update call (from 0) fails
  // Guards chunk_sizes, whose length also numbers the update calls.
  std::mutex mutex;
  std::vector<std::size_t> chunk_sizes;
};

// A store over a shared in-memory store that can misbehave the way another backend might.
class ProbeStore {
 public:
  ProbeStore(std::shared_ptr<const InMemoryStore> store, std::shared_ptr<Probe> probe)
      : inner_(std::move(store)), probe_(std::move(probe)) {}

  Task<StoreResult<void>> upsert(std::span<const VectorRecord> records) const { return inner_.upsert(records); }
  Task<StoreResult<std::size_t>> count() const { return inner_.count(); }
  Task<StoreResult<RecordPage>> list_page(std::size_t limit, std::optional<std::string_view> cursor) const {
    // Counted before forwarding, so a page the inner store rejects still counts.
    ++probe_->pages;
    // The override replaces the bridge's limit: with batch_size 0 and page_limit 3 over 7 records,
    // the pages hold 3, 3 and 1.
    return inner_.list_page(probe_->page_limit.value_or(limit), cursor);
  }
  Task<StoreResult<std::vector<SearchHit>>> search(std::span<const double> query, std::size_t k) const {
    // Stripping happens after the inner search, so the hit keeps its rank and score and loses only
    // its vector, which the hybrid re-rank then drops as no_vector.
    auto hits = co_await inner_.search(query, k);
    if (hits) {
      for (auto& h : *hits) {
        if (probe_->strip_vector.contains(h.id)) h.vector.reset();
      }
    }
    co_return hits;
  }
  Task<StoreResult<void>> update_metadata(std::span<const MetadataUpdate> updates) const {
    std::size_t call = 0;
    {
      std::lock_guard lock(probe_->mutex);
      call = probe_->chunk_sizes.size();
      probe_->chunk_sizes.push_back(updates.size());
    }
    // Fails before it reaches the inner store, so that chunk's records keep their old metadata.
    if (probe_->fail_update_call == call) co_return std::unexpected(VectorStoreError(VectorStoreError::Backend{"down"}));
    co_return co_await inner_.update_metadata(updates);
  }

 private:
  SharedStore inner_;
  std::shared_ptr<Probe> probe_;
};
// Checks at compile time that the probe meets the store concept the bridge requires.
static_assert(VectorStore<ProbeStore>);

using Bridge = VectorStoreBridge<ProbeStore>;

struct Fixture {
  explicit Fixture(std::size_t dim) : store(std::make_shared<InMemoryStore>("docs", dim)) {}

  std::shared_ptr<InMemoryStore> store;
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::vector<VectorRecord> records;

  // Each bridge gets a fresh ProbeStore over the same store and probe, so a test may make several
  // bridges and read their combined counts.
  Bridge bridge(VectorStoreBridgeConfig config = {}) const { return Bridge(ProbeStore(store, probe), config); }
  // Writes through the store, then mirrors the records locally so expectations compare against
  // exactly what was stored, later additions included.
  void add(std::vector<VectorRecord> more) {
    EXPECT_TRUE(wait(store->upsert(more)).has_value());
    records.insert(records.end(), more.begin(), more.end());
  }
};

// `n` records "doc-<i>" of three clusters in 8 dimensions, labelled under "category".
Fixture corpus(std::size_t n, std::size_t dim = 8) {
  Fixture f(dim);
  // (n + 2) / 3 rounds up, so at least n embeddings exist; for n = 10 that is 4 per cluster, 12 in
  // all, and the loop uses the first 10.
  const auto c = pipeline::testing::clustered(3, (n + 2) / 3, dim);
  std::vector<VectorRecord> records;
  for (std::size_t i = 0; i < n; ++i) {
    records.push_back({"doc-" + std::to_string(i), c.embeddings[i], {{"category", JsonValue(c.labels[i])}}});
  }
  f.add(std::move(records));
  return f;
}

// Gives the error text, or "(ok)" so that a success still reads clearly in a failed EXPECT_EQ.
std::string error_of(const auto& result) { return result.has_value() ? "(ok)" : result.error().message(); }

TEST(VectorStoreBridge, BuildsAndAnswersInStoreIds) {
  Fixture f = corpus(18);
  Bridge bridge = f.bridge();
  const auto built = wait(bridge.build_pipeline("category"));
  ASSERT_TRUE(built.has_value()) << error_of(built);
  ASSERT_EQ(*built, bridge.current_pipeline());
  EXPECT_EQ(bridge.loaded_records(), 18u);
  // The category of item 4 matches record 4's metadata, so the pipeline keeps the store's record
  // order.
  EXPECT_EQ((*built)->categories()[4], std::get<std::string>(f.records[4].metadata.at("category").data()));
  EXPECT_EQ(bridge.projection()->kind(), pipeline::ProjectionKind::Pca);
  const auto& pca = std::get<embed::PcaProjection>(bridge.projection()->held());
  EXPECT_TRUE(pca.volumetric());

  const auto near = bridge.query(pipeline::ask::Nearest{5}, f.records[4].vector);
  ASSERT_TRUE(near.has_value()) << error_of(near);
  const auto& items = near->items;
  ASSERT_FALSE(items.empty());
  // Every nearest item comes back under a record id, not a pipeline item id.
  for (const auto& item : items) EXPECT_EQ(item.id.rfind("doc-", 0), 0u) << item.id;

  const std::vector<double> zeros(8, 0.0);
  // ConceptPath takes record ids, and the path found starts and ends at them.
  const auto path = bridge.query(pipeline::ask::ConceptPath{"doc-0", "doc-5", 10}, zeros);
  ASSERT_TRUE(path.has_value()) << error_of(path);
  const auto& found = path->path;
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->steps.front().id, "doc-0");
  EXPECT_EQ(found->steps.back().id, "doc-5");

  EXPECT_EQ(error_of(bridge.query(pipeline::ask::ConceptPath{"nope", "nada", 10}, zeros)),
            "invalid configuration: unknown id: nope");
  EXPECT_EQ(error_of(bridge.query(pipeline::ask::ConceptPath{"doc-0", "s-0001", 10}, zeros)),
            "invalid configuration: unknown id: s-0001")
      << "item ids are not record ids";
  EXPECT_EQ(error_of(bridge.query(pipeline::ask::DrillDown{"zzz", 3}, zeros)),
            "invalid configuration: unknown category: zzz");
  // The hierarchical route is the pipeline's own, in record ids.
  const auto routed = bridge.hierarchical_nearest(f.records[4].vector, 5);
  ASSERT_TRUE(routed.has_value()) << error_of(routed);
  // The pipeline's own route yields item ids; item_of_id gives the record index, and the bridge
  // must answer doc-<index> at the same distance and in the same order.
  const auto own = pipeline::hierarchical_nearest(**built, f.records[4].vector, 5);
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(routed->size(), own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ((*routed)[i].id, "doc-" + std::to_string(*(*built)->item_of_id(own[i].id))) << own[i].id;
    EXPECT_EQ((*routed)[i].distance, own[i].distance);
  }

  // Known item ids map to record ids, unknown ones come back unchanged, and resolve_record_id maps
  // the other way.
  EXPECT_EQ(bridge.record_id_for_item("s-0003"), "doc-3");
  EXPECT_EQ(bridge.record_id_for_item("elsewhere"), "elsewhere");
  EXPECT_EQ(bridge.resolve_record_id("doc-7").value(), "s-0007");
}

TEST(VectorStoreBridge, HoldsOneCopyOfTheVectorsAndOfTheFit) {
  Fixture f = corpus(9);
  Bridge bridge = f.bridge();
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  // The bridge state holds exactly the nine fetched vectors.
  ASSERT_EQ(bridge.state().embeddings().size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(bridge.state().embeddings()[i], f.records[i].vector);
  // The projection answered and written back is the pipeline's, by both build paths.
  EXPECT_EQ(bridge.projection(), &bridge.current_pipeline()->projection());
  pipeline::PipelineConfig config = pipeline::testing::quick_config();
  config.projection_kind = pipeline::ProjectionKind::KernelPca;
  ASSERT_TRUE(wait(bridge.build_pipeline_with_config(config, "category")).has_value());
  EXPECT_EQ(bridge.projection(), &bridge.current_pipeline()->projection());
}

TEST(VectorStoreBridge, EveryOperationNeedsABuildFirst) {
  Fixture f = corpus(6);
  Bridge bridge = f.bridge();
  const std::string not_built = "pipeline not built \xE2\x80\x94 call build_pipeline() first";
  EXPECT_EQ(error_of(bridge.query(pipeline::ask::Nearest{3}, f.records[0].vector)), not_built);
  EXPECT_EQ(error_of(wait(bridge.hybrid_search(f.records[0].vector, 3, 10))), not_built);
  EXPECT_EQ(error_of(wait(bridge.sync_projections())), not_built);
  EXPECT_EQ(error_of(bridge.hierarchical_nearest(f.records[0].vector, 3)), not_built);
  EXPECT_EQ(f.probe->pages, 0u) << "a bridge reads nothing before a build";
}

TEST(VectorStoreBridge, BuildFailuresNameTheirCause) {
  struct Case {
    std::string name;
    std::size_t records;
    VectorStoreBridgeConfig config;
    std::string message;
  };
  // max_records and batch_size cap what is fetched, so a corpus of 10 still fails the three-record
  // minimum and the message reports the capped count.
  const std::vector<Case> cases = {
      {"two records", 2, {}, "insufficient data: need at least 3 records, got 2"},
      {"max_records 2", 10, {.max_records = 2}, "insufficient data: need at least 3 records, got 2"},
      {"max_records 0", 10, {.max_records = 0}, "insufficient data: need at least 3 records, got 0"},
      {"batch_size 0", 10, {.batch_size = 0}, "insufficient data: need at least 3 records, got 0"},
  };
  for (const auto& c : cases) {
    Fixture f = corpus(c.records);
    Bridge bridge = f.bridge(c.config);
    EXPECT_EQ(error_of(wait(bridge.build_pipeline("category"))), c.message) << c.name;
    // A failed first build leaves no pipeline.
    EXPECT_EQ(bridge.current_pipeline(), nullptr);
  }
  // Vectors too short for a PCA, by both build paths.
  Fixture flat(2);
  // Three records pass the record minimum, so the failure comes from the projection's dimension
  // minimum; the configured path adds "projection fit failed:" to its message.
  flat.add({{"a", {1, 0}, {}}, {"b", {0, 1}, {}}, {"c", {1, 1}, {}}});
  Bridge bridge = flat.bridge();
  EXPECT_EQ(error_of(wait(bridge.build_pipeline("category"))),
            "invalid configuration: embedding dimension 2 is below the minimum 3 for this projection");
  EXPECT_EQ(error_of(wait(bridge.build_pipeline_with_config(pipeline::PipelineConfig{}, "category"))),
            "invalid configuration: projection fit failed: embedding dimension 2 is below the minimum 3 for this "
            "projection");
}

TEST(VectorStoreBridge, FetchPagesUpToMaxRecords) {
  struct Case {
    std::size_t batch_size, max_records, pages, loaded;
  };
  // With 250 records, 100 per page takes 100, 100 and 50, a cap of 150 stops after two pages, and
  // 50 per page takes five pages.
  const std::vector<Case> cases = {
      {100, 500'000, 3, 250},
      {100, 150, 2, 150},
      {250, 500'000, 1, 250},  // one page reaching the end has no cursor
      {50, 500'000, 5, 250},
  };
  Fixture f = corpus(250);
  for (const auto& c : cases) {
    // The probe outlives each bridge, so its counter is reset for every case.
    f.probe->pages = 0;
    Bridge bridge = f.bridge({.batch_size = c.batch_size, .max_records = c.max_records});
    const auto fetched = wait(bridge.fetch_all_records("category"));
    ASSERT_TRUE(fetched.has_value()) << error_of(fetched);
    EXPECT_EQ(f.probe->pages, c.pages) << c.batch_size << "/" << c.max_records;
    ASSERT_EQ(fetched->ids.size(), c.loaded);
    // Records arrive in store order, so the last loaded id is doc-<loaded - 1>.
    EXPECT_EQ(fetched->ids.back(), "doc-" + std::to_string(c.loaded - 1));
  }
}

TEST(VectorStoreBridge, CheckedRecordsTable) {
  struct Case {
    std::string name;
    std::vector<std::vector<double>> vectors;
    std::string message;  // empty: passes
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ids are r<index>; a magnitude of 1.5e-10 fails while exactly 1e-9 passes, so the bound is 1e-9
  // with equality allowed.
  const std::vector<Case> cases = {
      {"lengths differ", {{1, 0, 0}, {1, 0}, {0, 0, 0}}, "dimension mismatch: expected 3, got 2"},
      {"zero vector", {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}},
       "invalid configuration: record 'r1' (index 1) is a near-zero vector (magnitude 0.00e0)"},
      {"tiny vector", {{1, 0, 0}, {1, 0, 0}, {1.5e-10, 0, 0}},
       "invalid configuration: record 'r2' (index 2) is a near-zero vector (magnitude 1.50e-10)"},
      {"empty vectors", {{}, {}, {}},
       "invalid configuration: record 'r0' (index 0) is a near-zero vector (magnitude -0.00e0)"},
      {"at the bound", {{1e-9, 0, 0}, {1, 0, 0}, {0, 1, 0}}, ""},
      {"nan norm passes", {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}}, ""},
  };
  for (const auto& c : cases) {
    std::vector<VectorRecord> records;
    for (std::size_t i = 0; i < c.vectors.size(); ++i) records.push_back({"r" + std::to_string(i), c.vectors[i], {}});
    const auto checked = check_fetched(records, "category");
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << error_of(checked);
    } else {
      EXPECT_EQ(error_of(checked), c.message) << c.name;
    }
  }
  // exponent_text writes three significant digits with no plus sign and no padded exponent;
  // 9.999e-10 rounds up and is renormalised to 1.00e-9, and the sign of -0.0 is kept.
  const std::vector<std::pair<double, std::string>> forms = {
      {0.0, "0.00e0"}, {-0.0, "-0.00e0"}, {1.5e-10, "1.50e-10"}, {9.999e-10, "1.00e-9"}, {123.0, "1.23e2"},
      {3e-100, "3.00e-100"}};
  for (const auto& [value, text] : forms) EXPECT_EQ(exponent_text(value), text) << value;
}

TEST(VectorStoreBridge, CategoryLabelIsTextOrUnknown) {
  json::Array list{JsonValue(1)};
  // Only a string value under the key counts, the empty string included; numbers, arrays, null or
  // a missing key give "unknown".
  const std::vector<std::pair<Metadata, std::string>> cases = {
      {{{"category", JsonValue("fruit")}}, "fruit"},
      {{{"category", JsonValue("")}}, ""},
      {{{"category", JsonValue(3)}}, "unknown"},
      {{{"category", JsonValue(-1.5)}}, "unknown"},
      {{{"category", JsonValue(list)}}, "unknown"},
      {{{"category", JsonValue()}}, "unknown"},
      {{{"kind", JsonValue("fruit")}}, "unknown"},
      {{}, "unknown"},
  };
  for (const auto& [metadata, label] : cases) {
    EXPECT_EQ(category_of_record(VectorRecord{"r", {1, 2, 3}, metadata}, "category"), label);
  }
}

TEST(VectorStoreBridge, FailedRebuildKeepsThePreviousState) {
  Fixture f = corpus(9);
  Bridge bridge = f.bridge();
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  const pipeline::Pipeline* before = bridge.current_pipeline();
  // The new record is the tenth one fetched, at index 9, and fails the near-zero check during the
  // rebuild.
  f.add({{"zero", std::vector<double>(8, 0.0), {}}});
  EXPECT_EQ(error_of(wait(bridge.build_pipeline("category"))),
            "invalid configuration: record 'zero' (index 9) is a near-zero vector (magnitude 0.00e0)");
  EXPECT_EQ(error_of(wait(bridge.build_pipeline_with_config(pipeline::PipelineConfig{}, "category"))),
            "invalid configuration: record 'zero' (index 9) is a near-zero vector (magnitude 0.00e0)");
  // Neither failed rebuild replaced the pipeline or the record count, and queries still answer
  // from the old build.
  EXPECT_EQ(bridge.current_pipeline(), before);
  EXPECT_EQ(bridge.loaded_records(), 9u);
  const auto near = bridge.query(pipeline::ask::Nearest{3}, f.records[1].vector);
  ASSERT_TRUE(near.has_value()) << error_of(near);
}

TEST(VectorStoreBridge, ConfiguredBuildUsesTheConfiguredProjection) {
  Fixture f = corpus(12);
  // The bridge config sets the radial strategy and the volumetric flag, while the projection kind
  // comes from the pipeline config.
  Bridge bridge = f.bridge({.radial = embed::RadialStrategy::fixed(2.0), .volumetric = true});
  pipeline::PipelineConfig config = pipeline::testing::quick_config();
  config.projection_kind = pipeline::ProjectionKind::KernelPca;
  const auto built = wait(bridge.build_pipeline_with_config(config, "category"));
  ASSERT_TRUE(built.has_value()) << error_of(built);
  EXPECT_EQ(bridge.projection()->kind(), pipeline::ProjectionKind::KernelPca);
  EXPECT_EQ((*built)->config().projection_kind, pipeline::ProjectionKind::KernelPca);
}

TEST(VectorStoreBridge, HybridSearchReranksByExactCosine) {
  Fixture f = corpus(12);
  // doc-0 is also the query, so it is the top candidate, and stripping its vector forces exactly
  // one drop.
  f.probe->strip_vector = {"doc-0"};
  Bridge bridge = f.bridge();
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  const std::vector<double>& query = f.records[0].vector;

  log::CapturedLog log;
  // 4 are asked from 6 recalled; one drop leaves 5, which is enough for 4, so only one DEBUG event
  // is logged.
  const auto hits = wait(bridge.hybrid_search(query, 4, 6));
  ASSERT_TRUE(hits.has_value()) << error_of(hits);
  ASSERT_EQ(hits->size(), 4u);
  for (std::size_t i = 0; i < hits->size(); ++i) {
    const auto& h = (*hits)[i];
    EXPECT_NE(h.id, "doc-0") << "a hit without its vector is dropped";
    ASSERT_TRUE(h.vector.has_value());
    // Scores are the exact cosine to the query, not the store's own scores.
    EXPECT_EQ(h.score, coords::cosine_similarity(query, *h.vector).value());
    if (i > 0) {
      EXPECT_GE((*hits)[i - 1].score, h.score);
    }
  }
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].level, log::Level::Debug);

  // More asked than the store holds: WARN, recalled being the store's hit count.
  log.events.clear();
  // The store holds 12, so 12 are recalled and 11 survive the drop, short of 50, which logs WARN
  // with recalled as the first field.
  const auto all = wait(bridge.hybrid_search(query, 50, 30));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 11u);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].level, log::Level::Warn);
  EXPECT_EQ(log.events[0].fields[0].value, "12");

  EXPECT_EQ(error_of(wait(bridge.hybrid_search(std::vector<double>{1, 0}, 3, 5))),
            "dimension mismatch: expected 8, got 2")
      << "store errors pass unchanged";
}

// Reads every record in one unbounded page; an unknown id and a record with no metadata both give
// an empty map.
Metadata metadata_of(const InMemoryStore& store, const std::string& id) {
  const auto page = wait(store.list_page(std::numeric_limits<std::size_t>::max(), std::nullopt)).value();
  for (const auto& r : page.records) {
    if (r.id == id) return r.metadata;
  }
  return {};
}

TEST(VectorStoreBridge, WriteBackStoresCoordinatesOfTheLastBuildInChunks) {
  Fixture f = corpus(10);
  Bridge bridge = f.bridge({.batch_size = 4});
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  // Records added after the build are not written back.
  f.add({{"late", std::vector<double>(8, 1.0), {}}});
  // Write-back covers the last build's 10 records, split by batch_size 4 into chunks of 4, 4 and
  // 2.
  const auto written = wait(bridge.sync_projections());
  ASSERT_TRUE(written.has_value()) << error_of(written);
  EXPECT_EQ(*written, 10u);
  EXPECT_EQ(f.probe->chunk_sizes, (std::vector<std::size_t>{4, 4, 2}));
  for (std::size_t i = 0; i < 10; ++i) {
    const Metadata m = metadata_of(*f.store, f.records[i].id);
    // Expected values are recomputed from the bridge's projection, so they match only if the
    // write-back used that same fit.
    const auto p = bridge.projection()->project(f.records[i].vector);
    EXPECT_EQ(m.at("_zelvorin_r"), JsonValue(p.r));
    EXPECT_EQ(m.at("_zelvorin_theta"), JsonValue(p.theta));
    EXPECT_EQ(m.at("_zelvorin_phi"), JsonValue(p.phi));
    EXPECT_EQ(m.at("category"), f.records[i].metadata.at("category")) << "other keys are kept";
  }
  EXPECT_TRUE(metadata_of(*f.store, "late").empty());
}

TEST(VectorStoreBridge, WriteBackStopsAtTheFirstFailedChunk) {
  Fixture f = corpus(10);
  // The second update call, at index 1, fails: the first chunk, doc-0 to doc-3, is already
  // written, and the third chunk is never sent.
  f.probe->fail_update_call = 1;
  Bridge bridge = f.bridge({.batch_size = 4});
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  EXPECT_EQ(error_of(wait(bridge.sync_projections())), "backend error: down");
  EXPECT_EQ(f.probe->chunk_sizes, (std::vector<std::size_t>{4, 4}));
  EXPECT_TRUE(metadata_of(*f.store, "doc-3").contains("_zelvorin_r"));
  EXPECT_FALSE(metadata_of(*f.store, "doc-4").contains("_zelvorin_r"));
}

// A backend may serve records for a zero page size; the build then succeeds and the write-back
// must still make progress, one record per chunk.
TEST(VectorStoreBridge, ZeroBatchSizeWriteBackStillMakesProgress) {
  Fixture f = corpus(7);
  // batch_size 0 would ask for empty pages; the probe serves 3 per page instead, so the 7 records
  // come in three pages.
  f.probe->page_limit = 3;
  Bridge bridge = f.bridge({.batch_size = 0});
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  EXPECT_EQ(f.probe->pages, 3u);
  const auto written = wait(bridge.sync_projections());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 7u);
  // Chunks of one record each show that the write-back never uses a zero chunk size.
  EXPECT_EQ(f.probe->chunk_sizes, std::vector<std::size_t>(7, 1));
}

TEST(VectorStoreBridge, NonFiniteCoordinateIsWrittenAsNull) {
  Fixture f = corpus(6);
  // A fixed infinite radius places every point at r = inf, with finite angles.
  const double inf = std::numeric_limits<double>::infinity();
  // A non-finite r is stored as JSON null, while the finite angles stay numbers.
  Bridge bridge = f.bridge({.radial = embed::RadialStrategy::fixed(inf), .volumetric = false});
  ASSERT_TRUE(wait(bridge.build_pipeline("category")).has_value());
  ASSERT_TRUE(wait(bridge.sync_projections()).has_value());
  for (const auto& r : f.records) {
    const Metadata m = metadata_of(*f.store, r.id);
    EXPECT_TRUE(m.at("_zelvorin_r").is_null());
    EXPECT_TRUE(m.at("_zelvorin_theta").as_double().has_value());
    EXPECT_TRUE(m.at("_zelvorin_phi").as_double().has_value());
  }
}

}  // namespace
}  // namespace zelvorin::vectordb
