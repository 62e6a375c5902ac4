/*
 * Implements the value tree's number accessors and member lookup, turns a tree into text, and
 * builds a tree from a Reader. Writing visits the variant and drives a Writer, recursing into
 * arrays in element order and into objects in the map's key order. Reading is recursive descent
 * keyed on the reader's next token; each call consumes exactly one value and leaves the reader
 * just after it. parse wraps that with a fresh Reader and then requires the reader's finish check
 * to pass, so trailing text makes the whole parse fail.
 */
#include "support/json/json_value.hpp"

#include <cmath>

namespace zelvorin::json {

// A non-finite input leaves data_ as its default monostate, so NaN or infinity becomes null, while
// -0.0 stays a float.
Value::Value(double value) {
  if (std::isfinite(value)) data_ = value;
}

bool Value::is_number() const {
  return std::holds_alternative<std::uint64_t>(data_) || std::holds_alternative<std::int64_t>(data_) ||
         std::holds_alternative<double>(data_);
}

std::optional<double> Value::as_double() const {
  // Integers above 2^53 round: 2^64 - 1 comes back as 18446744073709551616.0.
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&data_)) return *f;
  return std::nullopt;
}

// Holds only for the uint64 alternative; a float such as 3.0 or a signed integer gives nullopt.
std::optional<std::uint64_t> Value::as_unsigned() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

// Object's std::less<> comparator is transparent, so the string_view key is looked up without
// building a std::string.
const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

namespace {

// One overload per alternative of Value::Data; containers recurse through write, and every object
// member gets its key first, as the Writer requires.
struct TreeWriter {
  Writer& out;
  void operator()(std::monostate) const { out.null(); }
  void operator()(bool v) const { out.boolean(v); }
  void operator()(std::uint64_t v) const { out.unsigned_integer(v); }
  void operator()(std::int64_t v) const { out.signed_integer(v); }
  void operator()(double v) const { out.number(v); }
  void operator()(const std::string& v) const { out.string(v); }
  void operator()(const Array& array) const {
    out.begin_array();
    for (const Value& element : array) write(out, element);
    out.end_array();
  }
  void operator()(const Object& object) const {
    out.begin_object();
    for (const auto& [key, member] : object) {
      out.key(key);
      write(out, member);
    }
    out.end_object();
  }
};

}  // namespace

void write(Writer& out, const Value& value) { std::visit(TreeWriter{out}, value.data()); }

std::string write(const Value& value, Style style) {
  std::string text;
  Writer out(text, style);
  write(out, value);
  return text;
}

std::expected<Value, Error> read_value(Reader& in) {
  switch (in.peek()) {
    case Token::ObjectStart: {
      if (auto open = in.begin_object(); !open) return std::unexpected(std::move(open.error()));
      Object object;
      while (true) {
        auto key = in.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        // next_key gives an error, an empty optional at the closing brace, or the next key.
        if (!*key) return Value(std::move(object));
        auto member = read_value(in);
        // The failed result is returned unchanged, so the first fault at any depth ends the whole
        // read.
        if (!member) return member;
        // insert_or_assign lets a repeated key overwrite: {"id":7,"id":8} keeps 8.
        object.insert_or_assign(std::move(**key), std::move(*member));
      }
    }
    case Token::ArrayStart: {
      if (auto open = in.begin_array(); !open) return std::unexpected(std::move(open.error()));
      Array array;
      while (true) {
        auto more = in.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return Value(std::move(array));
        auto element = read_value(in);
        if (!element) return element;
        array.push_back(std::move(*element));
      }
    }
    case Token::String: {
      auto text = in.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return Value(std::move(*text));
    }
    case Token::Number: {
      auto number = in.read_number();
      if (!number) return std::unexpected(std::move(number.error()));
      switch (number->kind) {
        case Number::Kind::Unsigned: return Value(number->u);
        case Number::Kind::Signed: return Value(number->i);
        case Number::Kind::Float: return Value(number->f);
      }
      // Reached only when kind holds none of the three listed enumerators; the value is then null.
      return Value();
    }
    case Token::True:
    case Token::False: {
      auto flag = in.read_bool();
      if (!flag) return std::unexpected(std::move(flag.error()));
      return Value(*flag);
    }
    case Token::Null: {
      if (auto null = in.read_null(); !null) return std::unexpected(std::move(null.error()));
      return Value();
    }
    case Token::End:
    case Token::Invalid:
      break;
  }
  auto skipped = in.skip_value();  // gives the syntax fault at this position
  return std::unexpected(std::move(skipped.error()));
}

std::expected<Value, Error> parse(std::string_view text) {
  Reader in(text);
  auto value = read_value(in);
  if (!value) return value;
  // Runs only after a full value, so a value followed by anything the reader rejects fails here
  // rather than being silently cut short.
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

}  // namespace zelvorin::json
