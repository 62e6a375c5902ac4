#pragma once
// The checks of rows handed to a fit: all of one length, every value finite. Each caller reports
// a fault in its own terms (an error value or a contract failure), naming where it first lies.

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

// Index of the first NaN or infinite value; nothing when all are finite.
std::optional<std::size_t> first_non_finite(std::span<const double> values);

struct RowColumn {
  std::size_t row;
  std::size_t column;
};

// Where the first NaN or infinite value lies, rows in order; nothing when all are finite.
std::optional<RowColumn> first_non_finite_cell(std::span<const std::vector<double>> rows);

}  // namespace zelvorin::embed::linalg
