/*
 * Checks that ShellIndex answers an out-of-range shell, or the removal of a slot a bucket does not
 * hold, with a ContractFailure whose message is fixed, and that a refused call changes no bucket.
 */
#include "index/shell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/contract.hpp"

namespace zelvorin::index {
namespace {

TEST(ShellIndex, RefusesShellsOutOfRangeAndLostItems) {
  // One boundary makes two shells, 0 and 1, so shell 2 is the first index out of range.
  ShellIndex shells = ShellIndexBuilder().with_boundary(0.5).build();  // two shells
  shells.add(1, 7);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Casting -1 to std::size_t wraps to its largest value, so the add case also checks that the
  // whole index is printed in the message.
  for (const Case& c : std::vector<Case>{
           {[&] { (void)shells.bucket(2); }, "shell 2 out of range for 2 shells"},
           {[&] { shells.add(static_cast<std::size_t>(-1), 0); }, "shell 18446744073709551615 out of range for 2 shells"},
           {[&] { shells.remove(2, 7); }, "shell 2 out of range for 2 shells"},
           {[&] { shells.remove(0, 7); }, "shell bucket lost an item"},
       }) {
    try {
      c.call();
      ADD_FAILURE() << "no contract failure: " << c.message;
    } catch (const ContractFailure& f) {
      EXPECT_EQ(f.message(), c.message);
    }
  }
  // A refused call leaves the buckets as they were.
  EXPECT_TRUE(shells.bucket(0).empty());
  ASSERT_EQ(shells.bucket(1).size(), 1u);
  EXPECT_EQ(shells.bucket(1)[0], 7u);
}

}  // namespace
}  // namespace zelvorin::index
