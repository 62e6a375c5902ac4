/*
 * Checks the export of small pipelines. Records must match the pipeline's ids, categories, index
 * positions, points and strengths. The CSV and JSON text must match fixed goldens, and a
 * hand-written CSV reader must recover every field, including a label holding a comma, quotes and
 * a line feed. Edge numbers must print in fixed forms: NaN of either sign, infinities, negative
 * zero and an empty list. The same fixtures also test how the pipeline maps ids to categories and
 * lists its unique categories.
 */
#include "pipeline/export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "pipeline/test_corpus.hpp"
#include "support/float_text.hpp"

namespace zelvorin::pipeline {
namespace {

using Rows = std::vector<std::vector<double>>;

using testing::quick_config;

// A label that would shift a column of a naively written table.
const std::string kAwkward = "a,\"b\"\nc";

// Four items in three dimensions with one awkward label.
Pipeline small_pipeline(PipelineConfig config = quick_config()) {
  // Rows of lengths 1, 2, 3 and sqrt(3). In the goldens the intensities are exactly these lengths:
  // 1.000000, 2.000000, 3.000000 and 1.732051.
  const Rows rows = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
  auto built = Pipeline::with_config({kAwkward, "plain", kAwkward, "plain"}, rows, config);
  // The message shows the build's error when construction fails.
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return std::move(*built);
}

// Splits CSV text into records of fields, undoing the quoting; quoted fields may hold commas,
// doubled quotes and line feeds.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Starts with one record holding one empty field, so the first character always has a field to
  // go into.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a pair of quotes is one literal quote and a lone quote ends the quoting. So
      // "q""" reads as q".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n') {
      // Only a line feed outside quotes starts a new record. A quoted one stays in the field
      // through the branch above.
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  // A final line feed leaves a trailing record with one empty field. It is checked and then
  // dropped.
  EXPECT_EQ(records.back(), std::vector<std::string>(1)) << "text must end with a line feed";
  records.pop_back();
  return records;
}

TEST(PipelineExport, PointsCarryTheIndexPositionsAndTheBuildsPoints) {
  const Pipeline p = small_pipeline();
  const std::vector<ExportedPoint> points = exported_points(p);
  const std::vector<VisualizationPoint> rows = visualization_points(p);
  ASSERT_EQ(points.size(), 4u);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ExportedPoint& e = points[i];
    EXPECT_EQ(e.id, p.ids()[i]);
    EXPECT_EQ(e.category, p.categories()[i]);
    const index::IndexedItem* item = p.index().get(e.id);
    ASSERT_NE(item, nullptr);
    // Exact equality holds because the export copies the stored values without any arithmetic.
    EXPECT_EQ((core::SphericalPoint{e.r, e.theta, e.phi}), item->position);
    EXPECT_EQ((std::array<double, 3>{e.x, e.y, e.z}), p.points()[i]);
    EXPECT_EQ(e.certainty, item->projected->certainty);
    EXPECT_EQ(e.intensity, item->projected->intensity);
    EXPECT_EQ(rows[i].id, e.id);
    EXPECT_EQ(rows[i].category, e.category);
    EXPECT_EQ((std::array<double, 3>{rows[i].x, rows[i].y, rows[i].z}), p.points()[i]);
  }
}

TEST(PipelineExport, CsvAndJsonGoldens) {
  const Pipeline p = small_pipeline();
  // Item s-0003 has x = -1.36e-7, which rounds to six decimals as -0.000000 and keeps its sign.
  EXPECT_EQ(to_csv(p),
            "id,category,r,theta,phi,x,y,z,certainty,intensity\n"
            "\"s-0000\",\"a,\"\"b\"\"\nc\",0.823305,5.725527,1.442103,0.692795,-0.432091,0.105662,1.000000,1.000000\n"
            "\"s-0001\",\"plain\",0.823305,3.631132,1.442102,-0.720599,-0.383932,0.105663,1.000000,2.000000\n"
            "\"s-0002\",\"a,\"\"b\"\"\nc\",0.823305,1.536736,1.442102,0.027804,0.816023,0.105663,1.000000,3.000000\n"
            "\"s-0003\",\"plain\",0.316987,2.450085,3.141592,-0.000000,0.000000,-0.316987,1.000000,1.732051\n");
  EXPECT_EQ(to_json(p),
            R"([{"id":"s-0000","category":"a,\"b\"\nc","r":0.8233050566778372,"theta":5.725526672641928,"phi":1.4421025839228008,"x":0.6927945314441153,"y":-0.43209084613889504,"z":0.1056619810310171,"certainty":1.0,"intensity":1.0},{)"
            R"("id":"s-0001","category":"plain","r":0.8233050566778372,"theta":3.6311316467042207,"phi":1.4421018186578718,"x":-0.7205988145046653,"y":-0.3839322578360852,"z":0.10566260586722888,"certainty":1.0,"intensity":2.0},{)"
            R"("id":"s-0002","category":"a,\"b\"\nc","r":0.8233050566778372,"theta":1.536736420318442,"phi":1.4421016896404784,"x":0.027804419350540566,"y":0.8160229911440833,"z":0.10566271120948574,"certainty":1.0,"intensity":3.0},{)"
            R"("id":"s-0003","category":"plain","r":0.31698729810778076,"theta":2.4500851275986784,"phi":3.141592095243462,"x":-1.3633183288677084e-7,"y":1.1286553708786739e-7,"z":-0.31698729810773135,"certainty":1.0,"intensity":1.7320508075688772}])");
}

TEST(PipelineExport, CsvKeepsEveryFieldInItsColumn) {
  const Pipeline p = small_pipeline();
  const auto records = parse_csv(to_csv(p));
  const auto points = exported_points(p);
  ASSERT_EQ(records.size(), points.size() + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"id", "category", "r", "theta", "phi", "x", "y", "z", "certainty",
                                                  "intensity"}));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ExportedPoint& e = points[i];
    std::vector<std::string> expected = {e.id, e.category};
    for (double v : {e.r, e.theta, e.phi, e.x, e.y, e.z, e.certainty, e.intensity}) {
      // Each number field must be the same six-decimal text that the export writes.
      expected.push_back(text::fixed(v, 6));
    }
    EXPECT_EQ(records[i + 1], expected);
  }
  // The awkward label comes back whole, so its comma, quotes and line feed did not split or shift
  // any column.
  EXPECT_EQ(records[1][1], kAwkward);
}

TEST(PipelineExport, CsvNumberForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fields in declaration order: r = pi gives 3.141593, phi = -0.0 gives -0.000000, and x and y
  // are NaN of both signs, each giving NaN. z and certainty are the infinities, and intensity 5e-7
  // rounds to 0.000000.
  const ExportedPoint point{"s-0000", "q\"", std::numbers::pi, 1.5, -0.0, nan, -nan, inf, -inf, 0.0000005};
  EXPECT_EQ(points_to_csv({&point, 1}),
            "id,category,r,theta,phi,x,y,z,certainty,intensity\n"
            "\"s-0000\",\"q\"\"\",3.141593,1.500000,-0.000000,NaN,NaN,inf,-inf,0.000000\n");
  // With no points, only the header line is written.
  EXPECT_EQ(points_to_csv({}), "id,category,r,theta,phi,x,y,z,certainty,intensity\n");
}

TEST(PipelineExport, JsonWritesNonFiniteNumbersAsNullAndEscapesStrings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Here z = NaN and both infinities become null, 1e16 is written as 1e+16, -0.0 keeps its sign
  // and the second category's bytes pass through unescaped.
  const ExportedPoint points[] = {
      {"s-0000", kAwkward, 1.0, 0.05, -0.0, 1e16, 2.5e-7, nan, 1.0, inf},
      {"s-0001", "\xC3\xA9", 0, 0, 0, 0, 0, 0, 0, -inf},
  };
  EXPECT_EQ(points_to_json(points),
            R"([{"id":"s-0000","category":"a,\"b\"\nc","r":1.0,"theta":0.05,"phi":-0.0,"x":1e+16,"y":2.5e-7,)"
            R"("z":null,"certainty":1.0,"intensity":null},)"
            "{\"id\":\"s-0001\",\"category\":\"\xC3\xA9\",\"r\":0.0,\"theta\":0.0,\"phi\":0.0,\"x\":0.0,"
            "\"y\":0.0,\"z\":0.0,\"certainty\":0.0,\"intensity\":null}]");
  EXPECT_EQ(points_to_json({}), "[]");
}

// Ids take the form s- followed by at most one plus sign and decimal digits, with leading zeros
// allowed. The value must fit and name an existing item. For example s-0002 and s-+2 both give z,
// while s-3 is past the three items.
TEST(PipelineExport, CategoryForIdReadsOnlyPlainDecimalIds) {
  const Rows rows = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  auto built = Pipeline::with_config({"x", "y", "z"}, rows, quick_config());
  ASSERT_TRUE(built.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"s-0002", "z"},
      {"s-2", "z"},
      {"s-+2", "z"},
      {"s-0000000000000000000000001", "y"},  // long, but the value fits
      {"s-99", "unknown"},
      {"s-3", "unknown"},
      {"s-", "unknown"},
      {"s-+", "unknown"},
      {"s--1", "unknown"},
      {"s-++1", "unknown"},
      {"s- 1", "unknown"},
      {"s-1x", "unknown"},
      {"s-0x1", "unknown"},
      {"S-0001", "unknown"},
      {"t-0001", "unknown"},
      {"", "unknown"},
      {"s-18446744073709551616", "unknown"},  // 2^64 does not fit
      {"s-18446744073709551615", "unknown"},  // fits, but past the labels
  };
  // The check is run both through category_for_id and through item_of_id, so the two must agree on
  // every id.
  for (const auto& [id, category] : cases) {
    EXPECT_EQ(built->category_for_id(id), category) << id;
    // The position an id names is the labelled item's (each label here is one item's).
    const std::optional<std::size_t> item = built->item_of_id(id);
    EXPECT_EQ(item ? std::string_view(built->categories()[*item]) : std::string_view("unknown"), category) << id;
  }
}

TEST(PipelineExport, DroppedCategoriesStayInTheTableButNotInTheCategoryList) {
  PipelineConfig config = quick_config();
  // Category b has one item, below the minimum of 2. It leaves unique_categories, yet its row
  // still carries b.
  config.min_category_size = 2;
  const Rows rows = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  auto built = Pipeline::with_config({"a", "a", "b"}, rows, config);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(built->unique_categories(), std::vector<std::string>{"a"});
  const auto records = parse_csv(to_csv(*built));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3][0], "s-0002");
  EXPECT_EQ(records[3][1], "b");
}

TEST(PipelineExport, UniqueCategoriesFollowFirstAppearance) {
  const Rows rows = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
  auto built = Pipeline::with_config({"b", "a", "b", "c"}, rows, quick_config());
  ASSERT_TRUE(built.has_value());
  // Categories are listed in the order they first appear, b then a then c, not sorted.
  EXPECT_EQ(built->unique_categories(), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace zelvorin::pipeline
