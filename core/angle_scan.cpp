#include "core/angle_scan.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/constants.hpp"
#include "support/order.hpp"

namespace zelvorin::core {

namespace {

struct Candidate {
  std::size_t index;
  double dot;
};

}  // namespace

std::vector<AngleHit> nearest_by_angle(const Vec3& query, std::span<const Vec3> directions, std::size_t k,
                                       QueryArgument query_is) {
  const std::size_t count = directions.size();
  const Vec3* direction = directions.data();
  std::vector<AngleHit> hits;
  if (k == 0 || count == 0) return hits;
  const auto measure = [&](std::size_t i) {
    const Vec3& d = direction[i];
    return AngleHit{i, query_is == QueryArgument::First ? angle_between(query, d) : angle_between(d, query)};
  };
  const auto nearest_first = [&] {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const AngleHit& a, const AngleHit& b) { return total_less(a.angle, b.angle); });
    if (hits.size() > k) hits.resize(k);
    return std::move(hits);
  };
  const auto measure_all = [&] {
    hits.clear();
    for (std::size_t i = 0; i < count; ++i) hits.push_back(measure(i));
    return nearest_first();
  };
  if (k >= count) return measure_all();

  // One pass: the k largest dot products so far in a min-heap, and every direction that
  // reached the floor below the k-th of them at the time it came. The floor only rises, so
  // the noted directions include every one at or above the final floor. The inner loop only
  // skips directions below the floor and calls nothing, so the query and the floor stay in
  // registers. A NaN is never below the floor, so the first one stops the pass: it breaks the
  // argument, and every direction is measured instead.
  constexpr double kLowest = -std::numeric_limits<double>::infinity();
  // k is below the count here, so it bounds what is reserved; a few dozen notes are typical.
  std::vector<double> largest;
  largest.reserve(k);
  std::vector<Candidate> noted;
  noted.reserve(std::min(count, 2 * k + 64));
  hits.reserve(k);
  double kth = kLowest;
  double floor = kLowest;
  const Vec3 q = query;
  for (std::size_t i = 0;; ++i) {
    double c = 0;
    while (i < count && (c = dot(q, direction[i])) < floor) ++i;
    if (i == count) break;
    if (c != c) return measure_all();
    noted.push_back({i, c});
    if (largest.size() < k) {
      largest.push_back(c);
      std::push_heap(largest.begin(), largest.end(), std::greater<double>());
      if (largest.size() < k) continue;
    } else if (c > kth) {
      std::pop_heap(largest.begin(), largest.end(), std::greater<double>());
      largest.back() = c;
      std::push_heap(largest.begin(), largest.end(), std::greater<double>());
    } else {
      continue;
    }
    kth = largest.front();
    floor = kth - kDotMargin;
  }

  // Every direction below the final floor has k directions strictly nearer, so it cannot be
  // among the first k; the measured ones stay in list order, and the stable sort orders them
  // as the sort of every angle would.
  for (const Candidate& c : noted) {
    if (!(c.dot < floor)) hits.push_back(measure(c.index));
  }
  return nearest_first();
}

WithinAngle::WithinAngle(const Vec3& query, double angle)
    : query_(query),
      angle_(angle),
      // On [0, π] the cosine falls as the angle grows, which the shortcut relies on.
      floor_(angle >= 0 && angle <= kPi ? std::cos(angle) - kDotMargin : -std::numeric_limits<double>::infinity()) {}

}  // namespace zelvorin::core
