#include "viz/viz_data.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/json/json_value.hpp"

namespace zelvorin::viz {
namespace {

TEST(VizDataJson, CompactWithKeysInOrderAndNonFiniteAsNull) {
  VizData data{0.25, {{"a", "s-0000", 1, -0.5, 0, 1.25, 3.5, 1e-7},
                      {"b", "", std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0}}};
  EXPECT_EQ(viz_data_json(data),
            R"({"evr":0.25,"points":[{"x":1.0,"y":-0.5,"z":0.0,"r":1.25,"theta":3.5,"phi":1e-7,"cat":"a",)"
            R"("label":"s-0000"},{"x":null,"y":0.0,"z":0.0,"r":0.0,"theta":0.0,"phi":0.0,"cat":"b","label":""}]})");
  EXPECT_EQ(viz_data_json({}), R"({"evr":0.0,"points":[]})");
}

// Texts that would end the inline script element or change how the HTML parser reads it: the
// written data never holds "</" or "<!--", and reads back as JSON to the very same text.
TEST(VizDataJson, TextsCannotLeaveTheScriptElement) {
  const std::string cases[] = {
      "</script><script>alert(1)</script>",
      "</SCRIPT >",
      "<!--<script>",
      "<!-- </script> -->",
      "a</b<</",
      "quote \" backslash \\ tab \t",
      "__ZELVORIN_TITLE__ /*__ZELVORIN_DATA__*/",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string json = viz_data_json({0.5, {{text, text, 0, 0, 0, 0, 0, 0}}});
    EXPECT_EQ(json.find("</"), std::string::npos);
    EXPECT_EQ(json.find("<!--"), std::string::npos);
    auto tree = json::parse(json);
    ASSERT_TRUE(tree.has_value());
    const json::Value& point = tree->find("points")->as_array()->at(0);
    EXPECT_EQ(*point.find("cat")->as_string(), text);
    EXPECT_EQ(*point.find("label")->as_string(), text);
  }
  EXPECT_NE(viz_data_json({0, {{"x", "</script>", 0, 0, 0, 0, 0, 0}}}).find(R"(<\/script>)"), std::string::npos);
}

}  // namespace
}  // namespace zelvorin::viz
