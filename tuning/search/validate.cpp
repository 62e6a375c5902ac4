/*
 * Validates a search space and strategy before any fitting. validate_kind_axes checks the common
 * axes, then a kind's own axes, for emptiness. validate_search checks the kinds list, runs that
 * check for each listed kind, and only then checks the strategy's settings; each check returns at
 * its first failure.
 */
#include "tuning/search/validate.hpp"

#include <cmath>
#include <string>

#include "support/format.hpp"
#include "tuning/search/grid.hpp"

namespace zelvorin::tuner {

namespace {

std::unexpected<PipelineError> refuse(std::string message) {
  return std::unexpected(PipelineError::invalid_search_space(std::move(message)));
}

std::expected<void, PipelineError> require_filled(const SearchSpace& space, Axis axis) {
  if (axis_length(space, axis) == 0) return refuse(text::format("axis `{}` is empty", axis_name(axis)));
  return {};
}

// Grid search needs a countable grid; a falsy grid_size result is refused.
std::expected<void, PipelineError> validate_strategy(const SearchSpace& space, const SearchStrategy& strategy) {
  if (std::holds_alternative<GridSearch>(strategy)) {
    if (!grid_size(space)) return refuse("grid size exceeds the unsigned 64-bit range");
    return {};
  }
  if (const auto* random = std::get_if<RandomSearch>(&strategy)) {
    if (random->budget == 0) return refuse("Random search requires budget >= 1");
    return {};
  }
  // Neither Grid nor Random, so the variant holds BayesianSearch.
  const auto& bayesian = std::get<BayesianSearch>(strategy);
  // Budget is checked before warmup, so budget 1 with warmup 1 reports the budget.
  if (bayesian.budget < 2) return refuse(text::format("Bayesian search requires budget >= 2 (got {})", bayesian.budget));
  if (bayesian.warmup < 2) return refuse(text::format("Bayesian search requires warmup >= 2 (got {})", bayesian.warmup));
  // Written so that NaN fails too.
  if (!(std::isfinite(bayesian.gamma) && bayesian.gamma > 0.0 && bayesian.gamma < 1.0)) {
    return refuse(text::format("Bayesian gamma must be in (0, 1), got {}", bayesian.gamma));
  }
  return {};
}

}  // namespace

std::expected<void, PipelineError> validate_kind_axes(const SearchSpace& space, ProjectionKind kind) {
  // Common axes go in kCommonAxes order, not draw order: with overlap_artifact_territorial and
  // min_evr_improvement both empty, overlap is named.
  for (Axis axis : kCommonAxes) {
    if (auto ok = require_filled(space, axis); !ok) return ok;
  }
  for (Axis axis : kind_axes(kind)) {
    if (auto ok = require_filled(space, axis); !ok) return ok;
  }
  return {};
}

std::expected<void, PipelineError> validate_search(const SearchSpace& space, const SearchStrategy& strategy) {
  if (auto ok = require_filled(space, Axis::ProjectionKinds); !ok) return ok;
  // Kinds are checked in list order; a kind listed twice is simply checked twice.
  for (ProjectionKind kind : space.projection_kinds) {
    if (auto ok = validate_kind_axes(space, kind); !ok) return ok;
  }
  return validate_strategy(space, strategy);
}

}  // namespace zelvorin::tuner
