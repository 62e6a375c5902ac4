#pragma once
// A strict pull reader of JSON text.
//
// Strict means: no NaN or Infinity literals, no comments, no trailing commas, no single quotes,
// no leading "+" or leading zeros; whitespace is space, tab, line feed and carriage return;
// arrays and objects nest at most 127 levels deep (the whole document counts); a \u escape of an
// unpaired surrogate and invalid UTF-8 inside a string are faults, so every string read is
// valid UTF-8.
//
// Every fault is an `Error` value with its line and column. The reader is moved past each value
// it reads; after a fault it stays where the fault was found and must not be used further.
//
//   json::Reader in(R"({"a":[1,2]})");
//   in.begin_object();                         // each call returns std::expected<..., Error>
//   while (auto key = in.next_key()) {         // (error checks left out here)
//     if (!*key) break;                        // nullopt: the closing brace was read
//     in.skip_value();
//   }
//   in.finish();                               // only whitespace may follow

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvorin::json {

struct Error {
  std::string message;     // the fault alone, e.g. "duplicate field `seed`"
  std::size_t line = 0;    // 1-based; only "\n" ends a line
  std::size_t column = 0;  // 1-based byte column of the fault; one past the last byte at the end

  // "<message> at line <line> column <column>"
  std::string text() const;
};

// Arrays and objects may nest this deep; one level more is a fault.
inline constexpr std::size_t kMaxDepth = 127;

// What the next value starts with. `Invalid` is any byte that cannot start a value.
enum class Token { ObjectStart, ArrayStart, String, Number, True, False, Null, End, Invalid };

// A number token: without minus sign, fraction or exponent and within 64 bits, `Unsigned`; a
// negative integer within signed 64 bits, `Signed`; every other token (a fraction, an exponent,
// "-0", an integer beyond 64 bits) is a `Float`, correctly rounded.
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  // A negative integer token that is a `Float` ("-0", or one below the signed 64-bit range), as
  // written: an integer field refuses it as a value out of range, not as a float. Empty for
  // every other token.
  std::string negative_integer;

  // Any kind as a 64-bit float (integers round to the nearest float).
  double as_double() const;
  // "integer `5`", "integer `-1`", "integer `-0`", "floating point `2.0`": the found value in
  // messages.
  std::string describe() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what the next value is.
  Token peek();

  // Reads "{"; then `next_key` gives each member's key (the reader then stands before its value,
  // which the caller must read or skip) and nullopt once the closing "}" is read.
  std::expected<void, Error> begin_object();
  std::expected<std::optional<std::string>, Error> next_key();
  // Reads "["; then `next_element` is true while another element follows (the reader stands
  // before it) and false once the closing "]" is read.
  std::expected<void, Error> begin_array();
  std::expected<bool, Error> next_element();

  std::expected<std::string, Error> read_string();  // escapes decoded
  std::expected<Number, Error> read_number();
  std::expected<bool, Error> read_bool();
  std::expected<void, Error> read_null();
  // Moves past one well-formed value of any kind.
  std::expected<void, Error> skip_value();
  // Succeeds when only whitespace is left ("trailing characters" otherwise).
  std::expected<void, Error> finish();

  // "invalid type: <found>, expected <expected>" for the next value: null, "boolean `true`",
  // a number as in `Number::describe`, "string \"x\"", "sequence" or "map". A scalar is read
  // (the fault stands at its last byte), an array or object is not (the fault stands at its
  // bracket); a malformed value gives its own syntax fault instead.
  Error invalid_type(std::string_view expected);
  // A fault about the value just read, positioned at its last byte.
  Error error_after(std::string message) const;
  // A fault positioned at the next byte (the end of the text counts as a position).
  Error error_here(std::string message) const;

  std::size_t depth() const { return frames_.size(); }
  std::size_t offset() const { return pos_; }

 private:
  Error error_at(std::size_t offset, std::string message) const;
  void skip_whitespace();
  std::expected<void, Error> open(char bracket, bool object);
  std::expected<void, Error> read_string_into(std::string& out);
  std::expected<void, Error> read_literal(std::string_view word);
  std::expected<void, Error> read_hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  // One entry per open array or object: true for an object; whether a member was read yet.
  struct Frame {
    bool object;
    bool first;
  };
  std::vector<Frame> frames_;
};

}  // namespace zelvorin::json
