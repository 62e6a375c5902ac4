/*
 * Implements the streaming writer. stack_ holds one Level per open array or object. Each Level
 * records whether it is an object, whether it has any item yet (which decides the comma), and
 * whether a key is still waiting for its value. Every value call goes first through before_value;
 * key does the same comma and indentation work for object members. close checks balance before
 * writing the bracket. Every misuse goes through require.
 */
#include "support/json/json_writer.hpp"

#include "support/contract.hpp"
#include "support/json/json_number.hpp"

namespace zelvorin::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // char may be signed, so the range test uses the unsigned byte; otherwise bytes from 0x80 up
    // would compare below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::before_value() {
  // A top-level value needs no comma or indentation.
  if (stack_.empty()) return;
  Level& level = stack_.back();
  // In an object, key has already placed the comma and indentation, so a value only consumes the
  // pending key.
  if (level.object) {
    require(level.key_pending, "json writer: object value without a key");
    level.key_pending = false;
    return;
  }
  if (!level.empty) out_.push_back(',');
  // stack_.size() is the element's depth: an element of a top-level array gets two spaces.
  if (style_ == Style::Pretty) newline_indent(stack_.size());
  level.empty = false;
}

void Writer::key(std::string_view name) {
  require(!stack_.empty() && stack_.back().object && !stack_.back().key_pending,
          "json writer: key outside an object");
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent(stack_.size());
  level.empty = false;
  level.key_pending = true;
  append_string(out_, name);
  // Leaves key_pending set until before_value clears it, so a second key or an end without a value
  // fails its require.
  out_ += style_ == Style::Pretty ? ": " : ":";
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(Level{true});
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(Level{false});
}

void Writer::close(bool object, char bracket) {
  require(!stack_.empty() && stack_.back().object == object && !stack_.back().key_pending,
          "json writer: unbalanced end");
  // empty is read before the pop, then the bracket is indented at the parent depth. [1] in Pretty
  // becomes "[\n  1\n]", and an empty level stays "[]".
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent(stack_.size());
  out_.push_back(bracket);
}

void Writer::end_object() { close(true, '}'); }
void Writer::end_array() { close(false, ']'); }

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::number(double value) {
  before_value();
  append_number(out_, value);
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_unsigned(out_, value);
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  append_signed(out_, value);
}

void Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
}

}  // namespace zelvorin::json
