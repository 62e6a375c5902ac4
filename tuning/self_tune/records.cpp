/*
 * Checks a SelfTuneConfig before the loop runs, returning the message for the first failing check,
 * or an empty success when every checked field is in range.
 */
#include "tuning/self_tune/records.hpp"

#include <cmath>

#include "support/format.hpp"

namespace zelvorin::self_tune {
namespace {

// 0 <= x <= 1; NaN fails, -0.0 passes.
bool in_unit(double x) { return x >= 0.0 && x <= 1.0; }

}  // namespace

std::expected<void, std::string> SelfTuneConfig::validate() const {
  // The checks run in this array's order, so when several factors are out of range, the message
  // names the earliest one listed here.
  const std::pair<const char*, double> factors[] = {
      {"home_affinity_smoothing", home_affinity_smoothing},
      {"source_confidence_smoothing", source_confidence_smoothing},
      {"bridge_artifact_penalty", bridge_artifact_penalty},
      {"curvature_outlier_penalty", curvature_outlier_penalty},
  };
  for (const auto& [name, value] : factors) {
    if (!in_unit(value)) return std::unexpected(text::format("{} must be in [0, 1], got {}", name, value));
  }
  // The negated form also rejects NaN, since every comparison with NaN is false. isfinite rejects
  // +inf, which would pass >= 1.0 on its own.
  if (!(std::isfinite(bridge_genuine_boost) && bridge_genuine_boost >= 1.0)) {
    return std::unexpected(text::format("bridge_genuine_boost must be >= 1.0, got {}", bridge_genuine_boost));
  }
  if (!(std::isfinite(plateau_epsilon) && plateau_epsilon >= 0.0)) {
    return std::unexpected(text::format("plateau_epsilon must be finite and >= 0.0, got {}", plateau_epsilon));
  }
  if (max_iterations < 1) return std::unexpected(std::string("max_iterations must be >= 1"));
  if (std::isnan(min_quality_to_keep)) {
    return std::unexpected(text::format("min_quality_to_keep must be a number, got {}", min_quality_to_keep));
  }
  return {};
}

}  // namespace zelvorin::self_tune
