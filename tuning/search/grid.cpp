#include "tuning/search/grid.hpp"

#include <span>

#include "support/contract.hpp"
#include "tuning/search/validate.hpp"

namespace zelvorin::tuner {

namespace {

// a · b, or none when the product leaves the unsigned 64-bit range.
std::optional<std::uint64_t> checked_product(std::optional<std::uint64_t> a, std::uint64_t b) {
  if (!a) return std::nullopt;
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(*a, b, &product)) return std::nullopt;
  return product;
}

std::optional<std::uint64_t> axes_product(const SearchSpace& space, std::span<const Axis> axes,
                                          std::optional<std::uint64_t> start) {
  for (Axis axis : axes) start = checked_product(start, axis_length(space, axis));
  return start;
}

// The number of positions in the block of `kind`, or none past the 64-bit range.
std::optional<std::uint64_t> block_size(const SearchSpace& space, ProjectionKind kind) {
  return axes_product(space, kind_axes(kind), axes_product(space, kCommonAxes, 1));
}

// Sets each axis to the digit of `r` it owns, fastest axis first.
void apply_digits(const SearchSpace& space, std::span<const Axis> axes, std::uint64_t& r, PipelineConfig& config) {
  for (Axis axis : axes) {
    const std::uint64_t length = axis_length(space, axis);
    apply_candidate(space, axis, r % length, config);
    r /= length;
  }
}

}  // namespace

std::optional<std::uint64_t> grid_size(const SearchSpace& space) {
  std::uint64_t total = 0;
  for (ProjectionKind kind : space.projection_kinds) {
    const auto block = block_size(space, kind);
    if (!block || __builtin_add_overflow(total, *block, &total)) return std::nullopt;
  }
  return total;
}

std::optional<PipelineConfig> config_at(const SearchSpace& space, std::uint64_t index, const PipelineConfig& base) {
  // `index` is the offset into the block being looked at: a block that owns it is one whose
  // size exceeds it (a block past the 64-bit range owns every remaining index).
  for (ProjectionKind kind : space.projection_kinds) {
    if (auto valid = validate_kind_axes(space, kind); !valid) contract_failure(valid.error().as<PipelineError::InvalidSearchSpace>().message);
    const auto block = block_size(space, kind);
    if (block && index >= *block) {
      index -= *block;
      continue;
    }
    PipelineConfig config = base;
    config.projection_kind = kind;
    apply_digits(space, kCommonAxes, index, config);
    apply_digits(space, kind_axes(kind), index, config);
    return config;
  }
  return std::nullopt;
}

}  // namespace zelvorin::tuner
