#pragma once
// The sphere page: the built-in template, its filling and the written file.

#include <expected>
#include <string>
#include <string_view>

namespace zelvorin::viz {

inline constexpr std::string_view kDataPlaceholder = "/*__ZELVORIN_DATA__*/";
inline constexpr std::string_view kTitlePlaceholder = "__ZELVORIN_TITLE__";
inline constexpr std::string_view kDefaultTitle = "Zelvorin Visualization";

// The page template: one HTML document with CRLF line ends, holding each placeholder once.
const std::string& page_template();

// Ampersand, angle brackets and both quotes as character references.
std::string html_escape(std::string_view text);

// The template with the data text as the data constant's initialiser and the HTML-escaped
// title as the document title. Only the template's own placeholders are replaced: a label in
// the data that spells a placeholder stays as it is.
std::string fill_template(std::string_view data_json, std::string_view title);

struct VizError {
  std::string message;
};

// "file://" and the absolute path, every byte but the unreserved ones and "/" percent-encoded,
// so spaces, "#", "?" and non-ASCII names reach the browser as the path they are. A Windows path
// ("C:\\...", also in its extended-length or UNC form) becomes "file:///C:/..." or
// "file://server/share/...", its backslashes separators.
std::string file_url(std::string_view absolute_path);

// Writes `page` to `output` (created or truncated) and gives back its canonical path.
std::expected<std::string, VizError> write_page(const std::string& output, std::string_view page);

}  // namespace zelvorin::viz
