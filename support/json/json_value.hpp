#pragma once
// A JSON value tree whose objects keep their keys in byte-wise order of the UTF-8 bytes (a key
// that is a prefix of another first), so the text of an object never depends on the order in
// which its members were set. Numbers keep their kind: unsigned integer, signed integer
// (negative values only when read) or finite float; a non-finite float becomes null.
//
//   json::Object hit;
//   hit["id"] = json::Value("s-0000");
//   hit["distance"] = json::Value(0.25);
//   json::write(json::Value(std::move(hit)));      // {"distance":0.25,"id":"s-0000"}
//   auto tree = json::parse(text);                 // std::expected<Value, Error>
//   if (tree) if (const auto* id = tree->find("id")) ...

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace zelvorin::json {

class Value;
using Array = std::vector<Value>;
// std::less<> on std::string compares bytes as unsigned values: the byte-wise order.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(double value);  // null when not finite
  // Integers keep their sign: a negative value is a signed number, any other an unsigned one,
  // as the reader makes them.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T value) {
    if constexpr (std::is_signed_v<T>) {
      if (value < 0) {
        data_ = static_cast<std::int64_t>(value);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(value);
  }
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_number() const;
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  // Any number as a 64-bit float (integers round to the nearest float).
  std::optional<double> as_double() const;
  // Only an unsigned integer number.
  std::optional<std::uint64_t> as_unsigned() const;
  // The member under `key` when this is an object holding it; nullptr otherwise.
  const Value* find(std::string_view key) const;

  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, Object>;
  const Data& data() const { return data_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Data data_;
};

// Appends the tree through a writer (which places it as the next value).
void write(Writer& out, const Value& value);
// The tree as text in the given style.
std::string write(const Value& value, Style style = Style::Compact);

// Reads one value of any kind at the reader's position; a repeated object key keeps its last
// value.
std::expected<Value, Error> read_value(Reader& in);
// Reads a whole text holding exactly one value, whitespace around it allowed.
std::expected<Value, Error> parse(std::string_view text);

}  // namespace zelvorin::json
