#pragma once
// Training records of the meta-models: the feature profile of a tuned corpus, the best
// configuration found for it, the score that configuration reached and how it was found.
//
// The field list below drives every external form: the dict form of the binding layer and the
// compact JSON form of the store file `meta_records.json` in the data folder (one record per
// line), read back from an object or from an array of the eight values in order.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/setup/config.hpp"
#include "support/record.hpp"
#include "tuning/quality/corpus_features.hpp"
#include "tuning/records/file_error.hpp"

namespace zelvorin::meta_model {

inline constexpr std::string_view kStoreFileName = "meta_records.json";

// Values are kept as given: nothing checks texts or scores.
struct MetaTrainingRecord {
  std::string corpus_id;
  corpus_features::CorpusFeatures features;
  pipeline::PipelineConfig best_config;
  double best_score = 0.0;
  std::optional<double> score_lift;  // replaces best_score as the distance-weighted model's quality
  std::string metric_name;           // the models train on the most frequent one
  std::string strategy;
  std::string timestamp;

  bool operator==(const MetaTrainingRecord&) const = default;
};

constexpr auto describe(record::Tag<MetaTrainingRecord>) {
  using R = MetaTrainingRecord;
  return record::fields("MetaTrainingRecord", record::required("corpus_id", &R::corpus_id),
                        record::required("features", &R::features), record::required("best_config", &R::best_config),
                        record::required("best_score", &R::best_score), record::field("score_lift", &R::score_lift),
                        record::required("metric_name", &R::metric_name), record::required("strategy", &R::strategy),
                        record::required("timestamp", &R::timestamp));
}

// The compact JSON text, without a line end; non-finite floats are written as null.
std::string to_json(const MetaTrainingRecord& record);
// A record from a whole JSON text (only white space may follow it); the error is the JSON
// reader's message with its position.
std::expected<MetaTrainingRecord, std::string> from_json(std::string_view text);

// Every record of the data folder's store file, in file order (none when it does not exist).
std::expected<std::vector<MetaTrainingRecord>, util::FileError> load_default_store();
// Appends the record as one line of the store file and returns the file's path as built. A
// record whose JSON form would not read back (a non-finite score, feature or setting) is
// refused unwritten, so the file stays readable.
std::expected<std::filesystem::path, util::FileError> append_to_default_store(const MetaTrainingRecord& record);

}  // namespace zelvorin::meta_model
