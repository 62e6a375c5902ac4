/*
 * Exposes feedback events and their aggregator to Python as two classes built from free functions:
 * construction, conversion to dicts, file load and save, and per-corpus summaries. Each native
 * call that reports failure through an error value is turned into a ValueError that carries the
 * error's message after a fixed prefix. Appending an event to the default store is the only call
 * here that releases the interpreter lock; the rest run with it held.
 */
#include "python/feedback.hpp"

#include <optional>
#include <string>
#include <utility>

#include "python/bind/declare.hpp"
#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/path.hpp"
#include "python/bind/record_dict.hpp"
#include "support/format.hpp"
#include "support/quoted.hpp"

namespace zelvorin::python {

namespace {

using feedback::FeedbackAggregator;
using feedback::FeedbackEvent;
using feedback::FeedbackSummary;

// ---- FeedbackEvent ------------------------------------------------------------------------

FeedbackEvent make_event(std::string corpus_id, std::string query_id, double score,
                         std::optional<std::string> timestamp) {
  // Without a timestamp the event comes from FeedbackEvent::make; with one, the four fields are
  // set directly and the given timestamp is kept as it is.
  if (!timestamp) return FeedbackEvent::make(std::move(corpus_id), std::move(query_id), score);
  return {std::move(corpus_id), std::move(query_id), score, std::move(*timestamp)};
}

bind::Ref event_to_dict(const FeedbackEvent& event) {
  return bind::record_to_dict_or_raise(event, "failed to serialize event: ");
}

bind::Ref append_event(const FeedbackEvent& event) {
  // The append may wait seconds for another process's lock on the store; other threads run
  // meanwhile. An event never changes, and the caller's reference keeps it alive.
  auto path = bind::without_gil([&] { return feedback::append_to_default_store(event); });
  // The store's error message follows the prefix. On success the caller gets the store file's path
  // as a Python str, made by the lossy conversion.
  if (!path) bind::raise_value_error("failed to append event: " + path.error().message);
  return bind::to_py_lossy(path->string());
}

std::string event_text(const FeedbackEvent& e) {
  // Both ids are quoted, and the score is shown with four significant digits: 0.123456 prints as
  // 0.1235.
  return text::format("FeedbackEvent(corpus_id={}, query_id={}, score={:.4})", text::quoted(e.corpus_id),
                      text::quoted(e.query_id), e.score);
}

// ---- FeedbackAggregator -------------------------------------------------------------------

FeedbackAggregator make_aggregator() { return {}; }

void record_event(FeedbackAggregator& aggregator, const FeedbackEvent& event) { aggregator.record(event); }

void save(const FeedbackAggregator& aggregator, bind::FilePath path) {
  // The path is handed over as its bytes. A failed save raises ValueError and the aggregator is
  // left as it was.
  if (auto saved = aggregator.save(path.bytes); !saved) {
    bind::raise_value_error("failed to save: " + saved.error().message);
  }
}

FeedbackAggregator load(bind::FilePath path) {
  // On success the loaded aggregator is moved out of the expected value and returned to the
  // binding by value.
  auto loaded = FeedbackAggregator::load(path.bytes);
  if (!loaded) bind::raise_value_error("failed to load: " + loaded.error().message);
  return std::move(*loaded);
}

FeedbackAggregator load_default() {
  auto loaded = FeedbackAggregator::load_default();
  if (!loaded) bind::raise_value_error("failed to load default store: " + loaded.error().message);
  return std::move(*loaded);
}

std::vector<std::string> corpus_ids(const FeedbackAggregator& aggregator) { return aggregator.corpus_ids(); }

// One prefix serves both summarize and summarize_all, so a failure in either reads the same.
constexpr const char* kSummaryFailure = "failed to serialize summary: ";

bind::Ref summarize(const FeedbackAggregator& aggregator, std::string corpus_id) {
  const auto summary = aggregator.summarize(corpus_id);
  // A corpus with no summary gives None, wrapped by borrow rather than steal because None is not a
  // new reference.
  if (!summary) return bind::Ref::borrow(Py_None);
  return bind::record_to_dict_or_raise(*summary, kSummaryFailure);
}

bind::Ref summarize_all(const FeedbackAggregator& aggregator) {
  bind::Ref all = bind::Ref::steal(PyDict_New());
  for (const FeedbackSummary& summary : aggregator.summarize_all()) {
    bind::Ref value = bind::record_to_dict_or_raise(summary, kSummaryFailure);
    // Keys are corpus ids, so a later summary with the same corpus_id would replace the earlier
    // entry.
    bind::Ref key = bind::to_py(std::string_view(summary.corpus_id));
    if (PyDict_SetItem(all.get(), key.get(), value.get()) != 0) {
      // The pending exception is taken and its text appended to the summary prefix in a new
      // ValueError, so a failed insert surfaces as the same error type as a failed conversion.
      bind::Ref failure = bind::take_pending_exception();
      bind::raise_with_text(PyExc_ValueError, kSummaryFailure, bind::str_for_message(failure.get()).get());
    }
  }
  return all;
}

// len() and bool() both count stored events, not corpora.
std::size_t event_count(const FeedbackAggregator& aggregator) { return aggregator.events().size(); }
bool has_events(const FeedbackAggregator& aggregator) { return !aggregator.events().empty(); }

std::string aggregator_text(const FeedbackAggregator& aggregator) {
  return text::format("FeedbackAggregator(events={})", aggregator.events().size());
}

}  // namespace

using bind::none;
using bind::optional;
using bind::required;

// The timestamp defaults to None, which arrives in make_event as an empty optional. Properties
// come from the record's fields, and the class adds no setters.
const bind::ClassDef feedback_event_class =
    bind::ClassBuilder<FeedbackEvent>("FeedbackEvent",
                                      "One user-supplied satisfaction signal attached to a specific query.\n\n"
                                      "`score` is a scalar in `[0, 1]`; the aggregator clamps it at\n"
                                      "summarize time, so stored raw values are preserved.")
        .constructor<&make_event>({required("corpus_id"), required("query_id"), required("score"),
                                   optional("timestamp", none)})
        .record_properties()
        .method<&event_to_dict>("to_dict")
        .method<&append_event>("append_to_default_store",
                               "Append this event to `~/.zelvorin/feedback_events.json`.\n"
                               "Returns the absolute path of the store file.",
                               "builtins.str")
        .repr<&event_text>()
        .build();

// load and load_default are static, so they are called on the class and each returns a new
// aggregator.
const bind::ClassDef feedback_aggregator_class =
    bind::ClassBuilder<FeedbackAggregator>("FeedbackAggregator",
                                           "Accumulates [`FeedbackEvent`]s and summarizes them by `corpus_id`.")
        .constructor<&make_aggregator>()
        .static_method<&load>("load", {required("path")},
                              "Load an aggregator from a JSON file, or return an empty one if\n"
                              "the file does not exist.")
        .static_method<&load_default>("load_default", "Load the default store at `~/.zelvorin/feedback_events.json`.")
        .method<&save>("save", {required("path")})
        .method<&record_event>("record", {required("event")})
        .method<&corpus_ids>("corpus_ids")
        .method<&summarize>("summarize", {required("corpus_id")},
                            "Summarize feedback for one corpus. Returns None if no events.",
                            "typing.Optional[typing.Any]")
        .method<&summarize_all>("summarize_all",
                                "Summarize every corpus that has events. Returns a dict keyed by corpus_id.",
                                "dict")
        .length<&event_count>()
        .boolean<&has_events>()
        .repr<&aggregator_text>()
        .build();

}  // namespace zelvorin::python
