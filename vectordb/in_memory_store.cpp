#include "vectordb/in_memory_store.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <numeric>
#include <utility>

#include "embed/linalg/dot.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"
#include "support/row_check.hpp"
#include "support/top_k.hpp"

namespace zelvorin::vectordb {

namespace {

// The first record of the batch holding a non-finite value (row) and where in its vector (column).
std::optional<row_check::RowColumn> first_non_finite(std::span<const VectorRecord> records) {
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (const auto c = row_check::first_non_finite(records[r].vector)) return row_check::RowColumn{r, *c};
  }
  return std::nullopt;
}

// The score from the plain dot product already taken; the guard is checked by the caller. When
// either vector was rescaled, that product may have overflowed or underflowed, so the product of
// the two at their own scales is taken instead.
double cosine_of_dot(double dot, std::span<const double> query, const core::RowLength& query_length,
                     std::span<const double> stored, const core::RowLength& stored_length) {
  if (query_length.rescaled() || stored_length.rescaled()) [[unlikely]] {
    dot = core::dot_at_scale(query, query_length, stored, stored_length);
  }
  return dot / (query_length.scaled * stored_length.scaled);
}

}  // namespace

double guarded_cosine(std::span<const double> query, const core::RowLength& query_length,
                      std::span<const double> stored, const core::RowLength& stored_length) {
  if (query_length.value() < kNormGuard || stored_length.value() < kNormGuard) return 0.0;
  return cosine_of_dot(embed::linalg::dot(query, stored), query, query_length, stored, stored_length);
}

std::optional<std::size_t> parse_cursor(std::string_view cursor) {
  std::string_view digits = cursor;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars into an unsigned type takes only ASCII digits (no sign, no space), and the whole
  // text must be read.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<std::size_t>(value);
}

InMemoryStore::InMemoryStore(std::string collection, std::size_t dimension)
    : collection_(std::move(collection)), dimension_(dimension) {}

Task<StoreResult<void>> InMemoryStore::upsert(std::span<const VectorRecord> records) const {
  // A non-finite value would poison every score it meets; refuse the whole batch before any
  // of it is stored.
  if (const auto bad = first_non_finite(records)) {
    co_return std::unexpected(VectorStoreError::invalid_configuration(
        text::format("record '{}' (index {}) has a non-finite vector value at component {}",
                     records[bad->row].id, bad->row, bad->column)));
  }
  std::unique_lock lock(mutex_);
  // A replaced record's vector moves and a new id may reorder the map.
  scan_stale_.store(true, std::memory_order_relaxed);
  for (const VectorRecord& record : records) {
    if (record.vector.size() != dimension_) {
      co_return std::unexpected(VectorStoreError::dimension_mismatch(dimension_, record.vector.size()));
    }
    auto [slot, inserted] = state_.records.try_emplace(record.id);
    if (inserted) state_.order.push_back(record.id);
    slot->second = StoredRecord{record, core::row_length(record.vector)};
  }
  co_return StoreResult<void>{};
}

Task<StoreResult<std::vector<SearchHit>>> InMemoryStore::search(std::span<const double> query,
                                                                 std::size_t k) const {
  if (query.size() != dimension_) {
    co_return std::unexpected(VectorStoreError::dimension_mismatch(dimension_, query.size()));
  }
  std::shared_lock lock(mutex_);
  const core::RowLength query_length = core::row_length(query);

  // A hit's index in the map's order breaks ties, so the serial and the parallel scoring rank
  // alike.
  const ScanOrder& scan = scan_order();
  const std::size_t n = scan.records.size();
  std::vector<double> scores(n);
  const bool zero_query = query_length.value() < kNormGuard;
  // Four records' sums run side by side, each still in element order, so the scores equal
  // guarded_cosine's.
  const auto score_block = [&](std::size_t begin, std::size_t end) {
    const std::span<double> out(scores.data() + begin, end - begin);
    embed::linalg::dot_each(query, std::span(scan.rows).subspan(begin, end - begin), out);
    for (std::size_t i = begin; i < end; ++i) {
      const core::RowLength& length = scan.lengths[i];
      scores[i] = zero_query || length.value() < kNormGuard
                      ? 0.0
                      : cosine_of_dot(scores[i], query, query_length, {scan.rows[i], dimension_}, length);
    }
  };
  if (n >= kParallelSearchRecords) {
    // Past the record threshold the pool is used whatever the dimension.
    const std::size_t work = std::max(parallel::kParallelWork, n * std::max<std::size_t>(dimension_, 1));
    parallel::for_blocks(n, 64, work, score_block);
  } else {
    score_block(0, n);
  }

  TopK<ScoredHit, decltype(&better_hit)> best(k, &better_hit);
  for (std::size_t s = 0; s < n; ++s) best.offer({scan.rank[s], scores[s]});

  // Only the hits returned are copied.
  std::vector<SearchHit> hits;
  const std::vector<ScoredHit> kept = std::move(best).sorted();
  hits.reserve(kept.size());
  for (const auto& [index, score] : kept) {
    const VectorRecord& r = scan.records[index]->record;
    hits.push_back(SearchHit{r.id, r.vector, r.metadata, score});
  }
  co_return hits;
}

const InMemoryStore::ScanOrder& InMemoryStore::scan_order() const {
  if (!scan_stale_.load(std::memory_order_acquire)) return scan_;
  std::lock_guard rebuild(scan_mutex_);
  if (scan_stale_.load(std::memory_order_relaxed)) {
    scan_.records.clear();
    for (const auto& entry : state_.records) scan_.records.push_back(&entry.second);
    const std::size_t n = scan_.records.size();
    scan_.rank.resize(n);
    std::iota(scan_.rank.begin(), scan_.rank.end(), std::size_t{0});
    const auto row_of = [&](std::size_t r) { return scan_.records[r]->record.vector.data(); };
    std::sort(scan_.rank.begin(), scan_.rank.end(),
              [&](std::size_t a, std::size_t b) { return std::less<>{}(row_of(a), row_of(b)); });
    scan_.rows.resize(n);
    scan_.lengths.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
      scan_.rows[s] = row_of(scan_.rank[s]);
      scan_.lengths[s] = scan_.records[scan_.rank[s]]->length;
    }
    scan_stale_.store(false, std::memory_order_release);
  }
  return scan_;
}

Task<StoreResult<RecordPage>> InMemoryStore::list_page(std::size_t limit,
                                                       std::optional<std::string_view> cursor) const {
  std::shared_lock lock(mutex_);
  std::size_t offset = 0;
  if (cursor) {
    const auto parsed = parse_cursor(*cursor);
    if (!parsed) {
      co_return std::unexpected(
          VectorStoreError::invalid_configuration(text::format("invalid pagination cursor: {}", *cursor)));
    }
    offset = *parsed;
  }
  const std::vector<std::string>& order = state_.order;
  RecordPage page;
  if (offset < order.size()) {
    const std::size_t end = offset + std::min(limit, order.size() - offset);
    page.records.reserve(end - offset);
    for (std::size_t i = offset; i < end; ++i) {
      const auto found = state_.records.find(order[i]);
      if (found != state_.records.end()) page.records.push_back(found->second.record);
    }
  }
  const std::size_t next = offset + page.records.size();
  if (next < order.size()) page.next_cursor = text::format("{}", next);
  co_return page;
}

Task<StoreResult<std::size_t>> InMemoryStore::count() const {
  std::shared_lock lock(mutex_);
  co_return state_.records.size();
}

Task<StoreResult<void>> InMemoryStore::update_metadata(std::span<const MetadataUpdate> updates) const {
  std::unique_lock lock(mutex_);
  for (const auto& [id, entries] : updates) {
    const auto found = state_.records.find(id);
    if (found == state_.records.end()) continue;
    Metadata& metadata = found->second.record.metadata;
    for (const auto& [key, value] : entries) metadata.insert_or_assign(key, value);
  }
  co_return StoreResult<void>{};
}

}  // namespace zelvorin::vectordb
