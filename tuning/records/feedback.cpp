/*
 * Builds, serialises and stores user feedback events, and summarises their scores per corpus. Each
 * event takes the current time stamp when made. Events go to and from JSON through the shared
 * record helpers and are appended to the default store file with util::append_record.
 * FeedbackAggregator holds the events loaded from a path or the default store. Its summaries clamp
 * each score into [0, 1] before counting, so an out-of-range score moves the mean at most as far
 * as the bound.
 */
#include "tuning/records/feedback.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "support/json/record_json.hpp"
#include "tuning/records/data_dir.hpp"
#include "tuning/records/record_file.hpp"

namespace zelvorin::feedback {

namespace {

// The running count, sum and extremes of one corpus's clamped scores. The extremes start at
// the infinities and are replaced only by a smaller (larger) value, so a NaN never enters them.
struct Accumulator {
  std::uint64_t count = 0;
  double sum = 0.0;
  double least = std::numeric_limits<double>::infinity();
  double greatest = -std::numeric_limits<double>::infinity();

  void add(double score) {
    const double clamped = clamp_score(score);
    ++count;
    sum += clamped;
    if (clamped < least) least = clamped;
    if (clamped > greatest) greatest = clamped;
  }

  FeedbackSummary summary(std::string corpus_id) const {
    // The mean divides by count, so count must be at least 1; both callers only summarise
    // accumulators that received an event.
    return {std::move(corpus_id), count, sum / static_cast<double>(count), least, greatest};
  }
};

}  // namespace

FeedbackEvent FeedbackEvent::make(std::string corpus_id, std::string query_id, double score) {
  // The time stamp is whole Unix seconds in decimal, as given by unix_timestamp_string.
  return {std::move(corpus_id), std::move(query_id), score, util::unix_timestamp_string()};
}

std::string to_json(const FeedbackEvent& event) { return json::to_json(event); }

std::expected<FeedbackEvent, std::string> from_json(std::string_view text) {
  auto event = util::read_one<FeedbackEvent>(text);
  // The read error is reduced to its text.
  if (!event) return std::unexpected(event.error().text());
  return std::move(*event);
}

std::expected<std::filesystem::path, util::FileError> append_to_default_store(const FeedbackEvent& event) {
  return util::append_record(kStoreFileName, event);
}

// A NaN passes through unchanged, because both comparisons are false for it.
double clamp_score(double score) {
  if (score < 0.0) score = 0.0;
  if (score > 1.0) score = 1.0;
  return score;
}

std::optional<FeedbackSummary> FeedbackAggregator::summarize(std::string_view corpus_id) const {
  Accumulator totals;
  for (const FeedbackEvent& event : events_) {
    if (event.corpus_id == corpus_id) totals.add(event.score);
  }
  // A corpus with no events gives no summary, rather than a mean of 0 / 0.
  if (totals.count == 0) return std::nullopt;
  return totals.summary(std::string(corpus_id));
}

std::vector<FeedbackSummary> FeedbackAggregator::summarize_all() const {
  // The keys view strings inside events_, which stays unchanged for the whole call. The map's
  // iteration order is unspecified, which is why the sort below is needed.
  std::unordered_map<std::string_view, Accumulator> totals;
  for (const FeedbackEvent& event : events_) totals[event.corpus_id].add(event.score);
  std::vector<FeedbackSummary> summaries;
  summaries.reserve(totals.size());
  for (const auto& [corpus_id, each] : totals) summaries.push_back(each.summary(std::string(corpus_id)));
  // std::string compares as unsigned bytes (char_traits<char>), a prefix first.
  std::sort(summaries.begin(), summaries.end(),
            [](const FeedbackSummary& a, const FeedbackSummary& b) { return a.corpus_id < b.corpus_id; });
  return summaries;
}

std::vector<std::string> FeedbackAggregator::corpus_ids() const {
  // These views also point into events_; copying them into std::string and sorting gives a fixed
  // order.
  std::unordered_set<std::string_view> distinct;
  for (const FeedbackEvent& event : events_) distinct.insert(event.corpus_id);
  std::vector<std::string> ids(distinct.begin(), distinct.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::expected<void, util::FileError> FeedbackAggregator::save(const std::filesystem::path& path) const {
  return util::save_array(path, std::span<const FeedbackEvent>(events_));
}

std::expected<FeedbackAggregator, util::FileError> FeedbackAggregator::load(const std::filesystem::path& path) {
  auto events = util::load_records<FeedbackEvent>(path);
  // Load errors pass through unchanged; an aggregator is only made from a successful read.
  if (!events) return std::unexpected(std::move(events.error()));
  return FeedbackAggregator(std::move(*events));
}

std::expected<FeedbackAggregator, util::FileError> FeedbackAggregator::load_default() {
  auto events = util::load_default_records<FeedbackEvent>(kStoreFileName);
  if (!events) return std::unexpected(std::move(events.error()));
  return FeedbackAggregator(std::move(*events));
}

}  // namespace zelvorin::feedback
