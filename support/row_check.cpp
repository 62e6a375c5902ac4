/*
 * Scans rows in order and returns the position of the first length mismatch or non-finite value.
 */
#include "support/row_check.hpp"

#include <cmath>

namespace zelvorin::row_check {

std::expected<void, LengthFault> check_row_lengths(std::span<const std::vector<double>> rows, std::size_t length) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // An empty span passes for any length.
    if (rows[i].size() != length) return std::unexpected(LengthFault{i, length, rows[i].size()});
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
    // A row of length zero has no cell to report and is passed over. The column is the index
    // within the faulty row.
    if (const auto j = first_non_finite(rows[i])) return RowColumn{i, *j};
  }
  return std::nullopt;
}

}  // namespace zelvorin::row_check
