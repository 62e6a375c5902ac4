#pragma once
// How a set of spherical caps lies on the unit sphere: coverage, pairwise overlaps,
// exclusivity, exact shared areas, Monte-Carlo Voronoi cells, local density and triangle
// excesses. A cap is a centre direction and a half-angle in radians; radii of points are
// ignored everywhere. Monte-Carlo estimates draw from fixed seeds, so every function gives
// the same result for the same input on every run. Half-angle lists line up with the centres
// by index and must be at least as long; a shorter list is a broken contract.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "core/point.hpp"

namespace zelvorin::spatial {

using core::SphericalPoint;

struct CoverageReport {
  double coverage_fraction = 0;  // share of samples inside at least one cap
  double covered_area = 0;       // 4π × coverage_fraction, steradians
  double overlap_area = 0;       // 4π × share of samples inside two or more caps
  std::size_t void_samples = 0;
  std::size_t total_samples = 0;
};

// One overlapping pair of caps: i < j and area > 1e-15.
struct CapOverlap {
  std::size_t i = 0;
  std::size_t j = 0;
  double area = 0;
};

// One Monte-Carlo Voronoi cell.
struct VoronoiRegion {
  std::vector<std::size_t> neighbors;  // adjacent sites, ascending, never `index` itself
  std::size_t index = 0;
  double area = 0;  // steradians
};

// Pairwise passes switch to the shared thread pool from this many centres or points.
inline constexpr std::size_t kParallelThreshold = 128;

// Area of a cap of angular radius `half_angle` on the unit sphere: 2π(1 − cos half_angle).
double cap_area(double half_angle);

// Share of the samples falling in cap `cap_index` that no other cap contains; 1.0 without hits.
double cap_exclusivity(std::size_t cap_index, std::span<const SphericalPoint> centres,
                       std::span<const double> half_angles, std::size_t samples);

// Point density within `radius` of `centre`, relative to the average over the sphere.
double cap_density(const SphericalPoint& centre, double radius, std::span<const SphericalPoint> points);
// The same density from the number of points whose `coords::angular_distance` to the centre is
// at most `radius`, out of `total`.
double cap_density_of_count(std::size_t inside, std::size_t total, double radius);

// Spherical excess (area) of the triangle a-b-c by L'Huilier's theorem.
double triangle_excess(const SphericalPoint& a, const SphericalPoint& b, const SphericalPoint& c);

// The product of L'Huilier's theorem for a triangle with sides x, y, z.
inline double lhuilier_product(double x, double y, double z) {
  double s = (x + y + z) / 2;
  return std::tan(s / 2) * std::tan((s - x) / 2) * std::tan((s - y) / 2) * std::tan((s - z) / 2);
}

// The same excess from the triangle's sides in radians: `triangle_excess` of a, b, c is this of
// the angles a-b, b-c and c-a. The sides enter the formula in the order given, and its rounding
// depends on that order. Inline for the passes that take it millions of times.
inline double excess_from_sides(double ab, double bc, double ca) {
  double p = lhuilier_product(ab, bc, ca);
  if (p < 0) return 0;
  return 4 * std::atan(std::sqrt(p));
}

CoverageReport cap_coverage(std::span<const SphericalPoint> centres, std::span<const double> half_angles,
                            std::size_t samples);

// Every pair sharing more than 1e-15 sr, largest area first, equal areas in (i, j) order.
std::vector<CapOverlap> cap_overlaps(std::span<const SphericalPoint> centres, std::span<const double> half_angles);

// One region per site, in site order.
std::vector<VoronoiRegion> voronoi_cells(std::span<const SphericalPoint> sites, std::size_t samples);

// Excesses of all triangles (points[i], points[j], points[vertex]), i < j, both != vertex, ascending.
std::vector<double> vertex_triangle_excesses(std::size_t vertex, std::span<const SphericalPoint> points);

// Exact area shared by two caps, in steradians.
double cap_intersection_area(const SphericalPoint& centre_a, double half_angle_a, const SphericalPoint& centre_b,
                             double half_angle_b);

namespace detail {

// The pairwise passes with the thread pool on or off, so the two paths can be compared.
enum class Execution { Auto, Serial };

std::vector<CapOverlap> cap_overlaps(std::span<const SphericalPoint> centres, std::span<const double> half_angles,
                                     Execution execution);
std::vector<double> vertex_triangle_excesses(std::size_t vertex, std::span<const SphericalPoint> points,
                                             Execution execution);

}  // namespace detail

}  // namespace zelvorin::spatial
