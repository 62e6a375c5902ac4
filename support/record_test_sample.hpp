/*
 * Defines a test record with an enum, a nested record, an optional, a vector of pairs, integers, a
 * string and a bool. Each type gets a describe overload that the record support selects through a
 * Tag argument.
 */
#pragma once
// A record with one field of every kind, shared by the field-list and JSON tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/record.hpp"

namespace zelvorin::record_test {

enum class Shade : std::uint8_t { Dark, Light };
// The variant names follow the enum's declaration order, Dark then Light.
constexpr auto describe(record::Tag<Shade>) { return record::variants<Shade>("Shade", {"Dark", "Light"}); }

struct Inner {
  double weight = 0.5;
};
constexpr auto describe(record::Tag<Inner>) {
  return record::fields("Inner", record::field("weight", &Inner::weight));
}

struct Sample {
  std::string id;
  std::uint8_t degree = 0;
  std::optional<double> lift;
  Shade shade = Shade::Light;
  Inner inner;
  std::vector<std::pair<std::uint64_t, double>> features;
  std::int64_t offset = -1;
  bool flag = true;
};
// Three members go through record::required and five through record::field, each name paired with
// its member pointer.
constexpr auto describe(record::Tag<Sample>) {
  return record::fields("Sample", record::required("id", &Sample::id),
                        record::required("degree", &Sample::degree), record::field("lift", &Sample::lift),
                        record::field("shade", &Sample::shade), record::field("inner", &Sample::inner),
                        record::required("features", &Sample::features),
                        record::field("offset", &Sample::offset), record::field("flag", &Sample::flag));
}

}  // namespace zelvorin::record_test
