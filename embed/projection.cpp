#include "embed/projection.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "embed/linalg/simd_clones.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/overloaded.hpp"

namespace zelvorin::embed {

using core::kNearZero;

std::string ProjectionError::message() const {
  return std::visit(
      Overloaded{
          [](const EmptyInput&) { return std::string("need at least one embedding to fit a projection"); },
          [](const DimensionTooLow& e) {
            return text::format("embedding dimension {} is below the minimum {} for this projection", e.dim, e.min);
          },
          [](const InconsistentDimension& e) {
            return text::format("embedding {} has dimension {}, expected {}", e.index, e.actual, e.expected);
          },
          [](const TooFewEmbeddings& e) {
            return text::format("need at least {} embeddings, got {}", e.needed, e.got);
          },
          [](const InvalidBandwidth& e) {
            return text::format("kernel bandwidth \u03c3 must be positive, got {}", e.bandwidth);
          },
          [](const AuxiliaryLengthMismatch& e) {
            return text::format("auxiliary slice has length {}, expected {}", e.len, e.expected);
          },
      },
      detail_);
}

std::string ProjectionError::debug() const {
  return std::visit(
      Overloaded{
          [](const EmptyInput&) { return std::string("EmptyInput"); },
          [](const DimensionTooLow& e) {
            return text::format("DimensionTooLow {{ dim: {}, min: {} }}", e.dim, e.min);
          },
          [](const InconsistentDimension& e) {
            return text::format("InconsistentDimension {{ index: {}, expected: {}, actual: {} }}", e.index,
                                e.expected, e.actual);
          },
          [](const TooFewEmbeddings& e) {
            return text::format("TooFewEmbeddings {{ got: {}, needed: {} }}", e.got, e.needed);
          },
          [](const InvalidBandwidth& e) { return text::format("InvalidBandwidth({})", e.bandwidth); },
          [](const AuxiliaryLengthMismatch& e) {
            return text::format("AuxiliaryLengthMismatch {{ expected: {}, len: {} }}", e.expected, e.len);
          },
      },
      detail_);
}

double l2_norm(std::span<const double> v) { return core::row_length(v).value(); }

std::vector<double> l2_normalize(std::span<const double> v) {
  std::vector<double> out(v.size(), 0.0);
  l2_normalize_into(v, out);
  return out;
}

void l2_norms(std::span<const std::vector<double>> rows, std::size_t first, std::size_t last, core::RowLength* lengths) {
  std::size_t i = first;
  for (; i + 4 <= last; i += 4) {
    const std::vector<double>& a = rows[i];
    const std::vector<double>& b = rows[i + 1];
    const std::vector<double>& c = rows[i + 2];
    const std::vector<double>& d = rows[i + 3];
    const std::size_t len = a.size();
    if (b.size() != len || c.size() != len || d.size() != len) break;
    double sa = -0.0, sb = -0.0, sc = -0.0, sd = -0.0;
    for (std::size_t j = 0; j < len; ++j) {
      sa += a[j] * a[j], sb += b[j] * b[j], sc += c[j] * c[j], sd += d[j] * d[j];
    }
    core::RowLength* out = lengths + (i - first);
    out[0] = core::row_length_from_sum(a, sa), out[1] = core::row_length_from_sum(b, sb);
    out[2] = core::row_length_from_sum(c, sc), out[3] = core::row_length_from_sum(d, sd);
  }
  for (; i < last; ++i) lengths[i - first] = core::row_length(rows[i]);
}

void l2_normalize_into(std::span<const double> v, std::span<double> out) {
  l2_normalize_with(v, core::row_length(v), out);
}

namespace {

// out = v / norm element by element: exact quotients, so the vector width does not show.
ZELVORIN_SIMD_CLONES
void divide(const double* v, std::size_t size, double norm, double* out) {
  for (std::size_t i = 0; i < size; ++i) out[i] = v[i] / norm;
}

}  // namespace

void l2_normalize_with(std::span<const double> v, const core::RowLength& length, std::span<double> out) {
  require(out.size() == v.size(), "normalised copy needs the length of its input");
  if (v.empty()) return;
  // Judged by the true length: a row whose squares underflow is near zero like any short row.
  if (length.near_zero()) {
    out[0] = 1.0;
    for (std::size_t i = 1; i < out.size(); ++i) out[i] = 0.0;
    return;
  }
  if (length.rescaled()) {
    core::divide_by_length(v, length, out);
    return;
  }
  divide(v.data(), v.size(), length.scaled, out.data());
}

double projection_magnitude(const std::array<double, 3>& c) { return l2_norm(c); }

double radius_from(const RadialStrategy& radial, double magnitude) {
  return radial.is_fixed() ? radial.value : magnitude;
}

core::SphericalPoint place(const std::array<double, 3>& c, double r) {
  double len = projection_magnitude(c);
  // NaN is not below the threshold: it goes on to the conversion and comes out as NaN angles.
  if (len < kNearZero) return {r, 0, 0};
  core::SphericalPoint dir = coords::cartesian_to_spherical({c[0] / len, c[1] / len, c[2] / len});
  return {r, dir.theta, dir.phi};
}

core::SphericalPoint place_volumetric(const std::array<double, 3>& c) {
  core::SphericalPoint p = coords::cartesian_to_spherical({c[0], c[1], c[2]});
  if (p.r < kNearZero) return {0, 0, 0};
  return p;
}

void require_dimension(std::size_t expected, std::size_t actual) {
  if (expected != actual) contract_failure(text::format("expected dimension {}, got {}", expected, actual));
}

}  // namespace zelvorin::embed
