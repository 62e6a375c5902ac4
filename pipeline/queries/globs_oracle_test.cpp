#include "pipeline/queries/globs.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/vec3.hpp"

namespace zelvorin::pipeline::query {
namespace {

// The smallest axis of the points about their mean, by Eigen's Jacobi SVD of the centred
// points: it never forms the covariance, whose small entries would sink below the rounding of
// the large ones.
Point3 oracle_normal(const std::vector<Point3>& points) {
  Eigen::MatrixXd x(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) x.row(static_cast<Eigen::Index>(i)) << points[i][0], points[i][1], points[i][2];
  const Eigen::MatrixXd centred = x.rowwise() - x.colwise().mean();
  const Eigen::Vector3d smallest = Eigen::JacobiSVD<Eigen::MatrixXd>(centred, Eigen::ComputeThinV).matrixV().col(2);
  return {smallest[0], smallest[1], smallest[2]};
}

// A spread of 1 along one coordinate axis and, across it, two spreads far smaller along axes
// turned by `turn` within the plane of the other two: the normal is the smallest of them only
// once the rotations have separated the two small axes, whose covariance entries all lie many
// orders below the largest.
TEST(FitManifold, WidelyDifferentSpreadsSeparateTheTwoSmallAxes) {
  struct Case {
    std::size_t long_axis;
    double middle, small, turn;
  };
  const Case cases[] = {
      {0, 1e-6, 1e-7, 1e-4}, {0, 1e-7, 1e-8, 1e-2}, {2, 1e-7, 3e-8, 0.3}, {1, 5e-8, 1e-8, 0.4}, {0, 3e-8, 3e-9, 0.7},
  };
  const Point3 centre{0.3, -0.5, 0.8};
  for (const Case& c : cases) {
    const std::size_t a = (c.long_axis + 1) % 3, b = (c.long_axis + 2) % 3;
    Point3 along{}, u{}, w{};
    along[c.long_axis] = 1.0;
    u[a] = std::cos(c.turn);
    u[b] = std::sin(c.turn);
    w[a] = -std::sin(c.turn);
    w[b] = std::cos(c.turn);
    std::vector<Point3> points;
    for (double sign : {-1.0, 1.0}) {
      for (const auto& [axis, spread] : {std::pair{along, 1.0}, std::pair{u, c.middle}, std::pair{w, c.small}}) {
        Point3 p;
        for (std::size_t e = 0; e < 3; ++e) p[e] = centre[e] + sign * spread * axis[e];
        points.push_back(p);
      }
    }
    const Point3 expected = oracle_normal(points);
    EXPECT_LT(core::norm(core::cross(core::Vec3(expected), core::Vec3(w))), 1e-9) << "the oracle itself";
    const auto m = fit_manifold(points);
    EXPECT_LT(core::norm(core::cross(core::Vec3(m.normal), core::Vec3(expected))), 1e-9)
        << "long axis " << c.long_axis << ", spreads " << c.middle << " and " << c.small << ", turn " << c.turn;
    EXPECT_NEAR(core::norm(core::Vec3(m.normal)), 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace zelvorin::pipeline::query
