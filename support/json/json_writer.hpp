#pragma once
// A streaming JSON writer appending to a caller's string.
//
// Compact style writes no whitespace at all. Pretty style indents two spaces per level with
// "\n" line ends and ": " after keys; an empty array or object stays "[]" / "{}".
//
//   std::string text;
//   json::Writer out(text);
//   out.begin_object();
//   out.key("id");    out.string("s-0000");
//   out.key("score"); out.number(0.5);
//   out.end_object();                       // text == {"id":"s-0000","score":0.5}
//
// Inside an object every value must be preceded by `key`; the writer places the commas.
// Misuse (a value without its key, unbalanced ends) is a contract failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvorin::json {

// Appends `text` as a JSON string: the quotation mark, the backslash and the control
// characters are escaped (\b \t \n \f \r, the others as \u00xx); every other byte, U+007F and
// non-ASCII UTF-8 included, is written as it is.
void append_string(std::string& out, std::string_view text);

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; its value follows with one of the calls below.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void number(double value);  // NaN and infinities as null
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void string(std::string_view value);

  // True when every opened array and object has been closed.
  bool complete() const { return stack_.empty(); }

 private:
  struct Level {
    bool object;
    bool empty = true;
    bool key_pending = false;
  };
  void before_value();
  void newline_indent(std::size_t depth);
  void close(bool object, char bracket);

  std::string& out_;
  Style style_;
  std::vector<Level> stack_;
};

}  // namespace zelvorin::json
