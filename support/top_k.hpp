#pragma once
// The k best of a stream of values in a bounded heap: k values of memory and O(log k) an offer,
// however many are offered.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace zelvorin {

// `RanksBefore(a, b)` is true when a is the better of the two; it must be a strict weak order.
// Which of several equally ranked values stay is the comparator's to decide: give it a
// tie-break (an index, an offer count) where that must not depend on the heap's layout.
template <class T, class RanksBefore = std::less<T>>
class TopK {
 public:
  explicit TopK(std::size_t k, RanksBefore ranks_before = RanksBefore{})
      : k_(k), ranks_before_(std::move(ranks_before)) {}

  // Keeps `value` while fewer than k are kept, or in place of the worst kept one it ranks before.
  void offer(const T& value) {
    // Heaped by "ranks before", the worst kept value is on top: one comparison turns most offers away.
    if (heap_.size() < k_) {
      heap_.push_back(value);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before_);
    } else if (k_ > 0 && ranks_before_(value, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before_);
      heap_.back() = value;
      std::push_heap(heap_.begin(), heap_.end(), ranks_before_);
    }
  }

  std::size_t k() const { return k_; }
  std::size_t size() const { return heap_.size(); }

  // The kept values in heap order: the worst first, the rest in no useful order.
  std::span<const T> kept() const { return heap_; }

  // The kept values, best first.
  std::vector<T> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before_);
    return std::move(heap_);
  }
  std::vector<T> sorted() const& { return TopK(*this).sorted(); }

 private:
  std::size_t k_;
  RanksBefore ranks_before_;
  std::vector<T> heap_;
};

}  // namespace zelvorin
