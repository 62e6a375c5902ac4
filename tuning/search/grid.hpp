#pragma once
// The full grid of a search space, named position by position and never materialised.
//
// Each listed kind owns one block of positions, in list order (a kind listed twice owns two).
// Inside a block a position is a mixed-radix number, least significant digit first: the common
// axes in table order (`num_domain_groups` fastest), then the kind's own axes.

#include <cstdint>
#include <optional>

#include "tuning/search/search_space.hpp"

namespace zelvorin::tuner {

// The number of configurations, or none when it exceeds the unsigned 64-bit range: such a
// grid cannot be enumerated by a 64-bit index.
std::optional<std::uint64_t> grid_size(const SearchSpace& space);

// The configuration at `index`: a copy of `base` with the block's kind and the digits'
// candidates set; kind fields of other kinds keep the base values. None at or past the end.
// Each block's kind must pass `validate_kind_axes`; a failure is a contract failure carrying
// the validation message.
std::optional<PipelineConfig> config_at(const SearchSpace& space, std::uint64_t index, const PipelineConfig& base);

}  // namespace zelvorin::tuner
