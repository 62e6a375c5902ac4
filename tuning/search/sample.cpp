/*
 * Turns generator outputs into pipeline configurations. uniform_pick maps one next_f64 output to a
 * list index. sample_config picks the kind first, checks only that kind's axes, then fills the
 * common axes and the kind's own axes through apply_candidate.
 */
#include "tuning/search/sample.hpp"

#include <algorithm>

#include "support/cast.hpp"
#include "support/contract.hpp"
#include "tuning/search/validate.hpp"

namespace zelvorin::tuner {

std::size_t uniform_pick(SplitMix64& rng, std::size_t length) {
  const double u = rng.next_f64();
  if (length == 0) return 0;
  // For example, length 3 and u = 0.7 give ⌊2.1⌋ = 2; the min keeps the index below length
  // whatever the product rounds to.
  return std::min(saturating_cast<std::size_t>(static_cast<double>(length) * u), length - 1);
}

PipelineConfig sample_config(const SearchSpace& space, SplitMix64& rng, const PipelineConfig& base) {
  require(!space.projection_kinds.empty(), "axis `projection_kinds` is empty");
  PipelineConfig config = base;
  apply_candidate(space, Axis::ProjectionKinds, uniform_pick(rng, space.projection_kinds.size()), config);
  const ProjectionKind kind = config.projection_kind;
  // Only the drawn kind is checked, so axes of kinds that were not drawn may be empty.
  if (auto valid = validate_kind_axes(space, kind); !valid) {
    contract_failure(valid.error().as<PipelineError::InvalidSearchSpace>().message);
  }
  for (Axis axis : kCommonDrawAxes) apply_candidate(space, axis, uniform_pick(rng, axis_length(space, axis)), config);
  for (Axis axis : kind_axes(kind)) apply_candidate(space, axis, uniform_pick(rng, axis_length(space, axis)), config);
  return config;
}

}  // namespace zelvorin::tuner
