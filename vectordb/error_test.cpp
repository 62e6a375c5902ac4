/*
 * Pins the message text of every VectorStoreError variant and the position of some variants within
 * Detail. Cases come both from variant structs, converted through the templated constructor, and
 * from the static factory helpers.
 */
#include "vectordb/error.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvorin::vectordb {
namespace {

using namespace std::chrono_literals;
using E = VectorStoreError;

TEST(VectorStoreError, EveryVariantShowsItsFixedMessage) {
  // The rate-limit cases check truncation to whole milliseconds from both sides, and the case
  // without a hint checks that no suffix appears.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::ConnectionFailed{"refused"}, "connection failed: refused"},
      {E::CollectionNotFound{"docs"}, "collection not found: docs"},
      {E::dimension_mismatch(3, 5), "dimension mismatch: expected 3, got 5"},
      {E::RecordNotFound{"r-1"}, "record not found: r-1"},
      {E::Backend{"boom"}, "backend error: boom"},
      {E::Serialization{"bad"}, "serialization error: bad"},
      {E::invalid_configuration("unknown id: x"), "invalid configuration: unknown id: x"},
      {E::pipeline_not_built(), "pipeline not built \xE2\x80\x94 call build_pipeline() first"},
      {E::insufficient_data("need at least 3 records, got 2"), "insufficient data: need at least 3 records, got 2"},
      {E::RateLimited{}, "rate limited by backend"},
      {E::RateLimited{1500ms}, "rate limited by backend (retry after 1500ms)"},
      {E::RateLimited{999'999ns}, "rate limited by backend (retry after 0ms)"},
      {E::RateLimited{std::chrono::nanoseconds(2'000'999'999)}, "rate limited by backend (retry after 2000ms)"},
      {E::ResponseTooLarge{2048, 1024}, "response size 2048 exceeds cap of 1024 bytes"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
}

// Detail's alternative order is fixed by these checks, since reordering the variant list shifts
// index() for any code that reads it.
TEST(VectorStoreError, VariantsKeepTheirDeclarationOrder) {
  // Default-constructed variant structs are enough here because only the index is checked.
  EXPECT_EQ(E(E::ConnectionFailed{}).detail().index(), 0u);
  EXPECT_EQ(E(E::InvalidConfiguration{}).detail().index(), 6u);
  EXPECT_EQ(E(E::PipelineNotBuilt{}).detail().index(), 7u);
  EXPECT_EQ(E(E::ResponseTooLarge{}).detail().index(), 10u);
}

}  // namespace
}  // namespace zelvorin::vectordb
