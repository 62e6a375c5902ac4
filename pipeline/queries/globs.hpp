#pragma once
// Shape queries over a pipeline's projected point cloud: globs (a spherical k-means on the
// items' directions, k given or chosen by the mean silhouette) and the local manifold (the
// plane fitted to the items nearest a projected query).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelvorin::pipeline::query {

using Point3 = std::array<double, 3>;

// One cluster of a glob detection; clusters left empty are dropped, so ids can have gaps.
struct GlobCluster {
  std::vector<std::string> member_ids;  // ascending item order
  std::size_t id = 0;                   // the cluster's index among the k clusters
  Point3 centroid{};                    // unit mean direction; zero when the members cancel
  double radius = 0;                    // largest member angle to the centroid, radians
};

struct LocalManifold {
  Point3 centroid{};            // mean of the neighbourhood's points
  Point3 normal{};              // unit eigenvector of the smallest covariance eigenvalue
  double variance_ratio = 1.0;  // share of the variance in the two leading directions
};

// Labels in item order, one cluster index per item.
using Labels = std::vector<std::size_t>;

// Clusters `points` by direction into k clusters, k clamped to [2, min(n, max(max_k, 2))];
// without k every count in that range is tried and the best silhouette wins (the smaller k on
// ties). `ids` names the points, one per point.
std::vector<GlobCluster> detect_globs(std::span<const Point3> points, std::span<const std::string> ids,
                                      std::optional<std::size_t> k, std::size_t max_k);

// One spherical k-means of `points` into k ≤ n clusters and its mean silhouette over angles.
std::pair<Labels, double> kmeans_pass(std::span<const Point3> points, std::size_t k);

// The clusters of a labelling, in cluster index order; labels at or above k are left out.
std::vector<GlobCluster> build_globs(std::span<const Point3> points, std::span<const std::string> ids,
                                     std::span<const std::size_t> labels, std::size_t k);

// The plane through the min(max(neighborhood_k, 3), n) points nearest `query` in 3-D.
LocalManifold local_manifold(const Point3& query, std::span<const Point3> points, std::size_t neighborhood_k);

// The plane fitted to `points` by a Jacobi eigen-decomposition of their covariance. No points
// count as a zero covariance about the origin.
LocalManifold fit_manifold(std::span<const Point3> points);

}  // namespace zelvorin::pipeline::query
