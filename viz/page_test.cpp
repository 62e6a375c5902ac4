/*
 * Checks the sphere page helpers from the outside: the template text and its two placeholders,
 * HTML escaping, filling the template with JSON data and a title, turning a path into a file URL,
 * and writing the page to disk. The fill tests build their data with viz_data_json, so they also
 * show that placeholders and markup inside that data come through filling unchanged. The WritePage
 * fixture gives each test its own empty folder and removes it afterwards.
 */
#include "viz/page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "viz/viz_data.hpp"

namespace zelvorin::viz {
namespace {

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // Counts overlapping matches, because each search restarts one byte after the last hit: "aaa"
  // holds "aa" twice.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text between the first `open` and the following `close`.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
  std::size_t start = text.find(open);
  if (start == std::string::npos) return "<missing>";
  start += open.size();
  // If `close` never follows, find gives npos and substr runs to the end of the text.
  return text.substr(start, text.find(close, start) - start);
}

TEST(PageTemplate, CrlfLinesAndEachPlaceholderOnceInItsPlace) {
  const std::string& page = page_template();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n"));
  // Equal counts mean every line feed has a carriage return before it; with the next check, no
  // carriage return stands alone either.
  EXPECT_EQ(count_of(page, "\n"), count_of(page, "\r\n"));
  EXPECT_EQ(count_of(page, "\r"), count_of(page, "\r\n"));
  EXPECT_EQ(count_of(page, kTitlePlaceholder), 1u);
  EXPECT_EQ(count_of(page, kDataPlaceholder), 1u);
  EXPECT_EQ(between(page, "<title>", "</title>"), kTitlePlaceholder);
  // The data placeholder must be the whole right-hand side of the DATA assignment, since that is
  // where fill_template puts the JSON.
  EXPECT_NE(page.find("const DATA = /*__ZELVORIN_DATA__*/;"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"https://cdnjs.cloudflare.com/ajax/libs/three.js/r128/three.min.js\"></script>"),
            std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST(HtmlEscape, MarkupCharactersBecomeReferences) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain title", "plain title"},
      {"a & b", "a &amp; b"},
      {"<b>", "&lt;b&gt;"},
      {R"("double" 'single')", "&quot;double&quot; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"ümlaut ✓", "ümlaut ✓"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// Hostile titles land HTML-escaped as the title element's text and nowhere else.
TEST(FillTemplate, TitleIsEscapedTextOfTheTitleElement) {
  struct Case {
    std::string_view title, shown;
  } cases[] = {
      {"</title><script>alert(1)</script>", "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {R"(" onload="alert(1))", "&quot; onload=&quot;alert(1)"},
      {"Tom & Jerry's", "Tom &amp; Jerry&#39;s"},
      {"/*__ZELVORIN_DATA__*/", "/*__ZELVORIN_DATA__*/"},
      {kDefaultTitle, kDefaultTitle},
  };
  const std::string data = viz_data_json({0.5, {{"c", "l", 0, 0, 0, 0, 0, 0}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string page = fill_template(data, c.title);
    EXPECT_EQ(between(page, "<title>", "</title>"), c.shown);
    // The text up to the first ";\r\n" after the assignment must equal the JSON exactly, so
    // filling neither escapes nor trims the data.
    EXPECT_EQ(between(page, "const DATA = ", ";\r\n"), data);
    // Two script elements, the library include and the inline data, show that no title adds
    // another.
    EXPECT_EQ(count_of(page, "<script"), 2u);
    EXPECT_EQ(count_of(page, kTitlePlaceholder), 0u);
  }
}

// A label that spells the title placeholder keeps it: the title is put only where the template
// asks for it, so a title with a backslash or quote cannot end up inside a script string.
TEST(FillTemplate, PlaceholdersInsideTheDataAreLeftAlone) {
  const std::string data =
      viz_data_json({0.5, {{"__ZELVORIN_TITLE__", "x__ZELVORIN_TITLE__/*__ZELVORIN_DATA__*/", 0, 0, 0, 0, 0, 0}}});
  // This title would end a JavaScript string if it were put inside one; in the title element only
  // its quote is escaped and the backslash stays.
  std::string page = fill_template(data, R"(\"};alert(1);//)");
  EXPECT_EQ(between(page, "const DATA = ", ";\r\n"), data);
  EXPECT_EQ(between(page, "<title>", "</title>"), R"(\&quot;};alert(1);//)");
}

// The expected URLs keep letters, digits, "-._~" and separators as they are, and encode each other
// byte of the UTF-8 path as %XX; for example, ü becomes %C3%BC.
TEST(FileUrl, PercentEncodesAllButUnreservedBytesAndSeparators) {
  struct Case {
    std::string_view path, url;
  } cases[] = {
      {"/tmp/page.html", "file:///tmp/page.html"},
      {"/tmp/my page #1?.html", "file:///tmp/my%20page%20%231%3F.html"},
      {"/tmp/100%/a&b;c", "file:///tmp/100%25/a%26b%3Bc"},
      {"/tmp/ü~_-.html", "file:///tmp/%C3%BC~_-.html"},
      {"/a\\b:c.html", "file:///a%5Cb%3Ac.html"},  // on POSIX both are plain name bytes
      // Windows: the drive stays a drive, backslashes separate, and the extended-length and UNC
      // forms name the same file as their plain forms.
      {R"(C:\Users\a b\x.html)", "file:///C:/Users/a%20b/x.html"},
      {"d:/data/#1.html", "file:///d:/data/%231.html"},
      {R"(\\?\C:\Users\ü.html)", "file:///C:/Users/%C3%BC.html"},
      {R"(\\server\share\x y.html)", "file://server/share/x%20y.html"},
      {R"(\\?\UNC\server\share\x.html)", "file://server/share/x.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

class WritePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so tests never share one. Removing it first
    // clears anything an earlier run left behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("viz_page_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WritePage, WritesBytesAndGivesTheCanonicalPath) {
  std::filesystem::create_directories(dir_ / "real");
  // The output path goes through a symlink and a ".." step, so the returned path must resolve to
  // the real file.
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  const std::string output = (dir_ / "link" / ".." / "link" / "page.html").string();
  const std::string page = "line\r\nü\0x";
  // A longer file is already in place, so the read-back shows that write_page replaces the whole
  // contents and does not only overwrite its start.
  std::ofstream(dir_ / "real" / "page.html") << "an older and longer page";
  auto path = write_page(output, page);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, std::filesystem::canonical(dir_ / "real" / "page.html").string());
  std::ifstream in(*path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), page);
}

TEST_F(WritePage, MissingFolderFailsNamingThePath) {
  const std::string output = (dir_ / "no-such-folder" / "page.html").string();
  auto path = write_page(output, "x");
  ASSERT_FALSE(path.has_value());
  // The message joins the requested path, unresolved, with the description of the error that
  // stopped the write.
  EXPECT_EQ(path.error().message, "failed to write " + output + ": No such file or directory");
}

}  // namespace
}  // namespace zelvorin::viz
