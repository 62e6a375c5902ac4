#pragma once
// Record field lists: one declarative list of fields per record type, from which every
// external form (the JSON reader and writer in support/json/record_json.hpp, the Python dict reader
// and writer of the binding layer) is derived, so the forms cannot drift apart.
//
// A record declares its list with a `describe` function found by argument-dependent lookup in
// the record's own namespace; an enumeration written by name declares its variant names the
// same way (variant i is the enumerator whose value is i):
//
//   struct Sample {
//     std::string id;
//     std::uint8_t degree = 0;
//     std::optional<double> lift;
//   };
//   constexpr auto describe(record::Tag<Sample>) {
//     return record::fields("Sample",                         // "struct Sample" in messages
//                           record::required("id", &Sample::id),
//                           record::required("degree", &Sample::degree),
//                           record::field("lift", &Sample::lift));  // missing: Sample{}.lift
//   }
//   enum class Shade { Dark, Light };
//   constexpr auto describe(record::Tag<Shade>) { return record::variants<Shade>("Shade", {"Dark", "Light"}); }
//
// Code outside support/ walks a list generically:
//
//   record::for_each_field<Sample>([&](const auto& f) {       // declaration order
//     using M = typename std::remove_cvref_t<decltype(f)>::value_type;
//     write(f.name, f.get(sample));                            // record::kind_of<M> says how
//   });
//
// and reads a mapping with a `Builder`, which owns the shared rules: keys matched byte for
// byte, unknown keys ignored, "duplicate field `x`" for a field given twice, and after the
// last entry "missing field `x`" for the first absent required field in declaration order;
// an absent field that is not required keeps the value of a default-constructed record:
//
//   record::Builder<Sample> b;
//   for (auto [key, value] : entries) {
//     auto slot = b.accept(key);                  // expected<optional<size_t>, std::string>
//     if (!slot) return fail(slot.error());       // duplicate field
//     if (!*slot) continue;                       // no such field: value not examined
//     record::visit_field<Sample>(**slot, [&](const auto& f) { f.get(b.record()) = read(value); });
//   }
//   auto sample = std::move(b).finish();          // expected<Sample, std::string>
//
// Field value kinds (`kind_of<M>`): bool; integers of any width and signedness
// (std::numeric_limits<M> tells which); double; std::string; an enumeration with a `describe`
// (written by variant name); a nested record with a `describe`; std::optional<X> (null/None is
// absent); std::vector<X> (a list); std::pair<A, B> (a two-element array / tuple).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/contract.hpp"

namespace zelvorin::record {

template <class T>
struct Tag {
  using type = T;
};

// One field: its name (the key of every form), where it lives, and whether a record without
// it is refused ("missing field") or keeps the default-constructed record's value.
template <class T, class M>
struct Field {
  using record_type = T;
  using value_type = M;

  std::string_view name;
  M T::*member;
  bool required;

  constexpr const M& get(const T& record) const { return record.*member; }
  constexpr M& get(T& record) const { return record.*member; }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member, false};
}

template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*member) {
  return {name, member, true};
}

// The field list of a record, in declaration order, with the record's name.
template <class T, class... Ms>
struct Fields {
  std::string_view name;
  std::tuple<Field<T, Ms>...> list;
  static constexpr std::size_t size = sizeof...(Ms);
};

template <class T, class... Ms>
constexpr Fields<T, Ms...> fields(std::string_view name, Field<T, Ms>... list) {
  return {name, {list...}};
}

// The variant names of an enumeration, in code order 0 to N-1.
template <class E, std::size_t N>
struct Variants {
  std::string_view name;
  std::array<std::string_view, N> names;
};

template <class E, std::size_t N>
constexpr Variants<E, N> variants(std::string_view name, const std::string_view (&names)[N]) {
  Variants<E, N> out{name, {}};
  for (std::size_t i = 0; i < N; ++i) out.names[i] = names[i];
  return out;
}

namespace detail {
template <class D>
struct is_fields : std::false_type {};
template <class T, class... Ms>
struct is_fields<Fields<T, Ms...>> : std::true_type {};
template <class D>
struct is_variants : std::false_type {};
template <class E, std::size_t N>
struct is_variants<Variants<E, N>> : std::true_type {};
}  // namespace detail

template <class T>
concept Record = std::is_class_v<T> && requires {
  { describe(Tag<T>{}) };
} && detail::is_fields<decltype(describe(Tag<T>{}))>::value;

template <class E>
concept Enum = std::is_enum_v<E> && requires {
  { describe(Tag<E>{}) };
} && detail::is_variants<decltype(describe(Tag<E>{}))>::value;

template <Record T>
inline constexpr auto fields_of = describe(Tag<T>{});

template <Enum E>
inline constexpr auto variants_of = describe(Tag<E>{});

template <Record T>
inline constexpr std::size_t field_count = decltype(fields_of<T>)::size;

// ---- field value kinds ----------------------------------------------------------------------

template <class M>
inline constexpr bool is_optional_v = false;
template <class X>
inline constexpr bool is_optional_v<std::optional<X>> = true;

template <class M>
inline constexpr bool is_list_v = false;
template <class X>
inline constexpr bool is_list_v<std::vector<X>> = true;

template <class M>
inline constexpr bool is_pair_v = false;
template <class A, class B>
inline constexpr bool is_pair_v<std::pair<A, B>> = true;

enum class Kind { Bool, Integer, Float, String, Enum, Record, Optional, List, Pair };

template <class M>
consteval Kind kind_for() {
  if constexpr (std::same_as<M, bool>) {
    return Kind::Bool;
  } else if constexpr (std::integral<M>) {
    return Kind::Integer;
  } else if constexpr (std::same_as<M, double>) {
    return Kind::Float;
  } else if constexpr (std::same_as<M, std::string>) {
    return Kind::String;
  } else if constexpr (Enum<M>) {
    return Kind::Enum;
  } else if constexpr (Record<M>) {
    return Kind::Record;
  } else if constexpr (is_optional_v<M>) {
    return Kind::Optional;
  } else if constexpr (is_list_v<M>) {
    return Kind::List;
  } else if constexpr (is_pair_v<M>) {
    return Kind::Pair;
  } else {
    static_assert(sizeof(M) == 0, "field type has no record kind");
  }
}

// How a field of type M is read and written.
template <class M>
inline constexpr Kind kind_of = kind_for<M>();

// ---- walking a field list -------------------------------------------------------------------

// Calls f(field) for every field, in declaration order.
template <Record T, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, fields_of<T>.list);
}

// Calls f(field) for the field numbered `index` (declaration order, from 0).
template <Record T, class F>
constexpr void visit_field(std::size_t index, F&& f) {
  if (index >= field_count<T>) contract_failure("record field index out of range");
  std::size_t at = 0;
  std::apply([&](const auto&... each) { ((at++ == index ? (f(each), true) : false) || ...); },
             fields_of<T>.list);
}

template <Record T>
constexpr std::array<std::string_view, field_count<T>> field_names() {
  std::array<std::string_view, field_count<T>> names{};
  std::size_t at = 0;
  for_each_field<T>([&](const auto& each) { names[at++] = each.name; });
  return names;
}

// The number of the field named exactly `key` (byte for byte), or nullopt.
template <Record T>
constexpr std::optional<std::size_t> field_index(std::string_view key) {
  constexpr auto names = field_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return std::nullopt;
}

// ---- messages shared by every reader --------------------------------------------------------

std::string duplicate_field(std::string_view name);  // "duplicate field `x`"
std::string missing_field(std::string_view name);    // "missing field `x`"
// "unknown variant `x`, expected one of `A`, `B`" (or "expected `A`" for one variant)
std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count);
// The same message as the text before and after the name found, for a reader that writes the
// name in a form of its own.
struct MessageAround {
  std::string before;
  std::string after;
};
MessageAround unknown_variant_around(const std::string_view* names, std::size_t count);
// "invalid length 3, expected struct X with 8 elements"
std::string invalid_length(std::size_t found, std::string_view expected);
// "struct X", and "struct X with N elements"
std::string struct_expectation(std::string_view record_name);
std::string struct_length_expectation(std::string_view record_name, std::size_t count);

// ---- enumerations by name -------------------------------------------------------------------

template <Enum E>
constexpr std::string_view variant_name(E value) {
  const auto index = static_cast<std::size_t>(value);
  if (index >= variants_of<E>.names.size()) contract_failure("enumeration value has no variant name");
  return variants_of<E>.names[index];
}

// The variant named exactly `name`, or nullopt.
template <Enum E>
constexpr std::optional<E> find_variant(std::string_view name) {
  constexpr auto& names = variants_of<E>.names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The variant named exactly `name`, or the unknown-variant message.
template <Enum E>
std::expected<E, std::string> variant_from_name(std::string_view name) {
  if (auto found = find_variant<E>(name)) return *found;
  constexpr auto& names = variants_of<E>.names;
  return std::unexpected(unknown_variant(name, names.data(), names.size()));
}

// ---- reading a mapping ----------------------------------------------------------------------

template <Record T>
class Builder {
 public:
  // The field number for `key`, nullopt for a key that names no field (its value is not to be
  // examined), or the duplicate-field message for a field met before.
  std::expected<std::optional<std::size_t>, std::string> accept(std::string_view key) {
    const auto index = field_index<T>(key);
    if (!index) return std::optional<std::size_t>{};
    if (seen_[*index]) return std::unexpected(duplicate_field(key));
    seen_[*index] = true;
    return index;
  }

  // The record being filled; a field's value is stored here after `accept` named it.
  T& record() { return value_; }

  bool seen(std::size_t index) const { return index < seen_.size() && seen_[index]; }

  // The record, or the missing-field message of the first absent required field.
  std::expected<T, std::string> finish() && {
    std::string missing;
    std::size_t at = 0;
    for_each_field<T>([&](const auto& each) {
      if (missing.empty() && each.required && !seen_[at]) missing = missing_field(each.name);
      ++at;
    });
    if (!missing.empty()) return std::unexpected(std::move(missing));
    return std::move(value_);
  }

 private:
  T value_{};
  std::array<bool, field_count<T>> seen_{};
};

}  // namespace zelvorin::record
