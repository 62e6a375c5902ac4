#include "support/rng.hpp"

#include <gtest/gtest.h>

#include "support/contract.hpp"

namespace zelvorin {
namespace {

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

TEST(SplitMix64, MatchesThePublishedSequence) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next_u64(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(rng.state, kGamma);
  EXPECT_EQ(rng.next_u64(), 0x6e789e6aa1b965f4ULL);

  // The float draw keeps the top 53 bits.
  SplitMix64 f(0);
  EXPECT_EQ(f.next_f64(), static_cast<double>(0xe220a8397b1dcdafULL >> 11) / 9007199254740992.0);

  // The state wraps instead of overflowing into undefined behaviour.
  SplitMix64 wrap(~0ULL);
  wrap.next_u64();
  EXPECT_EQ(wrap.state, kGamma - 1);
}

TEST(SplitMix64, IndexStaysInRangeAndRefusesAnEmptyRange) {
  SplitMix64 rng(7);
  SplitMix64 twin(7);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rng.next_index(13), twin.next_u64() % 13);
  EXPECT_THROW(rng.next_index(0), ContractFailure);
}

}  // namespace
}  // namespace zelvorin
