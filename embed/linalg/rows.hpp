#pragma once
// The one check that rows handed to a fit are all of one length. Each caller reports a
// mismatch in its own terms (an error value or a contract failure), naming the first row that
// differs.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "embed/projection.hpp"

namespace zelvorin::embed::linalg {

// Index of the first row whose length is not `length`; nothing when all match.
std::optional<std::size_t> first_row_not_of_length(std::span<const std::vector<double>> rows, std::size_t length);

// `InconsistentDimension` for the first row whose length is not `length`.
std::expected<void, ProjectionError> check_row_lengths(std::span<const std::vector<double>> rows, std::size_t length);

}  // namespace zelvorin::embed::linalg
