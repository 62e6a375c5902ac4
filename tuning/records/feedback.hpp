#pragma once
// Feedback: how satisfied a user was with the answer to one query over one corpus, and the
// per-corpus summaries of many such events.
//
// Events persist one at a time as lines of the data folder's `feedback_events.json`, or all at
// once as a pretty-printed JSON array in a file the caller names (`save`); `load` reads both.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/record.hpp"
#include "tuning/records/file_error.hpp"

namespace zelvorin::feedback {

inline constexpr std::string_view kStoreFileName = "feedback_events.json";

struct FeedbackEvent {
  std::string corpus_id;
  std::string query_id;
  double score = 0.0;  // as the caller gave it: clamped only when summarised
  std::string timestamp;

  // Stamped with the current Unix time in decimal seconds.
  static FeedbackEvent make(std::string corpus_id, std::string query_id, double score);

  bool operator==(const FeedbackEvent&) const = default;
};

constexpr auto describe(record::Tag<FeedbackEvent>) {
  return record::fields("FeedbackEvent", record::required("corpus_id", &FeedbackEvent::corpus_id),
                        record::required("query_id", &FeedbackEvent::query_id),
                        record::required("score", &FeedbackEvent::score),
                        record::required("timestamp", &FeedbackEvent::timestamp));
}

// The compact JSON text, without a line end.
std::string to_json(const FeedbackEvent& event);
// An event from a whole JSON text (an object, or an array of the four values in order); the
// error is the JSON reader's message with its position.
std::expected<FeedbackEvent, std::string> from_json(std::string_view text);

// Appends the event as one line of the data folder's store file and returns the file's path.
// An event whose score has no JSON number form (NaN, an infinity) is refused unwritten.
std::expected<std::filesystem::path, util::FileError> append_to_default_store(const FeedbackEvent& event);

struct FeedbackSummary {
  std::string corpus_id;
  std::uint64_t n_events = 0;
  double mean_score = 0.0;  // of the clamped scores
  double min_score = 0.0;
  double max_score = 0.0;

  bool operator==(const FeedbackSummary&) const = default;
};

constexpr auto describe(record::Tag<FeedbackSummary>) {
  return record::fields("FeedbackSummary", record::required("corpus_id", &FeedbackSummary::corpus_id),
                        record::required("n_events", &FeedbackSummary::n_events),
                        record::required("mean_score", &FeedbackSummary::mean_score),
                        record::required("min_score", &FeedbackSummary::min_score),
                        record::required("max_score", &FeedbackSummary::max_score));
}

// A score clamped to [0, 1]: below 0 becomes 0, then above 1 becomes 1; NaN stays NaN.
double clamp_score(double score);

class FeedbackAggregator {
 public:
  FeedbackAggregator() = default;
  explicit FeedbackAggregator(std::vector<FeedbackEvent> events) : events_(std::move(events)) {}

  void record(FeedbackEvent event) { events_.push_back(std::move(event)); }
  const std::vector<FeedbackEvent>& events() const { return events_; }

  // The summary of the events whose corpus id equals `corpus_id` byte for byte; nothing when
  // there are none.
  std::optional<FeedbackSummary> summarize(std::string_view corpus_id) const;
  // One summary per corpus id, in ascending byte order of the ids.
  std::vector<FeedbackSummary> summarize_all() const;
  // The distinct corpus ids, in ascending byte order.
  std::vector<std::string> corpus_ids() const;

  // Replaces the file with every event as one pretty-printed JSON array ("[]" when empty),
  // creating the folder part of the path. Events whose score has no JSON form are refused and
  // nothing is written; a failing write leaves the old file whole.
  std::expected<void, util::FileError> save(const std::filesystem::path& path) const;

  // The events of a file in either form; a missing or blank file gives an empty aggregator.
  static std::expected<FeedbackAggregator, util::FileError> load(const std::filesystem::path& path);
  // The events of the data folder's store file.
  static std::expected<FeedbackAggregator, util::FileError> load_default();

 private:
  std::vector<FeedbackEvent> events_;
};

}  // namespace zelvorin::feedback
