#pragma once
// The Euclidean norm and the unit copy of a row, as every projection and the power iteration take
// them: squares in index order, rows too long or too short for their squares measured at their
// own scale (core::row_length), and 2^-52 as the near-zero bound.

#include <cstddef>
#include <span>
#include <vector>

#include "core/row_length.hpp"

namespace zelvorin::embed::linalg {

// Euclidean norm: squares summed in index order, then the square root; 0 for an empty slice.
// A slice whose squares overflow or underflow is measured at its own scale (core::row_length).
double l2_norm(std::span<const double> v);

// Unit-length copy; the unit vector on the first axis when the norm is below 2^-52, judged on the
// true norm, so a slice whose squares underflow is near zero too; empty for an empty slice. A
// slice whose squares overflow is divided at its own scale and keeps its direction.
std::vector<double> l2_normalize(std::span<const double> v);

// `l2_normalize` written into `out`, which must have the length of `v`.
void l2_normalize_into(std::span<const double> v, std::span<double> out);

// The lengths of rows [first, last), into lengths[i − first]; rows of equal length go four at a
// time, so four sums advance side by side (each still in index order).
void l2_norms(std::span<const std::vector<double>> rows, std::size_t first, std::size_t last, core::RowLength* lengths);

// `l2_normalize_into` given the length `core::row_length(v)` already taken.
void l2_normalize_with(std::span<const double> v, const core::RowLength& length, std::span<double> out);

}  // namespace zelvorin::embed::linalg
