#pragma once
// Checks a search space against a strategy before anything is fitted. The first failure wins,
// in a fixed order: the kinds list, each listed kind's axes, then the strategy's settings.

#include <expected>

#include "pipeline/pipeline.hpp"
#include "tuning/search/search_space.hpp"
#include "tuning/search/strategy.hpp"

namespace zelvorin::tuner {

using pipeline::PipelineError;

// The axes a configuration of `kind` reads must hold a candidate each: the common axes first,
// then the kind's own; "axis `x` is empty" names the first empty one.
std::expected<void, PipelineError> validate_kind_axes(const SearchSpace& space, ProjectionKind kind);

// Every error is `PipelineError::InvalidSearchSpace`. A Grid search over a space whose grid
// has more configurations than an unsigned 64-bit index can count is refused too, since its
// positions could not all be named.
std::expected<void, PipelineError> validate_search(const SearchSpace& space, const SearchStrategy& strategy);

}  // namespace zelvorin::tuner
