// The projection's axes are one request for all 3 × dim values, made before any draw: a system
// that cannot hold them all refuses at once, rather than after the first axes were drawn into
// memory the last one then finds taken. This binary links the allocation probe, which replaces
// the global allocation functions; it is kept apart from the other tests for that.

#include <gtest/gtest.h>

#include <new>

#include "embed/random_projection.hpp"
#include "support/alloc_probe.hpp"

namespace zelvorin::embed {
namespace {

TEST(RandomProjectionAllocation, AxesThatDoNotFitTogetherAreRefusedAtOnce) {
  constexpr std::size_t dim = 1000;
  {
    // Room for two axes of 1000 values in one request, not for three.
    zelvorin::testing::RefuseAbove limit(2 * dim * sizeof(double));
    EXPECT_THROW((void)RandomProjection::create(dim, RadialStrategy::magnitude(), 42), std::bad_alloc);
  }
  // Nothing is left behind that breaks a later projection.
  RandomProjection p = RandomProjection::create(dim, RadialStrategy::magnitude(), 42);
  EXPECT_EQ(p.dimensionality(), dim);
}

}  // namespace
}  // namespace zelvorin::embed
