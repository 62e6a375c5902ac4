#pragma once
// A store held in process memory and searched by brute-force cosine similarity over every
// record. Records are never removed; listing walks the order in which ids first arrived.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/row_length.hpp"
#include "vectordb/error.hpp"
#include "vectordb/record.hpp"
#include "vectordb/task.hpp"

namespace zelvorin::vectordb {

// A record as stored, with its Euclidean length taken once at upsert.
struct StoredRecord {
  VectorRecord record;
  core::RowLength length;
};

// Norms below this count as zero: such a vector scores 0.0 against everything.
inline constexpr double kNormGuard = 2.220446049250313e-16;

// From this many records a search scores on the shared pool; below, on the calling thread.
inline constexpr std::size_t kParallelSearchRecords = 256;

class InMemoryStore {
 public:
  // Any dimension is accepted, 0 included.
  InMemoryStore(std::string collection, std::size_t dimension);
  InMemoryStore(const InMemoryStore&) = delete;
  InMemoryStore& operator=(const InMemoryStore&) = delete;

  const std::string& collection() const { return collection_; }
  std::size_t dimension() const { return dimension_; }

  // Stores a copy of each record under its id, replacing any earlier one (metadata whole, not
  // merged); a new id goes to the end of the listing order. A batch holding a non-finite value
  // stores nothing; a vector of the wrong length stops the batch there, the records before it
  // staying stored. The batch is one exclusive step, so readers see all of it or none.
  Task<StoreResult<void>> upsert(std::span<const VectorRecord> records) const;

  // The k records most cosine-similar to `query`, best first; equal scores keep the record
  // map's order, which callers must not rely on.
  Task<StoreResult<std::vector<SearchHit>>> search(std::span<const double> query, std::size_t k) const;

  // At most `limit` records from the cursor's offset in listing order. A cursor is decimal
  // digits with an optional leading "+".
  Task<StoreResult<RecordPage>> list_page(std::size_t limit, std::optional<std::string_view> cursor) const;

  Task<StoreResult<std::size_t>> count() const;

  // Merges each update's entries into the named record's metadata; unknown ids are skipped.
  Task<StoreResult<void>> update_metadata(std::span<const MetadataUpdate> updates) const;

 private:
  struct State {
    std::vector<std::string> order;  // each id once, in order of first insertion
    std::unordered_map<std::string, StoredRecord> records;
  };

  // What a search walks instead of chasing the map's nodes. `records` lists the stored records
  // in the map's order, which ranks ties; the scan visits them in the order their vectors lie in
  // memory, which the prefetcher follows: its slot s scores rows[s] with lengths[s] and ranks as
  // records[rank[s]].
  struct ScanOrder {
    std::vector<const StoredRecord*> records;
    std::vector<const double*> rows;
    std::vector<core::RowLength> lengths;
    std::vector<std::size_t> rank;
  };

  // The scan order, rebuilt first if a write came since; called with the shared lock held.
  const ScanOrder& scan_order() const;

  std::string collection_;
  std::size_t dimension_;
  // Operations take the store by const reference; the state is theirs to guard.
  mutable std::shared_mutex mutex_;
  mutable State state_;
  // Set by every write (under the exclusive lock), so the scan order is rebuilt once by the
  // first search after it; the rebuild runs under the shared lock, hence its own mutex.
  mutable std::atomic<bool> scan_stale_{true};
  mutable std::mutex scan_mutex_;
  mutable ScanOrder scan_;
};

// The offset a listing cursor names: an optional "+" and one or more ASCII digits whose value
// fits in 64 bits; nothing for anything else.
std::optional<std::size_t> parse_cursor(std::string_view cursor);

// Score of a stored vector against a query: their dot product over the shorter length divided
// by the two norms, unclamped; 0.0 when either norm is below the guard. The lengths are
// core::row_length's, so a vector whose squares overflow or underflow is scored at its own scale
// and scores as its unscaled copy would (as long as its norm passes the guard).
double guarded_cosine(std::span<const double> query, const core::RowLength& query_length,
                      std::span<const double> stored, const core::RowLength& stored_length);

}  // namespace zelvorin::vectordb
