#include "support/top_k.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "support/order.hpp"

namespace zelvorin {
namespace {

// The best k of `values` under `ranks_before` as a full sort gives them.
template <class T, class Less>
std::vector<T> full_sort_prefix(std::vector<T> values, std::size_t k, Less ranks_before) {
  std::sort(values.begin(), values.end(), ranks_before);
  values.resize(std::min(k, values.size()));
  return values;
}

TEST(TopK, KeepsWhatAFullSortKeeps) {
  std::mt19937_64 gen(3);
  std::uniform_int_distribution<int> small(0, 9);  // many ties, resolved by the index
  std::vector<std::pair<double, std::size_t>> values;
  for (std::size_t i = 0; i < 200; ++i) values.emplace_back(small(gen), i);

  for (std::size_t k : {0u, 1u, 7u, 199u, 200u, 500u}) {
    TopK<std::pair<double, std::size_t>> top(k);
    for (const auto& v : values) top.offer(v);
    EXPECT_EQ(top.size(), std::min<std::size_t>(k, values.size()));
    EXPECT_EQ(top.sorted(), full_sort_prefix(values, k, std::less<>{})) << k;
  }
}

TEST(TopK, FollowsTheComparatorGiven) {
  // Largest score first: the comparator the neighbour searches rank hits with.
  std::vector<ScoredHit> hits;
  for (std::size_t i = 0; i < 60; ++i) hits.emplace_back(i, std::cos(static_cast<double>(i) * 0.7));
  hits.emplace_back(60, std::nan(""));
  hits.emplace_back(61, hits[3].second);
  TopK<ScoredHit, decltype(&better_hit)> top(10, &better_hit);
  for (const ScoredHit& h : hits) top.offer(h);
  // Each index carries one score, so the indices say it all (a NaN never equals itself).
  std::vector<std::size_t> got, want;
  for (const ScoredHit& h : std::move(top).sorted()) got.push_back(h.first);
  for (const ScoredHit& h : full_sort_prefix(hits, 10, better_hit)) want.push_back(h.first);
  EXPECT_EQ(want.front(), 60u);  // a positive NaN ranks first under the total order
  EXPECT_EQ(got, want);

  // Smallest by the total order: a NaN never displaces a number.
  std::vector<double> values{3.0, std::nan(""), -0.0, 0.0, -1.0, 2.0};
  TopK<double, TotalLess> low(3);
  for (double v : values) low.offer(v);
  std::vector<double> lowest = std::move(low).sorted();
  ASSERT_EQ(lowest.size(), 3u);
  EXPECT_EQ(lowest[0], -1.0);
  EXPECT_TRUE(std::signbit(lowest[1]) && lowest[1] == 0.0);
  EXPECT_TRUE(!std::signbit(lowest[2]) && lowest[2] == 0.0);
}

TEST(TopK, KeptHoldsTheWorstFirstAndSortingACopyLeavesTheHeapUsable) {
  TopK<int> top(3);
  for (int v : {5, 1, 9, 4, 7}) top.offer(v);
  ASSERT_EQ(top.kept().size(), 3u);
  EXPECT_EQ(top.kept().front(), 5);  // the worst of {1, 4, 5}
  EXPECT_EQ(top.sorted(), (std::vector<int>{1, 4, 5}));

  top.offer(0);  // still a heap after the copy was sorted
  EXPECT_EQ(top.kept().front(), 4);
  EXPECT_EQ(std::move(top).sorted(), (std::vector<int>{0, 1, 4}));
}

}  // namespace
}  // namespace zelvorin
