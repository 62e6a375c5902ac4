#pragma once
// What every projection shares: the radial strategy, the fit error, the length contract of a
// fitted projection and the placement of three coordinates on a sphere; the two vector helpers
// every projection calls, `l2_norm` and `l2_normalize`, come with it from embed/linalg/l2.hpp.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/point.hpp"
#include "core/row_length.hpp"
#include "embed/linalg/l2.hpp"
#include "support/row_check.hpp"
#include "support/variant_queries.hpp"

namespace zelvorin::embed {

// How a projection chooses the radius of the points it returns.
struct RadialStrategy {
  enum class Kind { Fixed, Magnitude };

  Kind kind = Kind::Magnitude;
  double value = 0;  // the radius of every point; read only for Fixed, used as given

  static RadialStrategy fixed(double radius) { return {Kind::Fixed, radius}; }
  static RadialStrategy magnitude() { return {Kind::Magnitude, 0}; }

  bool is_fixed() const { return kind == Kind::Fixed; }
  bool operator==(const RadialStrategy&) const = default;
};

// The error value of every projection fit; its message is its text form.
class ProjectionError : public VariantQueries<ProjectionError> {
 public:
  struct EmptyInput {
    bool operator==(const EmptyInput&) const = default;
  };
  struct DimensionTooLow {
    std::size_t dim;
    std::size_t min;
    bool operator==(const DimensionTooLow&) const = default;
  };
  struct InconsistentDimension {
    std::size_t index;
    std::size_t expected;
    std::size_t actual;
    bool operator==(const InconsistentDimension&) const = default;
  };
  struct TooFewEmbeddings {
    std::size_t got;
    std::size_t needed;
    bool operator==(const TooFewEmbeddings&) const = default;
  };
  struct InvalidBandwidth {
    double bandwidth;
    bool operator==(const InvalidBandwidth&) const = default;
  };
  struct AuxiliaryLengthMismatch {
    std::size_t expected;
    std::size_t len;
    bool operator==(const AuxiliaryLengthMismatch&) const = default;
  };
  using Detail = std::variant<EmptyInput, DimensionTooLow, InconsistentDimension, TooFewEmbeddings,
                              InvalidBandwidth, AuxiliaryLengthMismatch>;

  static ProjectionError empty_input() { return ProjectionError(EmptyInput{}); }
  static ProjectionError dimension_too_low(std::size_t dim, std::size_t min) {
    return ProjectionError(DimensionTooLow{dim, min});
  }
  static ProjectionError inconsistent_dimension(std::size_t index, std::size_t expected, std::size_t actual) {
    return ProjectionError(InconsistentDimension{index, expected, actual});
  }
  static ProjectionError inconsistent_dimension(const row_check::LengthFault& fault) {
    return inconsistent_dimension(fault.row, fault.expected, fault.actual);
  }
  static ProjectionError too_few_embeddings(std::size_t got, std::size_t needed) {
    return ProjectionError(TooFewEmbeddings{got, needed});
  }
  static ProjectionError invalid_bandwidth(double bandwidth) { return ProjectionError(InvalidBandwidth{bandwidth}); }
  static ProjectionError auxiliary_length_mismatch(std::size_t expected, std::size_t len) {
    return ProjectionError(AuxiliaryLengthMismatch{expected, len});
  }

  explicit ProjectionError(Detail detail) : detail_(detail) {}

  const Detail& detail() const { return detail_; }

  // The fixed user-facing message, e.g. "embedding 2 has dimension 4, expected 5".
  std::string message() const;
  // Variant name with payload, e.g. "InconsistentDimension { index: 2, expected: 5, actual: 4 }".
  std::string debug() const;

  bool operator==(const ProjectionError&) const = default;

 private:
  Detail detail_;
};

// Euclidean length of three projected coordinates, summed like `l2_norm`.
double projection_magnitude(const std::array<double, 3>& c);

// The radius a strategy gives an embedding whose norm (as handed in) is `magnitude`.
double radius_from(const RadialStrategy& radial, double magnitude);

// Places three coordinates on the sphere of radius `r`: their direction, or theta = phi = 0
// when their length is below 2^-52. Never fails and does not validate.
core::SphericalPoint place(const std::array<double, 3>& c, double r);

// Places three coordinates at themselves: the radius is their length, and a length below
// 2^-52 is the origin.
core::SphericalPoint place_volumetric(const std::array<double, 3>& c);

// Length contract of a fitted projection: fails with "expected dimension {}, got {}" unless
// the embedding has the fitted length.
void require_dimension(std::size_t expected, std::size_t actual);

}  // namespace zelvorin::embed
