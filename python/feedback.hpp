#pragma once
// FeedbackEvent and FeedbackAggregator: feedback records, their summaries and files.

#include "python/bind/types.hpp"
#include "tuning/records/feedback.hpp"

namespace zelvorin::python {

extern const bind::ClassDef feedback_event_class;
extern const bind::ClassDef feedback_aggregator_class;

}  // namespace zelvorin::python

namespace zelvorin::bind {

// An event never changes once made, so it needs no borrow flag.
template <>
struct Bound<feedback::FeedbackEvent> : BoundClass<ValueObject<feedback::FeedbackEvent>, python::feedback_event_class> {};

template <>
struct Bound<feedback::FeedbackAggregator>
    : BoundClass<BorrowedObject<feedback::FeedbackAggregator>, python::feedback_aggregator_class> {};

}  // namespace zelvorin::bind
