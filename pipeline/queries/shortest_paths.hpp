#pragma once
// Shortest routes from one node towards one target, for the item graph and the category graph
// alike: each passes its own edges, the search is written once.

#include <cstddef>
#include <limits>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "support/order.hpp"

namespace zelvorin::pipeline {

struct ShortestPaths {
  std::vector<double> dist;                              // infinity where not reached
  std::vector<std::optional<std::size_t>> predecessor;   // none for the source and unreached nodes
};

// A lazy-deletion Dijkstra over nodes [0, n) from `source`, stopping once `target` leaves the
// queue. `edges(u, relax)` calls relax(v, length) for each edge of u in its stored order. The
// queue orders entries by distance alone (under the total order, so a NaN cannot break it), and
// only a strictly shorter route replaces a recorded one, so a NaN or infinite length never
// enters it.
template <class Edges>
ShortestPaths shortest_paths(std::size_t n, std::size_t source, std::size_t target, Edges&& edges) {
  ShortestPaths paths{std::vector<double>(n, std::numeric_limits<double>::infinity()),
                      std::vector<std::optional<std::size_t>>(n)};
  using Entry = std::pair<double, std::size_t>;
  // The heap keeps its "largest" on top, so "later" puts the nearest there.
  const auto later = [](const Entry& a, const Entry& b) { return total_greater(a.first, b.first); };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
  paths.dist[source] = 0.0;
  queue.emplace(0.0, source);
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    if (d > paths.dist[u]) continue;
    if (u == target) break;
    edges(u, [&](std::size_t v, double length) {
      const double c = d + length;
      if (c < paths.dist[v]) {
        paths.dist[v] = c;
        paths.predecessor[v] = u;
        queue.emplace(c, v);
      }
    });
  }
  return paths;
}

}  // namespace zelvorin::pipeline
