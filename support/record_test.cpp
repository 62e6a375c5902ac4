/*
 * Tests the field-list machinery on the record_test Sample, Inner and Shade types. Compile-time
 * checks pin the concepts, the field count, the kinds and the byte-exact lookups. Runtime tests
 * walk and visit fields, drive a Builder through duplicate, unknown and missing keys, and check
 * the variant and length messages.
 */
#include "support/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_test_sample.hpp"

namespace zelvorin::record {
namespace {

using record_test::Inner;
using record_test::Sample;
using record_test::Shade;

static_assert(Record<Sample> && Record<Inner> && !Record<Shade> && Enum<Shade> && !Enum<int>);
static_assert(field_count<Sample> == 8);
static_assert(kind_of<bool> == Kind::Bool && kind_of<std::uint8_t> == Kind::Integer &&
              kind_of<double> == Kind::Float && kind_of<std::string> == Kind::String &&
              kind_of<Shade> == Kind::Enum && kind_of<Inner> == Kind::Record &&
              kind_of<std::optional<double>> == Kind::Optional &&
              kind_of<std::vector<Inner>> == Kind::List &&
              kind_of<std::pair<std::uint64_t, double>> == Kind::Pair);
// Matching is byte for byte, so a capital letter or a trailing space finds no field.
static_assert(field_index<Sample>("lift") == 2 && !field_index<Sample>("Lift") &&
              !field_index<Sample>("lift "));
static_assert(variant_name(Shade::Dark) == "Dark");

TEST(RecordFields, WalkInDeclarationOrderWithKindsAndPresence) {
  std::vector<std::string> seen;
  for_each_field<Sample>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    // Each entry is the name, "!" if required or "?" if not, then the Kind's value in declaration
    // order from Bool 0 to Pair 8; "lift?6", for example, is an optional Kind::Optional field.
    seen.push_back(std::string(f.name) + (f.required ? "!" : "?") + std::to_string(static_cast<int>(kind_of<M>)));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"id!3", "degree!1", "lift?6", "shade?4", "inner?5", "features!7",
                                            "offset?1", "flag?0"}));
  EXPECT_EQ(field_names<Sample>()[5], "features");
}

TEST(RecordFields, VisitFieldReadsAndWritesByNumber) {
  Sample sample;
  visit_field<Sample>(1, [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    // The fold in visit_field instantiates the lambda for every field type, so the write is
    // guarded to compile only for the uint8_t field.
    if constexpr (std::same_as<M, std::uint8_t>) f.get(sample) = 200;
  });
  EXPECT_EQ(sample.degree, 200);
  // Index 8 equals field_count, the first number out of range.
  EXPECT_THROW(visit_field<Sample>(8, [](const auto&) {}), ContractFailure);
}

TEST(RecordBuilder, DuplicateUnknownAndMissingFields) {
  Builder<Sample> builder;
  EXPECT_EQ(builder.accept("id").value(), std::optional<std::size_t>(0));
  EXPECT_EQ(builder.accept("note").value(), std::nullopt);
  EXPECT_EQ(builder.accept("note").value(), std::nullopt);  // an unknown key may repeat
  EXPECT_EQ(builder.accept("id").error(), "duplicate field `id`");
  // degree and features are both absent: the first in declaration order is named.
  EXPECT_EQ(Builder<Sample>(builder).finish().error(), "missing field `degree`");
  builder.accept("degree");
  builder.accept("features");
  builder.record().id = "x";
  auto sample = std::move(builder).finish();
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->id, "x");
  EXPECT_EQ(sample->offset, -1);  // absent optional fields keep the defaults
  EXPECT_FALSE(sample->lift.has_value());
}

TEST(RecordVariants, NamesAndUnknownVariantMessage) {
  EXPECT_EQ(variant_from_name<Shade>("Light").value(), Shade::Light);
  EXPECT_EQ(variant_from_name<Shade>("light").error(), "unknown variant `light`, expected one of `Dark`, `Light`");
  EXPECT_EQ(invalid_length(3, struct_length_expectation("Sample", 8)),
            "invalid length 3, expected struct Sample with 8 elements");
}

}  // namespace
}  // namespace zelvorin::record
