/*
 * Connects the training record to generic helpers. JSON text goes through the shared record writer
 * and one-record reader, and both store calls pass the fixed store file name to the generic
 * record-file functions.
 */
#include "tuning/meta/meta_record.hpp"

#include <utility>

#include "support/json/record_json.hpp"
#include "tuning/records/record_file.hpp"

namespace zelvorin::meta_model {

std::string to_json(const MetaTrainingRecord& record) { return json::to_json(record); }

std::expected<MetaTrainingRecord, std::string> from_json(std::string_view text) {
  auto record = util::read_one<MetaTrainingRecord>(text);
  // Only the reader error's text is passed on, as a plain string.
  if (!record) return std::unexpected(record.error().text());
  return std::move(*record);
}

std::expected<std::vector<MetaTrainingRecord>, util::FileError> load_default_store() {
  return util::load_default_records<MetaTrainingRecord>(kStoreFileName);
}

std::expected<std::filesystem::path, util::FileError> append_to_default_store(const MetaTrainingRecord& record) {
  return util::append_record(kStoreFileName, record);
}

}  // namespace zelvorin::meta_model
