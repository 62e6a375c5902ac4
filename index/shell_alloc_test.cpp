// The shell checks run on every insert and every scan of the index, so one that passes must
// cost no more than its comparison. This binary links the allocation probe, which replaces the
// global allocation functions; it is kept apart from the other tests for that.

#include <gtest/gtest.h>

#include "index/shell.hpp"
#include "support/alloc_probe.hpp"

namespace zelvorin::index {
namespace {

TEST(ShellIndexChecks, PassingChecksAllocateNothing) {
  ShellIndex shells = ShellIndexBuilder().with_boundary(0.1).with_boundary(0.2).with_boundary(0.3).build();
  shells.add(2, 11);
  shells.add(2, 12);
  const std::size_t allocations = zelvorin::testing::allocations_while([&] {
    for (std::size_t s = 0; s < shells.shell_count(); ++s) (void)shells.bucket(s);
    shells.remove(2, 11);
    shells.add(2, 13);  // into the room the removal left
  });
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace zelvorin::index
