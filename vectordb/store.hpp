#pragma once
// The asynchronous store interface. The bridge is written once against it and instantiated
// for the store type it is given, so nothing is looked up at run time.
//
// Every operation takes the store by shared (const) reference, so several may be in progress
// at once and a store guards its own state. An operation returns a lazy task; its arguments
// are borrowed until that task has finished.
//
// What callers rely on:
// - listing from no cursor, passing each page's `next_cursor` on, visits every record once in
//   a fixed order while the store does not change;
// - search hits come best first, a present `vector` being the stored embedding;
// - a metadata update sets the given keys, keeps the others and leaves the vector alone.

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vectordb/error.hpp"
#include "vectordb/record.hpp"
#include "vectordb/task.hpp"

namespace zelvorin::vectordb {

template <class S>
concept VectorStore = requires(const S& store, std::span<const VectorRecord> records, std::span<const double> query,
                               std::size_t n, std::optional<std::string_view> cursor,
                               std::span<const MetadataUpdate> updates) {
  { store.upsert(records) } -> std::same_as<Task<StoreResult<void>>>;
  { store.search(query, n) } -> std::same_as<Task<StoreResult<std::vector<SearchHit>>>>;
  { store.list_page(n, cursor) } -> std::same_as<Task<StoreResult<RecordPage>>>;
  { store.count() } -> std::same_as<Task<StoreResult<std::size_t>>>;
  { store.update_metadata(updates) } -> std::same_as<Task<StoreResult<void>>>;
};

}  // namespace zelvorin::vectordb
