#pragma once
// What a bridge knows after a build, apart from the store: the pipeline (which holds the fitted
// projection), the loaded record ids and vectors, and the maps between record ids and the
// pipeline's item ids. Position i of every list describes the same record. A build makes a
// whole new state, which replaces the old one in one step, so a failed build changes nothing.

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "embed/projection.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/queries/dispatch.hpp"
#include "pipeline/queries/query.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "pipeline/setup/config.hpp"
#include "vectordb/error.hpp"
#include "vectordb/record.hpp"

namespace zelvorin::vectordb {

struct VectorStoreBridgeConfig {
  embed::RadialStrategy radial = embed::RadialStrategy::magnitude();  // of the PCA build only
  std::size_t batch_size = 100;      // page size of the fetch, chunk size of the write-back
  std::size_t max_records = 500'000;  // the most records one build loads
  bool volumetric = true;             // of the PCA build only
};

// At least this many records make a build.
inline constexpr std::size_t kMinBuildRecords = 3;
// A record vector with a norm below this cannot be placed on the sphere.
inline constexpr double kNearZeroNorm = 1e-9;
// The label of a record whose metadata has no text under the category key.
inline constexpr std::string_view kUnknownCategory = "unknown";

// The loaded records, in fetch order.
struct FetchedRecords {
  std::vector<std::string> ids;
  std::vector<std::string> labels;
  std::vector<std::vector<double>> vectors;
};

// The record's metadata text under `key`, which may be empty; "unknown" when the key is absent
// or holds another kind of value.
std::string category_of_record(const VectorRecord& record, std::string_view key);

// Checks the fetched records (at least three, one vector length, no near-zero vector; the first
// fault ends it) and splits them into ids, labels and vectors. The vectors are moved, not copied.
StoreResult<FetchedRecords> check_fetched(std::vector<VectorRecord> records, std::string_view category_key);

// A norm in the form d.dde<exponent>: 0 -> "0.00e0", 1.5e-10 -> "1.50e-10".
std::string exponent_text(double value);

// T is one of the listed types.
template <class T, class... Listed>
concept OneOf = (std::same_as<T, Listed> || ...);

// The questions that name no item ids and the answers that give none; they pass the bridge as
// they are. A drill-down hit's item index is also its record's position in fetch order.
template <class Question>
concept NamesNoItemIds =
    OneOf<Question, pipeline::ask::Nearest, pipeline::ask::SimilarAbove, pipeline::ask::DetectGlobs,
          pipeline::ask::LocalManifold, pipeline::ask::CategoryConceptPath, pipeline::ask::CategoryNeighbors,
          pipeline::ask::DrillDown, pipeline::ask::CategoryStats>;
template <class Answer>
concept GivesNoItemIds =
    OneOf<Answer, pipeline::answer::Globs, pipeline::answer::LocalManifold, pipeline::answer::CategoryConceptPath,
          pipeline::answer::CategoryNeighbors, pipeline::answer::DrillDown, pipeline::answer::CategoryStats>;

class BridgeState {
 public:
  BridgeState() = default;  // not built

  // Fits a PCA with the bridge's radial strategy and volumetric flag and builds over it with the
  // default configuration.
  static StoreResult<BridgeState> with_pca(FetchedRecords fetched, const VectorStoreBridgeConfig& config);
  // Builds with the projection family and settings of `config`.
  static StoreResult<BridgeState> with_config(FetchedRecords fetched, pipeline::PipelineConfig config);

  const pipeline::Pipeline* current_pipeline() const { return pipeline_ ? &*pipeline_ : nullptr; }
  // The pipeline's own: the fit (kernel PCA's training rows among it) is held once.
  const pipeline::AnyProjection* projection() const { return pipeline_ ? &pipeline_->projection() : nullptr; }
  const std::vector<std::string>& record_ids() const { return record_ids_; }
  // The pipeline's own list; empty before a build.
  const std::vector<std::string>& item_ids() const {
    static const std::vector<std::string> kNone;
    return pipeline_ ? pipeline_->ids() : kNone;
  }
  const std::vector<std::vector<double>>& embeddings() const { return embeddings_; }
  std::size_t loaded() const { return record_ids_.size(); }

  // The item id of a record, or `InvalidConfiguration` "unknown id: {}".
  StoreResult<std::string_view> resolve_record_id(std::string_view record_id) const;
  // The record id of an item, or the given id when no item has it.
  std::string record_id_for_item(std::string_view item_id) const;

  // Asks the pipeline in record ids: concept-path ends are translated in, hit and step ids out.
  // The embedding must have the pipeline's input dimension.
  template <class Question>
  StoreResult<typename Question::Answer> query(const Question& question, std::span<const double> embedding) const {
    if (!pipeline_) return std::unexpected(VectorStoreError::pipeline_not_built());
    auto asked = in_item_ids(question);
    if (!asked) return std::unexpected(std::move(asked.error()));
    auto output = pipeline::run_query(*pipeline_, *asked, embedding);
    if (!output) return std::unexpected(wrapped(output.error()));
    to_record_ids(*output);
    return std::move(*output);
  }

  // The pipeline's hierarchical nearest items, in record ids. The embedding must have the
  // pipeline's input dimension.
  StoreResult<std::vector<pipeline::NearestItem>> hierarchical_nearest(std::span<const double> embedding,
                                                                       std::size_t k) const;

  // One update per loaded record, in fetch order: the coordinates of its loaded vector under
  // the fitted projection (a non-finite one as null).
  std::vector<MetadataUpdate> projection_updates() const;

 private:
  BridgeState(pipeline::Pipeline built, FetchedRecords fetched);

  static VectorStoreError wrapped(const pipeline::PipelineError& error);

  // The question with the record ids it names turned into item ids. A question with no overload
  // of its own must be listed as naming none, so a new one cannot slip through untranslated.
  template <class Question>
  StoreResult<Question> in_item_ids(const Question& question) const {
    static_assert(NamesNoItemIds<Question>,
                  "a question the bridge does not know: translate the ids it names, or list it in NamesNoItemIds");
    return question;
  }
  StoreResult<pipeline::ask::ConceptPath> in_item_ids(const pipeline::ask::ConceptPath& question) const;

  // The answer with the item ids it gives turned into record ids. An answer with no overload of
  // its own must be listed as giving none, so a new one cannot hand out item ids.
  template <class Answer>
  void to_record_ids(Answer&) const {
    static_assert(GivesNoItemIds<Answer>,
                  "an answer the bridge does not know: translate the ids it gives, or list it in GivesNoItemIds");
  }
  void to_record_ids(pipeline::answer::Nearest& answer) const { to_record_ids(answer.items); }
  void to_record_ids(pipeline::answer::SimilarAbove& answer) const { to_record_ids(answer.items); }
  void to_record_ids(std::vector<pipeline::NearestItem>& items) const;
  void to_record_ids(pipeline::answer::ConceptPath& answer) const;

  std::optional<pipeline::Pipeline> pipeline_;
  std::vector<std::string> record_ids_;
  std::vector<std::vector<double>> embeddings_;
  std::unordered_map<std::string, std::size_t> record_index_;
  std::unordered_map<std::string, std::size_t> item_index_;
};

// The metadata keys of the write-back.
inline constexpr std::string_view kRadiusKey = "_zelvorin_r";
inline constexpr std::string_view kThetaKey = "_zelvorin_theta";
inline constexpr std::string_view kPhiKey = "_zelvorin_phi";

}  // namespace zelvorin::vectordb
