#pragma once
// A store handle that shares one in-memory store among its holders (the object that created
// the store and every bridge built on it); each operation forwards unchanged.

#include <memory>
#include <utility>

#include "vectordb/in_memory_store.hpp"
#include "vectordb/store.hpp"

namespace zelvorin::vectordb {

class SharedStore {
 public:
  explicit SharedStore(std::shared_ptr<const InMemoryStore> store) : store_(std::move(store)) {}

  Task<StoreResult<void>> upsert(std::span<const VectorRecord> records) const { return store_->upsert(records); }
  Task<StoreResult<std::vector<SearchHit>>> search(std::span<const double> query, std::size_t k) const {
    return store_->search(query, k);
  }
  Task<StoreResult<RecordPage>> list_page(std::size_t limit, std::optional<std::string_view> cursor) const {
    return store_->list_page(limit, cursor);
  }
  Task<StoreResult<std::size_t>> count() const { return store_->count(); }
  Task<StoreResult<void>> update_metadata(std::span<const MetadataUpdate> updates) const {
    return store_->update_metadata(updates);
  }

  const std::shared_ptr<const InMemoryStore>& handle() const { return store_; }

 private:
  std::shared_ptr<const InMemoryStore> store_;
};

static_assert(VectorStore<InMemoryStore>);
static_assert(VectorStore<SharedStore>);

}  // namespace zelvorin::vectordb
