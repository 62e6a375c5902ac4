#pragma once
// Index-addressed parallel loops on oneTBB. Every block writes only its own slots, so the
// result is the same whichever thread runs it and however the range is split; small jobs stay
// on the calling thread, where waking the pool would cost more than it saves.

#include <cstddef>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace zelvorin::embed::linalg {

// Below about this many inner-loop steps (multiply-adds and the like) a job runs serially.
inline constexpr std::size_t kParallelWork = std::size_t{1} << 17;

// body(begin, end) over [0, count), in blocks of at least `grain` indices; `work` is the
// caller's estimate of the whole job's inner-loop steps.
template <class Body>
void for_blocks(std::size_t count, std::size_t grain, std::size_t work, Body&& body) {
  if (count == 0) return;
  if (work < kParallelWork) {
    body(std::size_t{0}, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace zelvorin::embed::linalg
