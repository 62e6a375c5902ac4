/*
 * Checks the output of format for plain and decimal placeholders and for literal braces, and
 * checks that argument-count or placeholder errors throw ContractFailure rather than return text.
 */
#include "support/format.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/contract.hpp"

namespace zelvorin::text {
namespace {

TEST(Format, PlainPlaceholdersUseEachValuesTextForm) {
  EXPECT_EQ(format("invalid radius {}: must be >= 0", -1.0), "invalid radius -1: must be >= 0");
  EXPECT_EQ(format("expected {}, got {}", std::size_t{2}, 3), "expected 2, got 3");
  EXPECT_EQ(format("[{}] {} {}", std::string("a"), "b", std::string_view("c")), "[a] b c");
  EXPECT_EQ(format("{}{}", -7LL, 'x'), "-7x");
  EXPECT_EQ(format("no placeholders"), "no placeholders");
  EXPECT_EQ(format("A {{ b: {} }}", 3), "A { b: 3 }");
}

TEST(Format, DecimalPlaceholders) {
  // 0.1 to six places gives "0.100000" from the fixed form, not from the shortest one.
  EXPECT_EQ(format("r={:.4}, t={:.6}", 1.0, 0.1), "r=1.0000, t=0.100000");
  EXPECT_EQ(format("{:.4}", -0.0), "-0.0000");
}

TEST(Format, MismatchedArgumentsAreContractFailures) {
  EXPECT_THROW(format("{} {}", 1), ContractFailure);
  EXPECT_THROW(format("{}", 1, 2), ContractFailure);
  // "{" has no closing brace; "{:x}" has a spec other than ":.N".
  EXPECT_THROW(format("{", 1), ContractFailure);
  EXPECT_THROW(format("{:x}", 1.0), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::text
