/*
 * Tests for the value tree. They check byte-wise key order, that non-finite floats become null,
 * and that parsed numbers keep their kind. They also check that a repeated key keeps its last
 * value, that text round-trips through a tree in both styles, and the pretty layout.
 */
#include "support/json/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zelvorin::json {
namespace {

TEST(JsonValue, ObjectsWriteKeysInByteWiseOrder) {
  Object object;
  object["b"] = Value(1);
  object["ab"] = Value(2);
  object["a"] = Value(3);
  object["B"] = Value(4);
  object["\xc3\xa9"] = Value(5);  // non-ASCII bytes sort after ASCII
  object["a\x7f"] = Value(6);
  // Raw literals process no escapes, so the 0x7f and UTF-8 bytes are spliced in as ordinary
  // literals. The order follows from the bytes: "B" (0x42) comes before "a" (0x61), "a" before
  // "ab" as its prefix, and "ab" before "a\x7f" because 0x62 < 0x7f.
  EXPECT_EQ(write(Value(std::move(object))), R"({"B":4,"a":3,"ab":2,"a)"
                                             "\x7f"
                                             R"(":6,"b":1,")"
                                             "\xc3\xa9"
                                             R"(":5})");
}

TEST(JsonValue, NonFiniteFloatsBecomeNull) {
  // -0.0 keeps its sign as a float and 1e16 is written in exponent form; only NaN and infinity
  // turn into null.
  Array values{Value(std::nan("")), Value(std::numeric_limits<double>::infinity()), Value(0.25),
               Value(-0.0), Value(1e16)};
  EXPECT_TRUE(values[0].is_null());
  EXPECT_EQ(write(Value(std::move(values))), "[null,null,0.25,-0.0,1e+16]");
}

TEST(JsonValue, ParsedTreeKeepsNumberKindsAndLastRepeatedKey) {
  // 18446744073709551616 is 2^64, one past the uint64 range, so it can only come back as a float.
  auto tree = parse(R"( {"id": 7, "id": 8, "neg": -2, "f": 3.0, "big": 18446744073709551616,
                        "s": "x\u00e9", "list": [true, null, []], "o": {}} )");
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  EXPECT_EQ(tree->find("id")->as_unsigned(), 8u);
  EXPECT_FALSE(tree->find("neg")->as_unsigned().has_value());
  EXPECT_EQ(tree->find("neg")->as_double(), -2.0);
  EXPECT_FALSE(tree->find("f")->as_unsigned().has_value());  // 3.0 is a float, not a count
  EXPECT_EQ(tree->find("f")->as_double(), 3.0);
  EXPECT_EQ(tree->find("big")->as_double(), 18446744073709551616.0);
  EXPECT_EQ(*tree->find("s")->as_string(), "x\xc3\xa9");
  EXPECT_EQ(tree->find("list")->as_array()->size(), 3u);
  EXPECT_EQ(tree->find("missing"), nullptr);
  EXPECT_EQ(Value(Array{}).find("id"), nullptr);  // lookups in a non-object find nothing
  // The output sorts the keys, keeps 3.0's fraction so it reads back as a float, and writes the
  // big value in exponent form.
  EXPECT_EQ(write(*tree),
            R"({"big":1.8446744073709552e+19,"f":3.0,"id":8,"list":[true,null,[]],"neg":-2,"o":{},"s":"x)"
            "\xc3\xa9"
            R"("})");
}

TEST(JsonValue, TextRoundTripsThroughTheTree) {
  const std::string text =
      R"({"a":[1,-1,0.5,1e-7,"q\"\\\n\u0001",null,false,{"y":[],"z":{}}],"b":1.7976931348623157e+308})";
  auto tree = parse(text);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(write(*tree), text);
  auto again = parse(write(*tree, Style::Pretty));
  ASSERT_TRUE(again.has_value());
  // Relies on the defaulted operator==, which compares the variants and so the number kinds too.
  EXPECT_EQ(*again, *tree);
}

TEST(JsonValue, PrettyFormOfATree) {
  Object event;
  event["k"] = Value("v");
  event["n"] = Value(1.5);
  // Each Value(event) copies the object, so both elements print the same members.
  EXPECT_EQ(write(Value(Array{Value(event), Value(event)}), Style::Pretty),
            "[\n  {\n    \"k\": \"v\",\n    \"n\": 1.5\n  },\n  {\n    \"k\": \"v\",\n    \"n\": 1.5\n  }\n]");
}

}  // namespace
}  // namespace zelvorin::json
