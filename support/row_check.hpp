#pragma once
// The checks of rows handed to a fit or a store: all of one length, every value finite. They say
// only where a fault first lies; each caller reports it in its own terms (an error value or a
// contract failure).

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace zelvorin::row_check {

// The first row whose length is not the one asked for.
struct LengthFault {
  std::size_t row;
  std::size_t expected;
  std::size_t actual;
  bool operator==(const LengthFault&) const = default;
};

// Every row of length `length`, or where the first that is not lies.
std::expected<void, LengthFault> check_row_lengths(std::span<const std::vector<double>> rows, std::size_t length);

// Index of the first NaN or infinite value; nothing when all are finite.
std::optional<std::size_t> first_non_finite(std::span<const double> values);

struct RowColumn {
  std::size_t row;
  std::size_t column;
  bool operator==(const RowColumn&) const = default;
};

// Where the first NaN or infinite value lies, rows in order; nothing when all are finite.
std::optional<RowColumn> first_non_finite_cell(std::span<const std::vector<double>> rows);

}  // namespace zelvorin::row_check
