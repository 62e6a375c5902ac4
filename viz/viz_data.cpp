/*
 * Turns the sphere page's points into compact JSON through json::Writer, then rewrites the text so
 * it can sit inside an inline script element.
 */
#include "viz/viz_data.hpp"

#include <string_view>

namespace zelvorin::viz {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Each search resumes after the previous match, so inserted text is never rescanned: "a</b</"
  // becomes "a<\/b<\/".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

void VizPoint::serialize(json::Writer& out) const {
  out.begin_object();
  out.key("x");
  out.number(x);
  out.key("y");
  out.number(y);
  out.key("z");
  out.number(z);
  out.key("r");
  out.number(r);
  out.key("theta");
  out.number(theta);
  out.key("phi");
  out.number(phi);
  out.key("cat");
  out.string(cat);
  out.key("label");
  out.string(label);
  out.end_object();
}

std::string viz_data_json(const VizData& data) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("evr");
  out.number(data.evr);
  out.key("points");
  out.begin_array();
  for (const VizPoint& p : data.points) p.serialize(out);
  out.end_array();
  out.end_object();
  replace_all(text, "</", "<\\/");
  replace_all(text, "<!--", "\\u003c!--");
  return text;
}

}  // namespace zelvorin::viz
