#pragma once
// JSON forms of described records (support/record.hpp).
//
// Writing: a record is one object with its fields as members in declaration order; an
// enumeration is its variant name; an absent optional and a non-finite float are null; a list
// is an array; a pair is a two-element array.
//
// Reading (`read<M>` at a reader's position, `from_json<M>` for a whole text):
// - a record is either an object (members in any order, keys matched byte for byte after their
//   escapes are decoded, an unknown key's value skipped whatever it holds, "duplicate field `x`",
//   then "missing field `x`" for the first absent required field in declaration order) or an
//   array of its field values in declaration order: an array that ends early leaves the rest at
//   their defaults unless one of them is required ("invalid length N, expected struct X with K
//   elements"); an element beyond the last field is "trailing characters". Anything else is
//   "invalid type: ..., expected struct X".
// - an enumeration is a string naming a variant, or an object with exactly one member whose key
//   names a variant and whose value is null.
// - an unsigned integer field takes only an integer token without minus sign, fraction or
//   exponent within its range; a negative integer ("-0" and those below the signed 64-bit range
//   included) or one beyond the range is "invalid value", anything else (an integer above
//   2^64 - 1 too) "invalid type". A float field takes any number (never null); bool and string
//   fields only their own JSON type; an optional field takes null as absent.
// Every fault is a json::Error with its line and column; the first fault ends the read.

#include <concepts>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/record.hpp"

namespace zelvorin::json {

// ---- writing --------------------------------------------------------------------------------

template <class M>
void write(Writer& out, const M& value);

template <record::Record T>
void write_record(Writer& out, const T& value) {
  out.begin_object();
  record::for_each_field<T>([&](const auto& each) {
    out.key(each.name);
    write(out, each.get(value));
  });
  out.end_object();
}

template <class M>
void write(Writer& out, const M& value) {
  constexpr record::Kind kind = record::kind_of<M>;
  if constexpr (kind == record::Kind::Bool) {
    out.boolean(value);
  } else if constexpr (kind == record::Kind::Integer) {
    if constexpr (std::is_signed_v<M>) {
      out.signed_integer(value);
    } else {
      out.unsigned_integer(value);
    }
  } else if constexpr (kind == record::Kind::Float) {
    out.number(value);
  } else if constexpr (kind == record::Kind::String) {
    out.string(value);
  } else if constexpr (kind == record::Kind::Enum) {
    out.string(record::variant_name(value));
  } else if constexpr (kind == record::Kind::Record) {
    write_record(out, value);
  } else if constexpr (kind == record::Kind::Optional) {
    if (value) {
      write(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (kind == record::Kind::List) {
    out.begin_array();
    for (const auto& element : value) write(out, element);
    out.end_array();
  } else {
    out.begin_array();
    write(out, value.first);
    write(out, value.second);
    out.end_array();
  }
}

// The value as a whole JSON text.
template <class M>
std::string to_json(const M& value, Style style = Style::Compact) {
  std::string text;
  Writer out(text, style);
  write(out, value);
  return text;
}

// ---- reading --------------------------------------------------------------------------------

namespace detail {

template <std::integral M>
std::string integer_expectation() {
  std::string out = std::is_signed_v<M> ? "a signed " : "an unsigned ";
  out += std::to_string(std::numeric_limits<M>::digits + (std::is_signed_v<M> ? 1 : 0));
  out += "-bit integer";
  return out;
}

// The text after "expected " in a type fault of a value of type M.
template <class M>
std::string expectation() {
  constexpr record::Kind kind = record::kind_of<M>;
  if constexpr (kind == record::Kind::Bool) {
    return "a boolean";
  } else if constexpr (kind == record::Kind::Integer) {
    return integer_expectation<M>();
  } else if constexpr (kind == record::Kind::Float) {
    return "a number";
  } else if constexpr (kind == record::Kind::String) {
    return "a string";
  } else if constexpr (kind == record::Kind::Enum) {
    return "enum " + std::string(record::variants_of<M>.name);
  } else if constexpr (kind == record::Kind::Record) {
    return record::struct_expectation(record::fields_of<M>.name);
  } else if constexpr (kind == record::Kind::Optional) {
    return expectation<typename M::value_type>();
  } else if constexpr (kind == record::Kind::List) {
    return "a sequence";
  } else {
    return "a tuple of 2 elements";
  }
}

template <std::integral M>
std::expected<M, Error> read_integer(Reader& in) {
  if (in.peek() != Token::Number) return std::unexpected(in.invalid_type(integer_expectation<M>()));
  auto number = in.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  if (number->kind == Number::Kind::Float && number->negative_integer.empty()) {
    return std::unexpected(in.error_after("invalid type: " + number->describe() + ", expected " +
                                          integer_expectation<M>()));
  }
  bool fits = false;  // a negative integer held as a float never fits
  if (number->kind == Number::Kind::Unsigned) {
    fits = number->u <= static_cast<std::uint64_t>(std::numeric_limits<M>::max());
  } else if (number->kind == Number::Kind::Signed) {
    if constexpr (std::is_signed_v<M>) fits = number->i >= static_cast<std::int64_t>(std::numeric_limits<M>::min());
  }
  if (!fits) {
    return std::unexpected(in.error_after("invalid value: " + number->describe() + ", expected " +
                                          integer_expectation<M>()));
  }
  return number->kind == Number::Kind::Unsigned ? static_cast<M>(number->u) : static_cast<M>(number->i);
}

template <record::Enum E>
std::expected<E, Error> read_enum(Reader& in) {
  const Token token = in.peek();
  if (token == Token::String) {
    auto name = in.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    auto value = record::variant_from_name<E>(*name);
    if (!value) return std::unexpected(in.error_after(std::move(value.error())));
    return *value;
  }
  if (token != Token::ObjectStart) return std::unexpected(in.invalid_type(expectation<E>()));
  // The one-member object form: {"Variant": null}.
  if (auto open = in.begin_object(); !open) return std::unexpected(std::move(open.error()));
  const Token key_token = in.peek();
  if (key_token != Token::String && key_token != Token::Invalid && key_token != Token::End) {
    return std::unexpected(in.invalid_type("variant identifier"));
  }
  auto key = in.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) {
    return std::unexpected(in.error_after("expected a variant of " +
                                          std::string(record::variants_of<E>.name) +
                                          ", found an empty map"));
  }
  auto value = record::variant_from_name<E>(**key);
  if (!value) return std::unexpected(in.error_after(std::move(value.error())));
  if (in.peek() != Token::Null) return std::unexpected(in.invalid_type("unit value"));
  if (auto null = in.read_null(); !null) return std::unexpected(std::move(null.error()));
  auto end = in.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) {
    return std::unexpected(in.error_after("expected a single variant of " +
                                          std::string(record::variants_of<E>.name) +
                                          ", found a second member"));
  }
  return *value;
}

}  // namespace detail

template <class M>
std::expected<M, Error> read(Reader& in);

template <record::Record T>
std::expected<T, Error> read_record(Reader& in) {
  constexpr auto& description = record::fields_of<T>;
  const Token token = in.peek();
  if (token == Token::ObjectStart) {
    if (auto open = in.begin_object(); !open) return std::unexpected(std::move(open.error()));
    record::Builder<T> builder;
    while (true) {
      auto key = in.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      auto slot = builder.accept(**key);
      if (!slot) return std::unexpected(in.error_after(std::move(slot.error())));
      if (!*slot) {
        if (auto skipped = in.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
        continue;
      }
      std::optional<Error> fault;
      record::visit_field<T>(**slot, [&](const auto& each) {
        using M = typename std::remove_cvref_t<decltype(each)>::value_type;
        auto value = read<M>(in);
        if (value) {
          each.get(builder.record()) = std::move(*value);
        } else {
          fault = std::move(value.error());
        }
      });
      if (fault) return std::unexpected(std::move(*fault));
    }
    auto done = std::move(builder).finish();
    if (!done) return std::unexpected(in.error_after(std::move(done.error())));
    return std::move(*done);
  }
  if (token != Token::ArrayStart) return std::unexpected(in.invalid_type(detail::expectation<T>()));

  // Positional form: element i is field i.
  if (auto open = in.begin_array(); !open) return std::unexpected(std::move(open.error()));
  T value{};
  std::optional<Error> fault;
  bool ended = false;
  std::size_t at = 0;
  record::for_each_field<T>([&](const auto& each) {
    if (fault) return;
    if (!ended) {
      auto more = in.next_element();
      if (!more) {
        fault = std::move(more.error());
        return;
      }
      ended = !*more;
    }
    if (ended) {
      if (each.required) {
        fault = in.error_after(record::invalid_length(
            at, record::struct_length_expectation(description.name, description.size)));
      }
      return;
    }
    using M = typename std::remove_cvref_t<decltype(each)>::value_type;
    auto element = read<M>(in);
    if (element) {
      each.get(value) = std::move(*element);
    } else {
      fault = std::move(element.error());
    }
    ++at;
  });
  if (fault) return std::unexpected(std::move(*fault));
  if (!ended) {
    auto more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(in.error_here("trailing characters"));
  }
  return value;
}

// Reads one value of type M at the reader's position and moves past it.
template <class M>
std::expected<M, Error> read(Reader& in) {
  constexpr record::Kind kind = record::kind_of<M>;
  if constexpr (kind == record::Kind::Bool) {
    return in.read_bool();
  } else if constexpr (kind == record::Kind::Integer) {
    return detail::read_integer<M>(in);
  } else if constexpr (kind == record::Kind::Float) {
    if (in.peek() != Token::Number) return std::unexpected(in.invalid_type("a number"));
    auto number = in.read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    return number->as_double();
  } else if constexpr (kind == record::Kind::String) {
    return in.read_string();
  } else if constexpr (kind == record::Kind::Enum) {
    return detail::read_enum<M>(in);
  } else if constexpr (kind == record::Kind::Record) {
    return read_record<M>(in);
  } else if constexpr (kind == record::Kind::Optional) {
    if (in.peek() == Token::Null) {
      if (auto null = in.read_null(); !null) return std::unexpected(std::move(null.error()));
      return M{};
    }
    auto inner = read<typename M::value_type>(in);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return M{std::move(*inner)};
  } else if constexpr (kind == record::Kind::List) {
    if (in.peek() != Token::ArrayStart) return std::unexpected(in.invalid_type("a sequence"));
    if (auto open = in.begin_array(); !open) return std::unexpected(std::move(open.error()));
    M list;
    while (true) {
      auto more = in.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return list;
      auto element = read<typename M::value_type>(in);
      if (!element) return std::unexpected(std::move(element.error()));
      list.push_back(std::move(*element));
    }
  } else {
    if (in.peek() != Token::ArrayStart) return std::unexpected(in.invalid_type(detail::expectation<M>()));
    if (auto open = in.begin_array(); !open) return std::unexpected(std::move(open.error()));
    M pair{};
    auto more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(in.error_after(record::invalid_length(0, detail::expectation<M>())));
    auto first = read<typename M::first_type>(in);
    if (!first) return std::unexpected(std::move(first.error()));
    pair.first = std::move(*first);
    more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(in.error_after(record::invalid_length(1, detail::expectation<M>())));
    auto second = read<typename M::second_type>(in);
    if (!second) return std::unexpected(std::move(second.error()));
    pair.second = std::move(*second);
    more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(in.error_here("trailing characters"));
    return pair;
  }
}

// Reads a whole text holding one value of type M; only whitespace may stand around it.
template <class M>
std::expected<M, Error> from_json(std::string_view text) {
  Reader in(text);
  auto value = read<M>(in);
  if (!value) return value;
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

}  // namespace zelvorin::json
