/*
 * Turns a finished fetch into a built state and answers in record ids. check_fetched validates the
 * records and splits them into parallel lists; with_pca or with_config then fits a projection over
 * the vectors and assembles a pipeline. The private constructor indexes the record ids and the
 * pipeline's item ids by position, and resolve_record_id and record_id_for_item cross between the
 * two through those indexes. The query helpers apply them to concept-path ends on the way in and
 * to hit and step ids on the way out, and projection_updates projects the kept vectors again for
 * the write-back.
 */
#include "vectordb/bridge_state.hpp"

#include <charconv>
#include <utility>

#include "embed/linalg/l2.hpp"
#include "embed/pca.hpp"
#include "support/format.hpp"

namespace zelvorin::vectordb {

namespace {

// Each entry mapped to its position; a repeated entry keeps its last position.
std::unordered_map<std::string, std::size_t> positions(const std::vector<std::string>& entries) {
  std::unordered_map<std::string, std::size_t> out;
  out.reserve(entries.size());
  // With entries "a", "b", "a", the map holds "a" at 2 and "b" at 1.
  for (std::size_t i = 0; i < entries.size(); ++i) out.insert_or_assign(entries[i], i);
  return out;
}

VectorStoreError wrap(const pipeline::PipelineError& error) {
  return VectorStoreError::invalid_configuration(error.message());
}

}  // namespace

std::string category_of_record(const VectorRecord& record, std::string_view key) {
  const auto found = record.metadata.find(std::string(key));
  if (found != record.metadata.end()) {
    if (const std::string* text = found->second.as_string()) return *text;
  }
  return std::string(kUnknownCategory);
}

std::string exponent_text(double value) {
  char buffer[64];
  // Precision 2 in scientific form gives two digits after the point; a conversion error yields "?"
  // rather than a partial buffer.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 2);
  if (ec != std::errc{}) return "?";
  // to_chars writes "1.50e-10" and "0.00e+00": drop the plus sign and the exponent's leading zeros.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf or nan
  std::string out(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  } else if (exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

StoreResult<FetchedRecords> check_fetched(std::vector<VectorRecord> records, std::string_view category_key) {
  const std::size_t n = records.size();
  // This check is what lets front() below assume at least one record.
  if (n < kMinBuildRecords) {
    return std::unexpected(
        VectorStoreError::insufficient_data(text::format("need at least 3 records, got {}", n)));
  }
  // The first record sets the length every other record must match; a mismatch reports that length
  // first and the offending one second.
  const std::size_t dimension = records.front().vector.size();
  for (std::size_t i = 0; i < n; ++i) {
    const VectorRecord& record = records[i];
    if (record.vector.size() != dimension) {
      return std::unexpected(VectorStoreError::dimension_mismatch(dimension, record.vector.size()));
    }
    // A NaN norm is not below the bound and passes.
    const double norm = embed::linalg::l2_norm(record.vector);
    if (norm < kNearZeroNorm) {
      return std::unexpected(VectorStoreError::invalid_configuration(text::format(
          "record '{}' (index {}) is a near-zero vector (magnitude {})", record.id, i, exponent_text(norm))));
    }
  }
  FetchedRecords out;
  out.ids.reserve(n);
  out.labels.reserve(n);
  out.vectors.reserve(n);
  // Labels are read from metadata, which is never moved; ids and vectors are moved out, leaving
  // the records hollow.
  for (VectorRecord& record : records) {
    out.labels.push_back(category_of_record(record, category_key));
    out.ids.push_back(std::move(record.id));
    out.vectors.push_back(std::move(record.vector));
  }
  return out;
}

BridgeState::BridgeState(pipeline::Pipeline built, FetchedRecords fetched)
    : pipeline_(std::move(built)),
      record_ids_(std::move(fetched.ids)),
      embeddings_(std::move(fetched.vectors)) {
  // Both maps are built after the members are set, and item_ids reads pipeline_, which is declared
  // and so initialised first.
  record_index_ = positions(record_ids_);
  item_index_ = positions(item_ids());
}

// The pipeline reads the vectors where they lie: the bridge keeps the only copy.
StoreResult<BridgeState> BridgeState::with_pca(FetchedRecords fetched, const VectorStoreBridgeConfig& config) {
  auto pca = embed::PcaProjection::fit(fetched.vectors, config.radial);
  // A PCA fit failure is reported as an invalid configuration carrying the fit's own message.
  if (!pca) return std::unexpected(VectorStoreError::invalid_configuration(pca.error().message()));
  pca->set_volumetric(config.volumetric);
  // The vectors are passed without moving, so they are still in `fetched` when the constructor
  // moves them into embeddings_.
  auto built = pipeline::Pipeline::assemble(std::move(fetched.labels), fetched.vectors,
                                            pipeline::AnyProjection(std::move(*pca)), pipeline::PipelineConfig{});
  if (!built) return std::unexpected(wrap(built.error()));
  return BridgeState(std::move(*built), std::move(fetched));
}

StoreResult<BridgeState> BridgeState::with_config(FetchedRecords fetched, pipeline::PipelineConfig config) {
  auto fitted = pipeline::AnyProjection::fit(fetched.vectors, fetched.labels, config);
  // The projection error is first made a pipeline error and then wrapped, so both build paths
  // report the same error kind.
  if (!fitted) return std::unexpected(wrap(pipeline::PipelineError::projection(std::move(fitted.error()))));
  auto built =
      pipeline::Pipeline::assemble(std::move(fetched.labels), fetched.vectors, std::move(*fitted), std::move(config));
  if (!built) return std::unexpected(wrap(built.error()));
  return BridgeState(std::move(*built), std::move(fetched));
}

StoreResult<std::string_view> BridgeState::resolve_record_id(std::string_view record_id) const {
  const auto found = record_index_.find(std::string(record_id));
  const std::vector<std::string>& items = item_ids();
  // A record whose position lies past the end of the item list is treated as unknown, like an
  // absent id.
  if (found != record_index_.end() && found->second < items.size()) return items[found->second];
  return std::unexpected(VectorStoreError::invalid_configuration(text::format("unknown id: {}", record_id)));
}

std::string BridgeState::record_id_for_item(std::string_view item_id) const {
  const auto found = item_index_.find(std::string(item_id));
  // An item id with no record, or one whose position lies past the record list, comes back
  // unchanged.
  if (found != item_index_.end() && found->second < record_ids_.size()) return record_ids_[found->second];
  return std::string(item_id);
}

VectorStoreError BridgeState::wrapped(const pipeline::PipelineError& error) { return wrap(error); }

StoreResult<pipeline::ask::ConceptPath> BridgeState::in_item_ids(const pipeline::ask::ConceptPath& question) const {
  // The source is resolved first, so an unknown source is reported even when the target is unknown
  // too.
  const auto source = resolve_record_id(question.source_id);
  if (!source) return std::unexpected(source.error());
  const auto target = resolve_record_id(question.target_id);
  if (!target) return std::unexpected(target.error());
  pipeline::ask::ConceptPath asked = question;
  asked.source_id = *source;
  asked.target_id = *target;
  return asked;
}

void BridgeState::to_record_ids(std::vector<pipeline::NearestItem>& items) const {
  for (auto& item : items) item.id = record_id_for_item(item.id);
}

void BridgeState::to_record_ids(pipeline::answer::ConceptPath& answer) const {
  // An answer without a path passes unchanged.
  if (!answer.path) return;
  for (auto& step : answer.path->steps) step.id = record_id_for_item(step.id);
}

StoreResult<std::vector<pipeline::NearestItem>> BridgeState::hierarchical_nearest(std::span<const double> embedding,
                                                                                std::size_t k) const {
  // An unbuilt state fails here before any id translation is attempted.
  if (!pipeline_) return std::unexpected(VectorStoreError::pipeline_not_built());
  std::vector<pipeline::NearestItem> items = pipeline::hierarchical_nearest(*pipeline_, embedding, k);
  to_record_ids(items);
  return items;
}

std::vector<MetadataUpdate> BridgeState::projection_updates() const {
  std::vector<MetadataUpdate> updates;
  const pipeline::AnyProjection* fitted = projection();
  if (fitted == nullptr) return updates;
  // After a build both lists come from the same fetch and have equal length; the minimum only
  // guards the indexing.
  const std::size_t n = std::min(record_ids_.size(), embeddings_.size());
  updates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const core::SphericalPoint p = fitted->project(embeddings_[i]);
    // A non-finite coordinate becomes a JSON null.
    Metadata entries;
    entries.emplace(kRadiusKey, JsonValue(p.r));
    entries.emplace(kThetaKey, JsonValue(p.theta));
    entries.emplace(kPhiKey, JsonValue(p.phi));
    // Each update is keyed by the record id at the same position as the projected vector.
    updates.emplace_back(record_ids_[i], std::move(entries));
  }
  return updates;
}

}  // namespace zelvorin::vectordb
