/*
 * Tests for the writer. They check string escaping, the exact compact and pretty output of one
 * sample that makes every kind of value call, that an empty pretty array stays on one line, and
 * that NaN is written as null inside an object. They also check that misuse raises
 * ContractFailure.
 */
#include "support/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/contract.hpp"

namespace zelvorin::json {
namespace {

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  std::string out;
  // The trailing NUL is appended as std::string(1, '\0') because a const char* literal would end
  // at it. The '/' must pass through unescaped.
  append_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f", 13) + "\xc3\xa9\xe2\x82\xac" +
                         std::string(1, '\0'));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\xe2\x82\xac\\u0000\"");
}

// Empty {} and [] nested inside an array check that commas and Pretty indentation skip empty
// levels.
void write_sample(Writer& out) {
  out.begin_object();
  out.key("a");
  out.unsigned_integer(1);
  out.key("list");
  out.begin_array();
  out.number(0.5);
  out.signed_integer(-2);
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.end_array();
  out.key("none");
  out.null();
  out.key("flag");
  out.boolean(false);
  out.key("s");
  out.string("x");
  out.end_object();
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  std::string text;
  Writer out(text);
  write_sample(out);
  EXPECT_TRUE(out.complete());
  EXPECT_EQ(text, R"({"a":1,"list":[0.5,-2,{},[]],"none":null,"flag":false,"s":"x"})");
}

TEST(JsonWriter, PrettyIndentsTwoSpacesWithNewlines) {
  std::string text;
  Writer out(text, Style::Pretty);
  write_sample(out);
  EXPECT_EQ(text,
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    0.5,\n"
            "    -2,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"none\": null,\n"
            "  \"flag\": false,\n"
            "  \"s\": \"x\"\n"
            "}");
}

TEST(JsonWriter, PrettyEmptyArrayStaysOnOneLine) {
  std::string text;
  Writer out(text, Style::Pretty);
  out.begin_array();
  out.end_array();
  EXPECT_EQ(text, "[]");
}

TEST(JsonWriter, AppendsAMemberToAnObjectInProgress) {
  std::string text;
  Writer out(text);
  out.begin_object();
  out.key("corpus_id");
  out.string("c");
  out.key("n");
  out.number(std::nan(""));
  out.end_object();
  EXPECT_EQ(text, R"({"corpus_id":"c","n":null})");
}

TEST(JsonWriter, MisuseIsAContractFailure) {
  std::string text;
  Writer out(text);
  out.begin_object();
  EXPECT_THROW(out.number(1.0), ContractFailure);  // a member value without its key
  // end_array inside an open object is an unbalanced end even without the missing key.
  EXPECT_THROW(out.end_array(), ContractFailure);
  Writer top(text);
  // With nothing open, key has no object to belong to.
  EXPECT_THROW(top.key("x"), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::json
