/*
 * Validates fit rows by scanning them in order and reporting only the first fault found.
 */
#include "embed/linalg/rows.hpp"

#include <cmath>

namespace zelvorin::embed::linalg {

// Returns the first mismatch. An empty span yields nothing.
std::optional<std::size_t> first_row_not_of_length(std::span<const std::vector<double>> rows, std::size_t length) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != length) return i;
  }
  return std::nullopt;
}

std::expected<void, ProjectionError> check_row_lengths(std::span<const std::vector<double>> rows, std::size_t length) {
  if (const auto i = first_row_not_of_length(rows, length)) {
    // Carries the row index, the expected length and the actual length.
    return std::unexpected(ProjectionError::inconsistent_dimension(*i, length, rows[*i].size()));
  }
  return {};
}

std::optional<std::size_t> first_non_finite(std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return i;
  }
  return std::nullopt;
}

std::optional<RowColumn> first_non_finite_cell(std::span<const std::vector<double>> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Cells are searched row-major, so the earliest row wins and then its earliest column. Empty
    // rows are passed over.
    if (const auto j = first_non_finite(rows[i])) return RowColumn{i, *j};
  }
  return std::nullopt;
}

}  // namespace zelvorin::embed::linalg
