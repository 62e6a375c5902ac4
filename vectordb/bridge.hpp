#pragma once
// The store-to-pipeline bridge: pages through every record of a store, builds a pipeline over
// them and answers the pipeline's questions in the store's own record ids. Hybrid search and
// the write-back of projected coordinates use the same state.
//
// Builds replace the bridge's state and need it exclusively (non-const); everything else takes
// it shared. The store is reached only through its interface, one operation per page or chunk.
//
//   VectorStoreBridge bridge(SharedStore(store), VectorStoreBridgeConfig{});
//   wait(bridge.build_pipeline("category"));
//   auto near = bridge.query(pipeline::ask::Nearest{5}, embedding);

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vectordb/bridge_state.hpp"
#include "vectordb/hybrid.hpp"
#include "vectordb/store.hpp"

namespace zelvorin::vectordb {

template <VectorStore Store>
class VectorStoreBridge {
 public:
  // Not built; reads nothing from the store.
  VectorStoreBridge(Store store, VectorStoreBridgeConfig config) : config_(config), store_(std::move(store)) {}

  const VectorStoreBridgeConfig& config() const { return config_; }
  const Store& store() const { return store_; }
  const pipeline::Pipeline* current_pipeline() const { return state_.current_pipeline(); }
  const pipeline::AnyProjection* projection() const { return state_.projection(); }
  const BridgeState& state() const { return state_; }
  std::size_t loaded_records() const { return state_.loaded(); }

  // Every record in listing order, `batch_size` a page, at most `max_records`, checked and split
  // into ids, labels (from `category_key`) and vectors.
  Task<StoreResult<FetchedRecords>> fetch_all_records(std::string_view category_key) const {
    std::vector<VectorRecord> records;
    std::optional<std::string> cursor;
    for (;;) {
      auto page = co_await store_.list_page(config_.batch_size,
                                            cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
      if (!page) co_return std::unexpected(std::move(page.error()));
      const bool empty = page->records.empty();
      std::ranges::move(page->records, std::back_inserter(records));
      if (records.size() >= config_.max_records) {
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(config_.max_records), records.end());
        break;
      }
      // An empty page ends the walk even with a cursor, so a zero page size cannot loop.
      if (empty || !page->next_cursor) break;
      cursor = std::move(page->next_cursor);
    }
    co_return check_fetched(std::move(records), category_key);
  }

  // Fits a PCA with the bridge's radial strategy and volumetric flag and builds the pipeline.
  Task<StoreResult<const pipeline::Pipeline*>> build_pipeline(std::string_view category_key) {
    auto fetched = co_await fetch_all_records(category_key);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    auto built = BridgeState::with_pca(std::move(*fetched), config_);
    if (!built) co_return std::unexpected(std::move(built.error()));
    state_ = std::move(*built);
    co_return state_.current_pipeline();
  }

  // Builds with the projection family and settings of `config`; the bridge's radial strategy and
  // volumetric flag do not apply.
  Task<StoreResult<const pipeline::Pipeline*>> build_pipeline_with_config(pipeline::PipelineConfig config,
                                                                          std::string_view category_key) {
    auto fetched = co_await fetch_all_records(category_key);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    auto built = BridgeState::with_config(std::move(*fetched), std::move(config));
    if (!built) co_return std::unexpected(std::move(built.error()));
    state_ = std::move(*built);
    co_return state_.current_pipeline();
  }

  template <class Question>
  StoreResult<typename Question::Answer> query(const Question& question, std::span<const double> embedding) const {
    return state_.query(question, embedding);
  }
  StoreResult<std::vector<pipeline::NearestItem>> hierarchical_nearest(std::span<const double> embedding,
                                                                       std::size_t k) const {
    return state_.hierarchical_nearest(embedding, k);
  }
  StoreResult<std::string_view> resolve_record_id(std::string_view record_id) const {
    return state_.resolve_record_id(record_id);
  }
  std::string record_id_for_item(std::string_view item_id) const { return state_.record_id_for_item(item_id); }

  // The store's recall_k best candidates re-ranked by exact cosine similarity, at most final_k.
  Task<StoreResult<std::vector<SearchHit>>> hybrid_search(std::span<const double> query, std::size_t final_k,
                                                          std::size_t recall_k) const {
    if (!state_.projection()) co_return std::unexpected(VectorStoreError::pipeline_not_built());
    auto candidates = co_await store_.search(query, recall_k);
    if (!candidates) co_return std::unexpected(std::move(candidates.error()));
    co_return rerank_hybrid(std::move(*candidates), query, final_k, recall_k);
  }

  // Writes the projected coordinates of every record of the last build into the store, one
  // chunk of `batch_size` updates per store call; completes with the number written. A failed
  // chunk ends it, the chunks before it staying written.
  Task<StoreResult<std::size_t>> sync_projections() const {
    if (!state_.projection()) co_return std::unexpected(VectorStoreError::pipeline_not_built());
    const std::vector<MetadataUpdate> updates = state_.projection_updates();
    // Whatever a store made of a zero page size, a chunk holds at least one update.
    const std::size_t chunk = std::max<std::size_t>(config_.batch_size, 1);
    const std::span<const MetadataUpdate> all(updates);
    for (std::size_t begin = 0; begin < all.size();) {
      const std::size_t take = std::min(chunk, all.size() - begin);
      auto written = co_await store_.update_metadata(all.subspan(begin, take));
      if (!written) co_return std::unexpected(std::move(written.error()));
      begin += take;
    }
    co_return updates.size();
  }

 private:
  VectorStoreBridgeConfig config_;
  Store store_;
  BridgeState state_;
};

}  // namespace zelvorin::vectordb
